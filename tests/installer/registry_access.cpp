// For the installer tests: makes a key under HKEY_LOCAL_MACHINE read-only for everyone in one
// registry view, as a locked-down machine has it, or opens it up again.
//
// usage: registry_access read-only|writable 32|64 KEY
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>

#include "com/registry_key.h"

namespace {

// Each string holds a single allow entry for Everyone, KR for key read or KA for full key access.
// The read-only one leaves out the right to change the DACL, so making the key writable again
// rests on the right its owner holds implicitly.
constexpr char kReadOnlyDacl[] = "D:(A;;KR;;;WD)";
constexpr char kWritableDacl[] = "D:(A;;KA;;;WD)";

int usage() {
  fprintf(stderr, "usage: registry_access read-only|writable 32|64 KEY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const char* dacl = nullptr;
  if (strcmp(argv[1], "read-only") == 0) {
    dacl = kReadOnlyDacl;
  } else if (strcmp(argv[1], "writable") == 0) {
    dacl = kWritableDacl;
  } else {
    return usage();
  }
  // Without one of these flags, the view would follow the bitness of this program.
  REGSAM view = 0;
  if (strcmp(argv[2], "32") == 0) {
    view = KEY_WOW64_32KEY;
  } else if (strcmp(argv[2], "64") == 0) {
    view = KEY_WOW64_64KEY;
  } else {
    return usage();
  }
  HKEY opened = nullptr;
  // Asks for WRITE_DAC and nothing more, because a key already made read-only would refuse wider
  // access. A missing key is created.
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[3], 0, nullptr, 0, WRITE_DAC | view,
                                nullptr, &opened, nullptr);
  if (result != ERROR_SUCCESS) {
    fprintf(stderr, "registry_access: cannot open %s: error %ld\n", argv[3], result);
    return 1;
  }
  UniqueRegistryKey key(opened);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(dacl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    fprintf(stderr, "registry_access: bad descriptor: error %lu\n", GetLastError());
    return 1;
  }
  // Replaces the DACL alone; the owner and group stay. The descriptor is freed before the result
  // is checked, so both outcomes release it.
  result = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) {
    fprintf(stderr, "registry_access: cannot set the access of %s: error %ld\n", argv[3], result);
    return 1;
  }
  return 0;
}

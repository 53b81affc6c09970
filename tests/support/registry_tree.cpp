/*
 * Reads registry keys into maps, writes such maps back, and sets access lists that make a key
 * refuse deletion or change. Reading and removal walk the tree recursively from a path under a
 * root key, and handles are held in UniqueRegistryKey so that early returns close them. Removal
 * first replaces the access lists from the top down, which undoes what the denying functions set.
 */
#include "support/registry_tree.h"

#include <sddl.h>

#include <vector>

#include "com/registry_key.h"

namespace {

// Every test key is the tests' own: once they are done, everyone may do anything with it.
constexpr char kOpenAccessDacl[] = "D:(A;;KA;;;WD)";
// Everyone is refused DELETE (and so KEY_ALL_ACCESS), but may read and change the key.
constexpr char kNoDeletionDacl[] = "D:(D;;SD;;;WD)(A;;KA;;;WD)";
// A DACL refuses what it does not grant, so this single read entry shuts out writing and deleting.
// The key's owner may still replace the DACL, and openUpTree builds on that.
constexpr char kReadOnlyDacl[] = "D:(A;;KR;;;WD)";

// Null stands for every failure, so a missing key and a refused access look the same to the
// callers.
UniqueRegistryKey openKey(HKEY root, const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  LONG opened = RegOpenKeyExA(root, path.c_str(), 0, access, &key);
  return UniqueRegistryKey(opened == ERROR_SUCCESS ? key : nullptr);
}

std::vector<std::string> subkeyNames(HKEY key) {
  std::vector<std::string> names;
  // Key names have at most 255 characters, so the terminating null fits too.
  char name[256];
  for (DWORD index = 0;; ++index) {
    // Set again in each round, because the call overwrites it with the length of the name it
    // found.
    DWORD length = sizeof(name);
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name, length);
  }
}

RegistryValues valuesOf(HKEY key) {
  RegistryValues values;
  // The registry limits value names to 16383 characters, which leaves room for the null.
  std::vector<char> name(16384);
  std::vector<BYTE> data(65536);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                      &dataSize) != ERROR_SUCCESS) {
      return values;
    }
    // Built with explicit lengths, so null bytes inside the data and at its end are kept.
    values[std::string(name.data(), nameLength)] = {
        type, std::string(reinterpret_cast<const char*>(data.data()), dataSize)};
  }
}

// A key that cannot be opened is left out along with everything below it. For path "A" with a
// subkey "B" the tree gets the entries "A" and "A\B".
void readInto(HKEY root, const std::string& path, RegistryTree& tree) {
  UniqueRegistryKey key = openKey(root, path, KEY_READ);
  if (!key) return;
  tree[path] = valuesOf(key.get());
  for (const std::string& name : subkeyNames(key.get())) readInto(root, path + "\\" + name, tree);
}

bool setDacl(HKEY root, const std::string& path, const char* dacl) {
  UniqueRegistryKey key = openKey(root, path, WRITE_DAC);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The key is tested first, so no descriptor is allocated when there is no key to set it on.
  if (!key || !ConvertStringSecurityDescriptorToSecurityDescriptorA(dacl, SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
    return false;
  }
  LONG set = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set == ERROR_SUCCESS;
}

void openUpTree(HKEY root, const std::string& path) {
  // Done before the key is opened for enumeration, which the old DACL may refuse.
  setDacl(root, path, kOpenAccessDacl);
  UniqueRegistryKey key = openKey(root, path, KEY_ENUMERATE_SUB_KEYS);
  if (!key) return;
  for (const std::string& name : subkeyNames(key.get())) openUpTree(root, path + "\\" + name);
}

}  // namespace

// GoogleTest finds this overload and uses it in failure messages. stringValue("a") prints as
// REG_SZ "a\0" (2 bytes).
void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << (value.type == REG_SZ ? std::string("REG_SZ") : "type " + std::to_string(value.type))
       << " \"";
  static const char kHex[] = "0123456789abcdef";
  // Unsigned, so that high bytes give valid digit indexes: 0xE9 splits into 14 and 9 and prints as
  // \xe9.
  for (unsigned char c : value.bytes) {
    if (c == '\0') {
      *out << "\\0";
    } else if (c == '\\' || c == '"') {
      *out << '\\' << c;
    } else if (c < 0x20 || c > 0x7e) {
      *out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    } else {
      *out << c;
    }
  }
  *out << "\" (" << value.bytes.size() << " bytes)";
}

RegistryValue stringValue(const std::string& text) {
  // The extra byte is the null that c_str() guarantees: "abc" is stored as 4 bytes.
  return {REG_SZ, std::string(text.c_str(), text.size() + 1)};
}

RegistryTree readRegistryTree(HKEY root, const std::string& path) {
  RegistryTree tree;
  readInto(root, path, tree);
  return tree;
}

bool registryKeyPresent(HKEY root, const std::string& path) {
  return static_cast<bool>(openKey(root, path, KEY_READ));
}

bool plantRegistryKey(HKEY root, const std::string& path, DWORD options) {
  HKEY created = nullptr;
  // An existing key is opened instead. KEY_ALL_ACCESS includes DELETE, so this fails on a key
  // treated by denyRegistryKeyDeletion, and plantRegistryValue then fails as well.
  LONG result = RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr,
                                &created, nullptr);
  UniqueRegistryKey key(result == ERROR_SUCCESS ? created : nullptr);
  return static_cast<bool>(key);
}

bool plantRegistryValue(HKEY root,
                        const std::string& path,
                        const std::string& valueName,
                        const RegistryValue& value) {
  if (!plantRegistryKey(root, path)) return false;
  UniqueRegistryKey key = openKey(root, path, KEY_SET_VALUE);
  return key && RegSetValueExA(key.get(), valueName.empty() ? nullptr : valueName.c_str(), 0,
                               value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                               static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
}

bool plantRegistryTree(HKEY root, const RegistryTree& tree) {
  for (const auto& [path, values] : tree) {
    // Needed for keys without values, which the inner loop would never create. The first failure
    // ends the planting and leaves in place what was planted before.
    if (!plantRegistryKey(root, path)) return false;
    for (const auto& [name, value] : values) {
      if (!plantRegistryValue(root, path, name, value)) return false;
    }
  }
  return true;
}

bool denyRegistryKeyDeletion(HKEY root, const std::string& path) {
  return setDacl(root, path, kNoDeletionDacl);
}

bool makeRegistryKeyReadOnly(HKEY root, const std::string& path) {
  return setDacl(root, path, kReadOnlyDacl);
}

bool removeRegistryTree(HKEY root, const std::string& path) {
  if (!registryKeyPresent(root, path)) return true;
  openUpTree(root, path);
  RegDeleteTreeA(root, path.c_str());
  // The result comes from looking for the key again, not from the return value of the deletion.
  return !registryKeyPresent(root, path);
}

/*
 * Reads the fixed version block of a file's version resource and formats its four numbers.
 * readFileVersion answers an empty string on every failure, which fileVersionText turns into a
 * readable placeholder.
 */
#include "file_version.h"

#include <windows.h>

#include <vector>

#include "console.h"

std::string readFileVersion(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // fixed points into block rather than to a copy, so block must outlive its use.
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return {};
  }
  // Each 32-bit half packs two numbers: an MS half of 0x00020001 prints as "2.1".
  return formatText("%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                    static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                    static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
}

std::string fileVersionText(const std::string& path) {
  std::string version = readFileVersion(path);
  return version.empty() ? "(no version resource)" : version;
}

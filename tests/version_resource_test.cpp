// The version resource of each built binary, read back as Explorer and installers read it
// (GetFileVersionInfo, VerQueryValue), against the project's version that the build passes in.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/expected_identity.h"

namespace {

struct BuiltBinary {
  const char* label;
  const char* directoryVariable;  // the environment variable naming the binary's folder
  const char* fileName;
  DWORD fileType;
  const char* description;  // before the architecture's "(32-bit)" or "(64-bit)"
};

// The first two rows share a file name and differ in the folder variable. The label becomes part
// of the test's name, so it may hold letters, digits and underscores only, and must be unique.
constexpr BuiltBinary kBuiltBinaries[] = {
    {"ShippedDriver", "QUORVEX_DLL_DIR", "QuorvexASIO.dll", VFT_DLL, "Quorvex Audio ASIO Driver"},
    {"SimulatedDeviceDriver", "QUORVEX_SIM_DLL_DIR", "QuorvexASIO.dll", VFT_DLL,
     "Quorvex Audio ASIO Driver (simulated device)"},
    {"Probe", "QUORVEX_DLL_DIR", "asioprobe.exe", VFT_APP, "Quorvex Audio ASIO host probe"},
};

// The binaries are built for the test's own architecture.

struct VersionNumbers {
  // The upper and lower 32 bits of a four-part version, two 16-bit parts in each, to compare
  // directly with the MS and LS fields of VS_FIXEDFILEINFO.
  DWORD mostSignificant;
  DWORD leastSignificant;
};

// The project's version as the resource's fixed fields hold it: major.minor.patch.0.
VersionNumbers projectVersion() {
  // MAKELONG takes the low word first, so minor stands before major. Version 1.2.3 gives
  // 0x00010002 and 0x00030000.
  return {MAKELONG(QUORVEX_VERSION_MINOR, QUORVEX_VERSION_MAJOR),
          MAKELONG(0, QUORVEX_VERSION_PATCH)};
}

// Loads one binary's whole version resource into block before each test; the helpers then query
// that block. VerQueryValueA hands back pointers into it, so block must not be resized while such
// a pointer is in use.
class VersionResourceTest : public ::testing::TestWithParam<BuiltBinary> {
 protected:
  // A failed ASSERT here ends SetUp and keeps the test body from running, so the tests can count
  // on a filled block.
  void SetUp() override {
    const char* directory = getenv(GetParam().directoryVariable);
    ASSERT_NE(directory, nullptr) << GetParam().directoryVariable << " is not set";
    path = std::string(directory) + "/" + GetParam().fileName;
    DWORD ignored = 0;
    // The size is asked for first, to make room for the resource; 0 means that it can't be read.
    // The second argument is a leftover of the API, which sets it to zero.
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << path << " has no version resource, error " << GetLastError();
    block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()))
        << path << " error " << GetLastError();
  }

  // The root query "\\" finds the fixed fields. The result points into block; it is null when the
  // fields are absent or shorter than the structure.
  const VS_FIXEDFILEINFO* fixedInfo() {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The string tables the resource announces in its translation list, as "040904b0".
  std::vector<std::string> translations() {
    // Mirrors one entry of the list: two 16-bit words, the language before the code page.
    struct Translation {
      WORD language;
      WORD codePage;
    };
    void* value = nullptr;
    UINT length = 0;
    std::vector<std::string> names;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length)) return names;
    auto* entries = static_cast<const Translation*>(value);
    // The length is in bytes, so a list of 8 bytes holds two entries.
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
      // Eight hexadecimal digits and the terminating null. Language 0x0409 with code page 0x04b0
      // gives "040904b0", the form in which string tables are named.
      char name[9];
      snprintf(name, sizeof(name), "%04x%04x", entries[i].language, entries[i].codePage);
      names.push_back(name);
    }
    return names;
  }

  // A string of the table, or "(missing)".
  std::string stringValue(const std::string& table, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    // For table "040904b0" and name "FileVersion" this asks for
    // \StringFileInfo\040904b0\FileVersion.
    std::string query = "\\StringFileInfo\\" + table + "\\" + name;
    // A value of zero length counts as missing too, so an empty string in the resource fails the
    // comparison visibly.
    if (!VerQueryValueA(block.data(), query.c_str(), &value, &length) || length == 0) {
      return "(missing)";
    }
    return static_cast<const char*>(value);
  }

  std::string path;
  std::vector<BYTE> block;
};

TEST_P(VersionResourceTest, FixedVersionIsTheProjectsVersion) {
  const VS_FIXEDFILEINFO* fixed = fixedInfo();
  // Has to be an ASSERT: the checks below dereference the pointer.
  ASSERT_NE(fixed, nullptr) << path;
  EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  VersionNumbers expected = projectVersion();
  EXPECT_EQ(fixed->dwFileVersionMS, expected.mostSignificant)
      << std::hex << "0x" << fixed->dwFileVersionMS;
  EXPECT_EQ(fixed->dwFileVersionLS, expected.leastSignificant)
      << std::hex << "0x" << fixed->dwFileVersionLS;
  EXPECT_EQ(fixed->dwProductVersionMS, expected.mostSignificant)
      << std::hex << "0x" << fixed->dwProductVersionMS;
  EXPECT_EQ(fixed->dwProductVersionLS, expected.leastSignificant)
      << std::hex << "0x" << fixed->dwProductVersionLS;
  EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  // Only the flags whose bits are set in the mask are valid, so the others are left out of the
  // check.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "debug, pre-release or patched";
}

TEST_P(VersionResourceTest, StringsNameTheFileTheProductAndTheVersion) {
  // Demands exactly one table, in US English and Unicode. An ASSERT, because the lookups below all
  // go to that table.
  ASSERT_EQ(translations(), std::vector<std::string>{"040904b0"});
  const std::string table = "040904b0";
  std::string fileName = GetParam().fileName;
  EXPECT_EQ(stringValue(table, "FileVersion"), QUORVEX_VERSION);
  EXPECT_EQ(stringValue(table, "ProductVersion"), QUORVEX_VERSION);
  EXPECT_EQ(stringValue(table, "ProductName"), "Quorvex Audio");
  EXPECT_EQ(stringValue(table, "CompanyName"), QUORVEX_COMPANY);
  EXPECT_EQ(stringValue(table, "LegalCopyright"), QUORVEX_COPYRIGHT);
  EXPECT_EQ(stringValue(table, "OriginalFilename"), fileName);
  // The internal name is the file name up to its last dot: "asioprobe.exe" gives "asioprobe".
  EXPECT_EQ(stringValue(table, "InternalName"), fileName.substr(0, fileName.rfind('.')));
  EXPECT_EQ(stringValue(table, "FileDescription"),
            std::string(GetParam().description) + expectedArchitectureSuffix());
}

// Runs both tests for each row and names them by label, as in
// Binaries/VersionResourceTest.FixedVersionIsTheProjectsVersion/Probe.
INSTANTIATE_TEST_SUITE_P(Binaries,
                         VersionResourceTest,
                         ::testing::ValuesIn(kBuiltBinaries),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// DllRegisterServer and DllUnregisterServer of the built DLL, loaded as a registration tool
// loads it, on the real registry of the Wine prefix. The DLL finds itself by its file name, so
// only the DLL itself (or a copy of it) can be registered. Its message boxes are recorded by
// redirecting its MessageBoxA import.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/expected_identity.h"
#include "support/import_patch.h"
#include "support/registry_tree.h"

namespace {

const char* const kClassIdText = kExpectedClassIdText;
// These strings are built at load time in the order they stand here. Each uses the ones above it,
// and the expected trees further down use all of them, so a moved definition could read a string
// that is not yet constructed.
const std::string kClassKey = std::string("CLSID\\") + kClassIdText;
const std::string kServerKey = kClassKey + "\\InprocServer32";
const std::string kAsioKey = "SOFTWARE\\ASIO";
const std::string kDriverKey = kAsioKey + "\\" + kExpectedDriverName;
const std::string kOtherDriverKey = kAsioKey + "\\Other Device";

// As a signed 32-bit HRESULT this is -1, so a FAILED() check holds for it. The specific reason,
// such as -101 or -105, appears only in the message text.
constexpr HRESULT kRegistrationFailed = static_cast<HRESULT>(0xFFFFFFFF);

// Equality compares the owner handle, both texts and the style, so an expected message has to
// match in all four.
struct ShownMessage {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  bool operator==(const ShownMessage&) const = default;
};

// GoogleTest finds this overload through the namespace of its argument and uses it to print a
// mismatch readably.
void PrintTo(const ShownMessage& message, std::ostream* out) {
  *out << "{owner " << message.owner << ", \"" << message.text << "\", \"" << message.caption
       << "\", style " << message.style << "}";
}

// Global because the function that replaces MessageBoxA gets no context pointer. SetUp empties it,
// so within one test it holds the messages in the order they were shown.
std::vector<ShownMessage> shownMessages;

// Must keep the signature and calling convention of MessageBoxA, since the DLL calls it through
// its import table. It returns at once, so no dialog waits for a click. A null text is recorded as
// "(null)" because a std::string cannot be built from a null pointer.
int WINAPI recordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  shownMessages.push_back({owner, text ? text : "(null)", caption ? caption : "(null)", style});
  return IDOK;
}

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps bytes from 0x80 up from reaching tolower as negative values,
  // for which its behaviour is undefined.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Makes a relative path absolute against the current directory and resolves its dots, so
// ".\\QuorvexASIO.dll" becomes a full path that can be compared with the one the loader reports.
std::string fullPath(const std::string& path) {
  char full[MAX_PATH] = {};
  GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
  return full;
}

// Without QUORVEX_DLL_DIR the DLL is looked for in the current directory.
std::string builtDllPath() {
  const char* directory = getenv("QUORVEX_DLL_DIR");
  return fullPath(std::string(directory ? directory : ".") + "\\QuorvexASIO.dll");
}

std::string testFolder() {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof(temp), temp);
  // GetTempPathA ends its result with a backslash, so none is added here.
  return fullPath(std::string(temp) + "QuorvexRegistrationTest");
}

// Registration as a registration tool loads it: the DLL loaded, its two entry points called.
class LoadedDll {
 public:
  // The module has to be loaded before its import table can be patched. Members are initialised in
  // the order of their declaration, not of this list, so module_ must stay declared first.
  explicit LoadedDll(const std::string& path)
      : module_(LoadLibraryA(path.c_str())),
        messageBoxPatch_(module_.get(),
                         "user32.dll",
                         "MessageBoxA",
                         reinterpret_cast<void*>(recordMessageBox)) {}

  // A loaded DLL is not enough: without the patch a failing entry point would open a real message
  // box and hold up the run.
  bool ready() const { return module_.get() && messageBoxPatch_.applied(); }
  HRESULT registerServer() const { return call("DllRegisterServer"); }
  HRESULT unregisterServer() const { return call("DllUnregisterServer"); }

 private:
  // Owns one reference to the module and gives it back on destruction. A copy would give it back
  // twice, so it is only ever constructed in place as a member.
  struct Library {
    explicit Library(HMODULE module) : module(module) {}
    ~Library() {
      if (module) FreeLibrary(module);
    }
    HMODULE get() const { return module; }
    HMODULE module;
  };

  HRESULT call(const char* entryPoint) const {
    auto function = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), entryPoint)));
    // A missing export gives E_NOTIMPL, which is neither S_OK nor kRegistrationFailed, so every
    // expectation on a return value fails instead of a null pointer being called.
    return function ? function() : E_NOTIMPL;
  }

  Library module_;               // freed last,
  ImportPatch messageBoxPatch_;  // after its import table is restored
};

// What registration should leave under the class key. The tests compare whole trees, so a surplus
// key or value fails as surely as a missing one. The empty name stands for a key's default value,
// and modulePath must already be lowered.
RegistryTree classEntryNaming(const std::string& modulePath) {
  return {
      {kClassKey, {{"", stringValue(kExpectedDriverName)}}},
      {kServerKey, {{"", stringValue(modulePath)}, {"ThreadingModel", stringValue("Apartment")}}},
  };
}

// Holds only the driver's own key. The list key above it is added by asioListWith.
const RegistryTree kDriverEntry = {
    {kDriverKey,
     {{"CLSID", stringValue(kClassIdText)}, {"Description", stringValue(kExpectedDriverName)}}},
};

// A neighbour in the list, planted to show that registering and unregistering this driver leave
// other entries alone.
const RegistryTree kOtherDriverEntry = {
    {kOtherDriverKey, {{"CLSID", stringValue("{01234567-89AB-CDEF-0123-456789ABCDEF}")}}},
};

// Has a wrong CLSID and no Description, so a write of either value would show in the comparison.
const RegistryTree kStaleDriverEntry = {{kDriverKey, {{"CLSID", stringValue("{stale}")}}}};

// Unites trees key by key. Where two trees give the same value name under the same key, the
// earlier tree wins, because insert does not overwrite. A key without values is kept too, since
// result[path] creates it.
RegistryTree merged(std::initializer_list<RegistryTree> trees) {
  RegistryTree result;
  for (const RegistryTree& tree : trees) {
    for (const auto& [path, values] : tree) result[path].insert(values.begin(), values.end());
  }
  return result;
}

// The ASIO driver list holding exactly the given driver entries.
RegistryTree asioListWith(std::initializer_list<RegistryTree> drivers) {
  RegistryTree list = merged(drivers);
  // The subscript adds the list key with no values if it is not there yet. An empty driver list
  // thus means a key that exists and is empty, which differs from an absent key.
  list[kAsioKey];
  return list;
}

RegistryTree classTree() { return readRegistryTree(HKEY_CLASSES_ROOT, kClassKey); }
RegistryTree asioTree() { return readRegistryTree(HKEY_LOCAL_MACHINE, kAsioKey); }

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an interrupted run may have left, since the registry outlives the process. Tests
    // that expect absent keys depend on it.
    ASSERT_TRUE(removeDriverEntries());
    shownMessages.clear();
  }

  void TearDown() override {
    // The DLL goes first, because Windows does not delete the file of a module that is still
    // loaded.
    dll.reset();
    for (auto file = copiedFiles.rbegin(); file != copiedFiles.rend(); ++file) {
      DeleteFileA(file->c_str());
      // The text before the last backslash is the copy's own folder. RemoveDirectoryA removes only
      // an empty folder, so the file must be deleted first and the shared test folder last.
      RemoveDirectoryA(file->substr(0, file->rfind('\\')).c_str());
    }
    // Fails without effect in tests that made no copy; the result is ignored for that reason.
    RemoveDirectoryA(testFolder().c_str());
    EXPECT_TRUE(removeDriverEntries());
  }

  // Removes the whole ASIO list of the prefix, entries of other drivers included. After some tests
  // it meets keys that are read-only or denied deletion, and TearDown still expects it to succeed.
  static bool removeDriverEntries() {
    return removeRegistryTree(HKEY_CLASSES_ROOT, kClassKey) &&
           removeRegistryTree(HKEY_LOCAL_MACHINE, kAsioKey);
  }

  // Loads the DLL at path in place of the one loaded before, if any.
  void load(const std::string& path) {
    // Assigning alone would load the new DLL before freeing the old one. Two modules of the same
    // file name would then be in the process, and a lookup by that name could find the earlier
    // one.
    dll.reset();
    dll = std::make_unique<LoadedDll>(path);
    ASSERT_TRUE(dll->ready()) << path << " error " << GetLastError();
  }

  // A copy of the built DLL in a folder of its own under the test folder.
  std::string copyOfDll(const std::string& folder, const std::string& fileName) {
    // The result is ignored because the folder may exist already, from an earlier copy or run.
    CreateDirectoryA(testFolder().c_str(), nullptr);
    std::string directory = testFolder() + "\\" + folder;
    CreateDirectoryA(directory.c_str(), nullptr);
    std::string path = directory + "\\" + fileName;
    // FALSE lets the copy overwrite a leftover file. This is an EXPECT because a fatal assertion
    // can stand only in a function returning void.
    EXPECT_TRUE(CopyFileA(builtDllPath().c_str(), path.c_str(), FALSE))
        << path << " error " << GetLastError();
    copiedFiles.push_back(path);
    return path;
  }

  std::unique_ptr<LoadedDll> dll;
  std::vector<std::string> copiedFiles;
  // Lowered because registration stores the path in lower case.
  const std::string modulePath = lowerCase(builtDllPath());
};

TEST_F(RegistrationTest, FirstRegistrationCreatesTheAsioListAndWritesEveryEntry) {
  // Makes sure that the list found after registration was created by registration itself.
  ASSERT_FALSE(registryKeyPresent(HKEY_LOCAL_MACHINE, kAsioKey));
  load(builtDllPath());

  EXPECT_EQ(dll->registerServer(), S_OK);

  EXPECT_EQ(classTree(), classEntryNaming(modulePath));
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
  // The stored path is the loader's own name for the module, lowered.
  char loaderPath[MAX_PATH] = {};
  // GetModuleHandleA adds no reference to the module, so there is nothing to free.
  GetModuleFileNameA(GetModuleHandleA("QuorvexASIO.dll"), loaderPath, sizeof(loaderPath));
  EXPECT_EQ(lowerCase(loaderPath), modulePath);
}

// The two entries are treated differently when the path is unchanged. The class entry stays as it
// is, so the planted value survives, while the driver entry is removed with its subkeys and
// rewritten, so Extra and Settings vanish and the CLSID is right again.
TEST_F(RegistrationTest, RegisteringAgainKeepsTheClassEntryAndWritesTheDriverEntryAfresh) {
  load(builtDllPath());
  ASSERT_EQ(dll->registerServer(), S_OK);
  const RegistryTree plantedInClassEntry = {{kClassKey, {{"Planted", stringValue("kept")}}}};
  const RegistryTree plantedInDriverEntry = {
      {kDriverKey, {{"Extra", stringValue("stale")}, {"CLSID", stringValue("{stale}")}}},
      {kDriverKey + "\\Settings", {{"Rate", stringValue("44100")}}},
      {kDriverKey + "\\Settings\\Deeper", {{"", stringValue("stale")}}},
  };
  ASSERT_TRUE(plantRegistryTree(HKEY_CLASSES_ROOT, plantedInClassEntry));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, plantedInDriverEntry));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kOtherDriverEntry));

  EXPECT_EQ(dll->registerServer(), S_OK);

  EXPECT_EQ(classTree(), merged({classEntryNaming(modulePath), plantedInClassEntry}));
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry, kOtherDriverEntry}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

// The planted keys lie beside InprocServer32 and below it, so overwriting the known values would
// not be enough to pass: the old tree has to be deleted.
TEST_F(RegistrationTest, RegisteringFromAnotherFolderReplacesTheWholeClassTree) {
  load(builtDllPath());
  ASSERT_EQ(dll->registerServer(), S_OK);
  ASSERT_TRUE(plantRegistryTree(HKEY_CLASSES_ROOT,
                                {{kClassKey, {{"Planted", stringValue("gone")}}},
                                 {kClassKey + "\\Planted\\Deeper", {{"", stringValue("gone")}}},
                                 {kServerKey + "\\Below", {{"Value", stringValue("gone")}}}}));
  // The file name stays the same and only the folder differs; under another name registration
  // would fail before it compared paths.
  std::string copy = copyOfDll("Other Folder", "QuorvexASIO.dll");
  load(copy);

  EXPECT_EQ(dll->registerServer(), S_OK);

  EXPECT_EQ(classTree(), classEntryNaming(lowerCase(copy)));
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

// A class entry found in place, and whether it names this module: its InprocServer32 default
// value, if it is readable, compared with the module path after both are lowered.
struct StoredClassEntry {
  const char* label;
  bool namesThisModule;
  // A function rather than a finished tree, because the module path is known only to the fixture.
  // The lambdas in the table capture nothing and so convert to this pointer.
  RegistryTree (*planted)(const std::string& modulePath);
};

void PrintTo(const StoredClassEntry& entry, std::ostream* out) { *out << entry.label; }

// Differs from a fresh registration in its description, its threading model and its extra keys,
// whatever serverPath is. A tree that was kept can therefore not be mistaken for one that was
// rewritten.
RegistryTree staleClassEntry(const RegistryValue& serverPath) {
  RegistryTree tree = {
      {kClassKey, {{"", stringValue("Old Description")}, {"Planted", stringValue("value")}}},
      {kClassKey + "\\Planted", {}},
      {kClassKey + "\\Planted\\Deeper", {{"Value", stringValue("deep")}}},
      {kServerKey, {{"ThreadingModel", stringValue("Both")}}},
  };
  tree[kServerKey][""] = serverPath;
  return tree;
}

// The path with its null, and after it further text up to a stored size of size bytes.
RegistryValue paddedPath(const std::string& path, size_t size) {
  RegistryValue value = stringValue(path);
  value.bytes.resize(size - 1, 'x');
  value.bytes.push_back('\0');
  return value;
}

// The 360 and 361 byte cases fix the largest readable value to the byte. The first also shows that
// the comparison ends at the path's own null, since the text after it does not count as a
// difference.
const StoredClassEntry kStoredClassEntries[] = {
    {"ThisPath", true, [](const std::string& path) { return staleClassEntry(stringValue(path)); }},
    {"ThisPathInUpperCase", true,
     [](const std::string& path) { return staleClassEntry(stringValue(upperCase(path))); }},
    {"ThisPathStoredIn360Bytes", true,
     [](const std::string& path) { return staleClassEntry(paddedPath(path, 360)); }},
    {"ThisPathStoredIn361BytesTooLargeToRead", false,
     [](const std::string& path) { return staleClassEntry(paddedPath(path, 361)); }},
    {"AnotherPath", false,
     [](const std::string&) {
       return staleClassEntry(stringValue("c:\\program files\\other\\quorvexasio.dll"));
     }},
    {"NoInprocServer32DefaultValue", false,
     [](const std::string&) {
       // The empty value only fills the parameter; the next line removes it, leaving the key with
       // its ThreadingModel alone.
       RegistryTree tree = staleClassEntry({});
       tree[kServerKey].erase("");
       return tree;
     }},
    {"NoInprocServer32Key", false,
     [](const std::string&) {
       RegistryTree tree = staleClassEntry({});
       tree.erase(kServerKey);
       return tree;
     }},
};

class StoredClassEntryTest : public RegistrationTest,
                             public ::testing::WithParamInterface<StoredClassEntry> {};

TEST_P(StoredClassEntryTest, IsKeptOnlyWhenItNamesThisModule) {
  const RegistryTree planted = GetParam().planted(modulePath);
  ASSERT_TRUE(plantRegistryTree(HKEY_CLASSES_ROOT, planted));
  // Reads the planted tree back first, so that a later match proves the entry was kept and not
  // that planting went wrong.
  ASSERT_EQ(classTree(), planted);
  load(builtDllPath());

  EXPECT_EQ(dll->registerServer(), S_OK);

  // Either the planted tree survives untouched or nothing of it does; a partly repaired entry
  // fails in both cases.
  EXPECT_EQ(classTree(), GetParam().namesThisModule ? planted : classEntryNaming(modulePath));
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

// The labels become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Registration,
                         StoredClassEntryTest,
                         ::testing::ValuesIn(kStoredClassEntries),
                         [](const auto& info) { return std::string(info.param.label); });

// Missing keys count as success, and the ASIO list is not created on the way.
TEST_F(RegistrationTest, UnregisteringWithNothingRegisteredSucceedsQuietly) {
  load(builtDllPath());

  EXPECT_EQ(dll->unregisterServer(), S_OK);

  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(registryKeyPresent(HKEY_LOCAL_MACHINE, kAsioKey));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

// Unlike registration, unregistration does not compare the stored path: the class entry goes even
// though it names another file. The nested Settings key shows that the driver entry is deleted
// with all that lies below it.
TEST_F(RegistrationTest, UnregisteringRemovesAClassEntryNamingAnotherModule) {
  ASSERT_TRUE(
      plantRegistryTree(HKEY_CLASSES_ROOT,
                        staleClassEntry(stringValue("c:\\program files\\other\\quorvexasio.dll"))));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kDriverEntry));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, {{kDriverKey + "\\Settings\\Deeper", {}}}));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kOtherDriverEntry));
  load(builtDllPath());

  EXPECT_EQ(dll->unregisterServer(), S_OK);

  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_EQ(asioTree(), asioListWith({kOtherDriverEntry}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

TEST_F(RegistrationTest, UnregisteringTheOnlyDriverLeavesTheAsioListInPlace) {
  load(builtDllPath());
  ASSERT_EQ(dll->registerServer(), S_OK);

  EXPECT_EQ(dll->unregisterServer(), S_OK);

  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_EQ(asioTree(), asioListWith({}));
  EXPECT_EQ(shownMessages, std::vector<ShownMessage>{});
}

// The two entry points use different captions, so a message from the wrong one does not match.
ShownMessage registerFailedBox(const char* text) {
  return {nullptr, text, "Quorvex Audio Driver", MB_OK};
}

ShownMessage unregisterFailedBox(const char* text) {
  // The two spaces after ASIO belong to the expected caption.
  return {nullptr, text, "ASIO  I/O Driver", MB_OK};
}

// The first call shows that nothing is created in an empty registry, the later two that existing
// entries are neither replaced nor removed. The recorder is not cleared in between, so the three
// messages must appear in the order of the three calls.
TEST_F(RegistrationTest, UnderAnotherFileNameBothEntryPointsFailWithoutTouchingTheRegistry) {
  load(copyOfDll("Renamed", "QuorvexASIO_renamed.dll"));

  EXPECT_EQ(dll->registerServer(), kRegistrationFailed);
  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(registryKeyPresent(HKEY_LOCAL_MACHINE, kAsioKey));

  // Entries that either routine would change.
  const RegistryTree planted =
      staleClassEntry(stringValue("c:\\program files\\other\\quorvexasio.dll"));
  ASSERT_TRUE(plantRegistryTree(HKEY_CLASSES_ROOT, planted));
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kStaleDriverEntry));
  EXPECT_EQ(dll->registerServer(), kRegistrationFailed);
  EXPECT_EQ(dll->unregisterServer(), kRegistrationFailed);

  EXPECT_EQ(classTree(), planted);
  EXPECT_EQ(asioTree(), asioListWith({kStaleDriverEntry}));
  EXPECT_EQ(shownMessages, (std::vector<ShownMessage>{
                               registerFailedBox("Register Server failed ! (-101)"),
                               registerFailedBox("Register Server failed ! (-101)"),
                               unregisterFailedBox("Unregister Server failed ! (-101)"),
                           }));
}

// A registry change that fails does not stop the later steps, but the registration tool
// learns of it: the entry point shows its message with its own code and fails.

// A driver entry that registration cannot write, and what it leaves of the ASIO driver list.
struct UnwritableDriverEntry {
  const char* label;
  // Returns void because the lambdas use fatal assertions, which leave only the lambda itself.
  void (*plant)();
  RegistryTree asioListAfter;
};

void PrintTo(const UnwritableDriverEntry& entry, std::ostream* out) { *out << entry.label; }

const UnwritableDriverEntry kUnwritableDriverEntries[] = {
    // Below a volatile key only volatile keys can be created: RegCreateKeyA fails.
    {"ListIsVolatile",
     [] { ASSERT_TRUE(plantRegistryKey(HKEY_LOCAL_MACHINE, kAsioKey, REG_OPTION_VOLATILE)); },
     asioListWith({})},
    // The stale entry can be neither deleted nor written to.
    {"StaleEntryIsReadOnly",
     [] {
       ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kStaleDriverEntry));
       ASSERT_TRUE(makeRegistryKeyReadOnly(HKEY_LOCAL_MACHINE, kDriverKey));
     },
     asioListWith({kStaleDriverEntry})},
};

class UnwritableDriverEntryTest : public RegistrationTest,
                                  public ::testing::WithParamInterface<UnwritableDriverEntry> {};

TEST_P(UnwritableDriverEntryTest, FailsRegistrationWithMinus105AfterEveryStep) {
  // Passes a fatal failure inside plant on to this test, which would otherwise carry on with a
  // registry that was not set up.
  ASSERT_NO_FATAL_FAILURE(GetParam().plant());
  load(builtDllPath());

  EXPECT_EQ(dll->registerServer(), kRegistrationFailed);

  // The class entry is complete although the driver entry failed, so one failing half does not
  // cancel the other.
  EXPECT_EQ(classTree(), classEntryNaming(modulePath));
  EXPECT_EQ(asioTree(), GetParam().asioListAfter);
  EXPECT_EQ(shownMessages,
            std::vector<ShownMessage>{registerFailedBox("Register Server failed ! (-105)")});
}

INSTANTIATE_TEST_SUITE_P(Registration,
                         UnwritableDriverEntryTest,
                         ::testing::ValuesIn(kUnwritableDriverEntries),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistrationTest, AStaleClassTreeThatCannotBeDeletedFailsRegistrationAfterEveryStep) {
  ASSERT_TRUE(
      plantRegistryTree(HKEY_CLASSES_ROOT,
                        staleClassEntry(stringValue("c:\\program files\\other\\quorvexasio.dll"))));
  // Locking the deepest key makes the recursive deletion fail at its far end, and every key above
  // it must stay because it still has a subkey.
  ASSERT_TRUE(denyRegistryKeyDeletion(HKEY_CLASSES_ROOT, kClassKey + "\\Planted\\Deeper"));
  load(builtDllPath());

  EXPECT_EQ(dll->registerServer(), kRegistrationFailed);

  // The key that could not be walked stays, with the keys above it; every value is written.
  RegistryTree expected = classEntryNaming(modulePath);
  expected[kClassKey + "\\Planted"] = {};
  expected[kClassKey + "\\Planted\\Deeper"] = {{"Value", stringValue("deep")}};
  // The class key was never deleted, so its extra value remains, while its default value changes
  // from "Old Description" to the driver name. InprocServer32 holds only fresh values, with
  // Apartment in place of Both.
  expected[kClassKey]["Planted"] = stringValue("value");
  EXPECT_EQ(classTree(), expected);
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry}));
  EXPECT_EQ(shownMessages,
            std::vector<ShownMessage>{registerFailedBox("Register Server failed ! (-105)")});
}

// A key below the entry that nobody may open for deletion, so the entry cannot be deleted.
void lockSubkeyOf(HKEY root, const std::string& entryKey) {
  ASSERT_TRUE(plantRegistryKey(root, entryKey + "\\Locked"));
  ASSERT_TRUE(denyRegistryKeyDeletion(root, entryKey + "\\Locked"));
}

// The driver entry is removed all the same, which leaves the list empty, and the one message
// carries -106.
TEST_F(RegistrationTest, AClassEntryThatCannotBeDeletedFailsUnregistrationAfterEveryStep) {
  load(builtDllPath());
  ASSERT_EQ(dll->registerServer(), S_OK);
  lockSubkeyOf(HKEY_CLASSES_ROOT, kClassKey);

  EXPECT_EQ(dll->unregisterServer(), kRegistrationFailed);

  // InprocServer32 went; the class key stays, with its value, above the locked key.
  EXPECT_EQ(classTree(), (RegistryTree{{kClassKey, {{"", stringValue(kExpectedDriverName)}}},
                                       {kClassKey + "\\Locked", {}}}));
  EXPECT_EQ(asioTree(), asioListWith({}));
  EXPECT_EQ(shownMessages,
            std::vector<ShownMessage>{unregisterFailedBox("Unregister Server failed ! (-106)")});
}

TEST_F(RegistrationTest, ADriverEntryThatCannotBeDeletedFailsUnregistrationWithMinus106) {
  load(builtDllPath());
  ASSERT_EQ(dll->registerServer(), S_OK);
  lockSubkeyOf(HKEY_LOCAL_MACHINE, kDriverKey);

  EXPECT_EQ(dll->unregisterServer(), kRegistrationFailed);

  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  // The driver key keeps both its values: it cannot be deleted while the locked key is below it,
  // and its values are not removed separately.
  EXPECT_EQ(asioTree(), asioListWith({kDriverEntry, {{kDriverKey + "\\Locked", {}}}}));
  EXPECT_EQ(shownMessages,
            std::vector<ShownMessage>{unregisterFailedBox("Unregister Server failed ! (-106)")});
}

}  // namespace

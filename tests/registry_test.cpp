// The registry routines of registration, called directly, on keys of the tests' own below
// HKEY_LOCAL_MACHINE in the prefix's real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/driver_registration.h"
#include "com/registry.h"
#include "support/registry_tree.h"

namespace {

// Checks the routines that create, read, write and delete registry keys by running each on a small
// planted tree, then comparing its return value and the whole tree read back. The fixture gives
// its tests an empty key at this path and removes it afterwards, so the tests share the path and
// must not run in two processes at once. Deletion is tested in two stages: first the list of nodes
// the walk builds, then the deletion as a whole. The last two tests run without the fixture: one
// joins paths in memory, the other works under HKEY_CLASSES_ROOT and cleans up after itself.
const std::string kBase = "SOFTWARE\\QuorvexRegistryTest";

// collectRegistryKeys takes the name as an owned array, so a literal has to be copied to the heap
// first; the extra byte holds the terminating null.
std::unique_ptr<char[]> heapName(const char* name) {
  std::unique_ptr<char[]> copy(new char[strlen(name) + 1]);
  strcpy(copy.get(), name);
  return copy;
}

class RegistryRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what a run that ended before TearDown may have left. An absent tree must count as
    // success here, since the previous TearDown normally removed it.
    ASSERT_TRUE(removeRegistryTree(HKEY_LOCAL_MACHINE, kBase));
    ASSERT_TRUE(plantRegistryKey(HKEY_LOCAL_MACHINE, kBase));
  }
  void TearDown() override { EXPECT_TRUE(removeRegistryTree(HKEY_LOCAL_MACHINE, kBase)); }

  // Comparing the complete tree also catches keys or values that a routine added or removed by
  // mistake, which a check of single keys would miss.
  static RegistryTree baseTree() { return readRegistryTree(HKEY_LOCAL_MACHINE, kBase); }
};

// A with subkeys B (which has a subkey C) and D, a value in each, and a neighbour of A.
const RegistryTree kThreeLevels = {
    {kBase, {{"Base", stringValue("stays")}}},
    {kBase + "\\A", {{"", stringValue("a")}}},
    {kBase + "\\A\\B", {{"Value", stringValue("b")}}},
    {kBase + "\\A\\B\\C", {{"Value", stringValue("c")}}},
    {kBase + "\\A\\D", {{"Value", stringValue("d")}}},
    {kBase + "\\Neighbour", {{"Value", stringValue("stays")}}},
};

TEST_F(RegistryRoutinesTest, CollectsEveryKeyAfterAllOfItsSubkeysAndDeletesNothing) {
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kThreeLevels));
  HKEY base = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase.c_str(), 0, KEY_ALL_ACCESS, &base),
            ERROR_SUCCESS);
  // Owns the handle from here on. It is declared outside the block below so that it outlives the
  // nodes, the last of which keeps base as its parentKey.
  UniqueRegistryKey baseKey(base);

  std::vector<std::string> names;
  {
    // A placeholder whose own fields stay out of the result: the collected nodes are chained from
    // head.next, and the call returns the last one.
    KeyDeletionNode head;
    KeyDeletionNode* tail = collectRegistryKeys(base, UniqueRegistryKey(), 0, heapName("A"), &head);

    std::vector<const KeyDeletionNode*> nodes;
    for (const KeyDeletionNode* node = head.next.get(); node; node = node->next.get()) {
      nodes.push_back(node);
      names.push_back(node->name.get());
      EXPECT_TRUE(node->key) << node->name.get() << " is not open";
    }
    // Windows refuses to delete a key that still has subkeys, so C has to precede B, and both B
    // and D precede A. This is an ASSERT because the lines below index nodes[3].
    ASSERT_EQ(names, (std::vector<std::string>{"C", "B", "D", "A"}));
    EXPECT_EQ(tail, nodes[3]);
    // Each node's parent is the open key of a node after it, or the key the walk started from.
    EXPECT_EQ(nodes[0]->parentKey, nodes[1]->key.get());
    // B and D both borrow the handle that A's node owns. Since A comes later in the list, working
    // from the front keeps a parent's handle open until its children are done.
    EXPECT_EQ(nodes[1]->parentKey, nodes[3]->key.get());
    EXPECT_EQ(nodes[2]->parentKey, nodes[3]->key.get());
    EXPECT_EQ(nodes[3]->parentKey, base);
  }
  EXPECT_EQ(baseTree(), kThreeLevels);
}

TEST_F(RegistryRoutinesTest, DeletesAThreeLevelTreeWithItsValuesAndLeavesItsNeighbours) {
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kThreeLevels));

  EXPECT_EQ(deleteRegistryTree(HKEY_LOCAL_MACHINE, kBase.c_str(), "A"), 0);

  EXPECT_EQ(baseTree(), (RegistryTree{{kBase, {{"Base", stringValue("stays")}}},
                                      {kBase + "\\Neighbour", {{"Value", stringValue("stays")}}}}));
}

TEST_F(RegistryRoutinesTest, AKeyThatCannotBeOpenedIsLeftWithItsTreeAndFailsTheDeletion) {
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, kThreeLevels));
  // The denial must leave B readable, because baseTree() compares its value afterwards, and
  // removable by TearDown's removeRegistryTree.
  ASSERT_TRUE(denyRegistryKeyDeletion(HKEY_LOCAL_MACHINE, kBase + "\\A\\B"));

  // Failure is reported for the tree as a whole and nothing is rolled back: D is gone although the
  // result is -1.
  EXPECT_EQ(deleteRegistryTree(HKEY_LOCAL_MACHINE, kBase.c_str(), "A"), -1);

  // D went; B could not be walked, so C stays below it and A, still holding B, stays too.
  RegistryTree expected = kThreeLevels;
  expected.erase(kBase + "\\A\\D");
  EXPECT_EQ(baseTree(), expected);
}

TEST_F(RegistryRoutinesTest, DeletingAMissingKeyFails) {
  // First the key itself is missing, then its parent. Both fail, and neither may create the path
  // it was given.
  EXPECT_EQ(deleteRegistryTree(HKEY_LOCAL_MACHINE, kBase.c_str(), "Missing"), -1);
  EXPECT_EQ(deleteRegistryTree(HKEY_LOCAL_MACHINE, (kBase + "\\Missing").c_str(), "A"), -1);
  EXPECT_EQ(baseTree(), (RegistryTree{{kBase, {}}}));
}

TEST_F(RegistryRoutinesTest, TellsWhetherAKeyExists) {
  EXPECT_EQ(registryKeyExists(HKEY_LOCAL_MACHINE, kBase.c_str()), 1);
  EXPECT_EQ(registryKeyExists(HKEY_LOCAL_MACHINE, (kBase + "\\Missing").c_str()), 0);
}

TEST_F(RegistryRoutinesTest, CreatesAKeyUnlessItExists) {
  const RegistryTree existing = {{kBase + "\\Existing", {{"Value", stringValue("kept")}}}};
  ASSERT_TRUE(plantRegistryTree(HKEY_LOCAL_MACHINE, existing));
  ASSERT_TRUE(plantRegistryKey(HKEY_LOCAL_MACHINE, kBase + "\\Volatile", REG_OPTION_VOLATILE));

  EXPECT_EQ(createRegistryKey(HKEY_LOCAL_MACHINE, kBase.c_str(), "New"), 0);
  // An existing key counts as success, and its value must survive, as the tree comparison below
  // confirms.
  EXPECT_EQ(createRegistryKey(HKEY_LOCAL_MACHINE, kBase.c_str(), "Existing"), 0);
  EXPECT_EQ(createRegistryKey(HKEY_LOCAL_MACHINE, (kBase + "\\Missing").c_str(), "New"), -1);
  // Only volatile keys can live below a volatile key.
  EXPECT_EQ(createRegistryKey(HKEY_LOCAL_MACHINE, (kBase + "\\Volatile").c_str(), "New"), -1);

  EXPECT_EQ(baseTree(), (RegistryTree{{kBase, {}},
                                      {kBase + "\\Existing", {{"Value", stringValue("kept")}}},
                                      {kBase + "\\New", {}},
                                      {kBase + "\\Volatile", {}}}));
}

TEST_F(RegistryRoutinesTest, WritesAStringWithItsTerminatingNull) {
  ASSERT_TRUE(plantRegistryKey(HKEY_LOCAL_MACHINE, kBase + "\\ReadOnly"));
  ASSERT_TRUE(makeRegistryKeyReadOnly(HKEY_LOCAL_MACHINE, kBase + "\\ReadOnly"));

  // A null name writes the key's default value, which the tree lists under the empty name.
  EXPECT_EQ(setRegistryString(HKEY_LOCAL_MACHINE, kBase.c_str(), nullptr, "default text"), 0);
  EXPECT_EQ(setRegistryString(HKEY_LOCAL_MACHINE, kBase.c_str(), "Named", "named text"), 0);
  EXPECT_EQ(setRegistryString(HKEY_LOCAL_MACHINE, kBase.c_str(), "Empty", ""), 0);
  EXPECT_EQ(setRegistryString(HKEY_LOCAL_MACHINE, (kBase + "\\Missing").c_str(), "Named", "x"), -1);
  EXPECT_EQ(setRegistryString(HKEY_LOCAL_MACHINE, (kBase + "\\ReadOnly").c_str(), "Named", "x"),
            -1);

  // The length is passed explicitly because a string built from the pointer alone would stop at
  // the null. "default text" is 12 characters plus the null, so 13 bytes; the empty string is
  // still stored as 1 byte.
  EXPECT_EQ(baseTree(), (RegistryTree{{kBase,
                                       {{"", {REG_SZ, std::string("default text\0", 13)}},
                                        {"Named", {REG_SZ, std::string("named text\0", 11)}},
                                        {"Empty", {REG_SZ, std::string("\0", 1)}}}},
                                      {kBase + "\\ReadOnly", {}}}));
}

struct ReadCase {
  const char* label;
  const char* keyPath;    // below the base key
  const char* valueName;  // "Text" holds "0123456789" (11 bytes with its null)
  // The size in bytes told to the routine. The real buffer has 32 bytes in every case, so a
  // smaller capacity tests the check alone.
  DWORD capacity;
  int result;
  const char* buffer;  // what the buffer holds afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase; failures then show the label instead of raw bytes.
void PrintTo(const ReadCase& read, std::ostream* out) { *out << read.label; }

class ReadRegistryStringTest : public RegistryRoutinesTest,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRegistryStringTest, ReadsOnlyAValueThatFits) {
  ASSERT_TRUE(
      plantRegistryValue(HKEY_LOCAL_MACHINE, kBase + "\\Key", "Text", stringValue("0123456789")));
  ASSERT_TRUE(plantRegistryValue(HKEY_LOCAL_MACHINE, kBase + "\\Key", "", stringValue("default")));
  const ReadCase& read = GetParam();
  char buffer[32];
  memset(buffer, 0, sizeof(buffer));
  // The last byte stays zero from the line above, so the buffer is a valid string even when
  // nothing is written to it.
  memset(buffer, '#', sizeof(buffer) - 1);  // a marker that shows what was written

  EXPECT_EQ(readRegistryString(HKEY_LOCAL_MACHINE, (kBase + "\\" + read.keyPath).c_str(),
                               read.valueName, buffer, read.capacity),
            read.result);
  EXPECT_EQ(std::string(buffer), read.buffer);
}

// Matches the 31 marker bytes of the test's buffer, so both sizes must change together. The cases
// keep only its c_str() pointer, so it has to outlive them.
const std::string kUntouched(31, '#');

// The boundary lies between capacities 11 and 10: ten digits and the null just fit in 11, while 10
// fails and leaves the buffer untouched instead of truncating.
INSTANTIATE_TEST_SUITE_P(
    Registry,
    ReadRegistryStringTest,
    ::testing::Values(ReadCase{"ExactFit", "Key", "Text", 11, 0, "0123456789"},
                      ReadCase{"RoomToSpare", "Key", "Text", 32, 0, "0123456789"},
                      ReadCase{"DefaultValue", "Key", nullptr, 32, 0, "default"},
                      ReadCase{"OneByteShort", "Key", "Text", 10, -1, kUntouched.c_str()},
                      ReadCase{"MissingValue", "Key", "Missing", 32, -1, kUntouched.c_str()},
                      ReadCase{"MissingKey", "Missing", "Text", 32, -1, kUntouched.c_str()}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(KeyPathTest, JoinsParentAndNameWithinTheCapacity) {
  char path[kKeyPathCapacity];
  EXPECT_TRUE(joinKeyPath(path, "CLSID", "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}"));
  EXPECT_STREQ(path, "CLSID\\{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}");

  // Two characters of prefix, capacity minus three of name and one null fill the array exactly;
  // the name one character longer below must fail.
  const std::string longest(kKeyPathCapacity - 1 - 2, 'n');  // with "P\" and the null
  EXPECT_TRUE(joinKeyPath(path, "P", longest.c_str()));
  EXPECT_EQ(std::string(path), "P\\" + longest);
  EXPECT_FALSE(joinKeyPath(path, "P", (longest + "n").c_str()));
  // A failed join leaves an empty string, neither a truncated path nor the one from the previous
  // call.
  EXPECT_STREQ(path, "");
}

// Names too long for a key path: registration cannot write where hosts look, and says so
// before it changes anything. The test executable stands in for the registered module.
TEST(DriverRegistrationTest, ADriverNameTooLongForAKeyPathChangesNothing) {
  const CLSID testClassId = {
      0x2F1D0C5B, 0x1E2A, 0x4B3C, {0x9D, 0x8E, 0x7F, 0x60, 0x51, 0x42, 0x33, 0x24}};
  // The text form of testClassId, which must be changed along with it: the first two of the eight
  // final bytes form the fourth group, the other six the last.
  const std::string testClassKey = "CLSID\\{2F1D0C5B-1E2A-4B3C-9D8E-7F6051423324}";
  const std::string longName(kKeyPathCapacity, 'n');
  // Stops the test if the key already exists, as the cleanup at the end would otherwise delete a
  // key the test did not create.
  ASSERT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, testClassKey));

  EXPECT_EQ(registerDriver(testClassId, "registry_test.exe", longName.c_str(), "Test", "Apartment"),
            kRegistrationIncomplete);
  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, testClassKey));

  // Gives unregisterDriver a key it could delete, so that finding it afterwards shows the call
  // stopped before making changes.
  ASSERT_TRUE(plantRegistryKey(HKEY_CLASSES_ROOT, testClassKey));
  EXPECT_EQ(unregisterDriver(testClassId, "registry_test.exe", longName.c_str()),
            kUnregistrationIncomplete);
  EXPECT_TRUE(registryKeyPresent(HKEY_CLASSES_ROOT, testClassKey));
  EXPECT_TRUE(removeRegistryTree(HKEY_CLASSES_ROOT, testClassKey));
}

}  // namespace

// The registry routines of registration: ANSI calls on keys given as a predefined root
// (HKEY_CLASSES_ROOT or HKEY_LOCAL_MACHINE) and a path below it. Each closes every key it
// opens before it returns, except the keys that collectRegistryKeys hands over in its list.
// Results: 0 for success, -1 for failure (registryKeyExists: 1 or 0).
#pragma once

#include <windows.h>

#include <memory>

#include "com/registry_key.h"

// Capacity of every key path, and of a subkey name read during a deletion walk.
constexpr int kKeyPathCapacity = 360;

// Receives subkey names during the deletion walk; one for the process, so no two walks may
// run at the same time.
extern char enumKeyNameBuffer[kKeyPathCapacity];

// Writes parent + "\" + name into path; false (path emptied) when it does not fit.
bool joinKeyPath(char (&path)[kKeyPathCapacity], const char* parent, const char* name);

int registryKeyExists(HKEY root, const char* keyPath);
// The key parent path\name exists afterwards: 0; it could not be created: -1.
int createRegistryKey(HKEY root, const char* parentPath, const char* name);
// Writes a REG_SZ value (valueName null: the default value) into an existing key.
int setRegistryString(HKEY root, const char* keyPath, const char* valueName, const char* text);
// Reads a value into buffer only if its size, terminating null included, is at most capacity.
int readRegistryString(HKEY root,
                       const char* keyPath,
                       const char* valueName,
                       char* buffer,
                       DWORD capacity);
// Deletes parent path\name with its whole tree, each key after all of its subkeys. 0 only when
// the walk found the key and every key it found was deleted: a key left behind (one that could
// not be opened, or whose deletion failed) makes it -1, so that a caller never takes a tree
// still in the registry for removed.
int deleteRegistryTree(HKEY root, const char* parentPath, const char* name);

// One key of a deletion walk, kept open until its turn. parentKey stays open at least as long:
// it is the key of a later node, or the key the walk started from.
struct KeyDeletionNode {
  HKEY parentKey = nullptr;
  UniqueRegistryKey key;
  std::unique_ptr<char[]> name;  // relative to parentKey
  std::unique_ptr<KeyDeletionNode> next;
};

// Appends parentKey\name and its whole tree after tail, every key after all of its subkeys,
// subkeys in enumeration order; returns the new tail. key is the key itself when it is open
// already, and index the first subkey position still to walk. A key that cannot be opened is
// left out with everything below it.
KeyDeletionNode* collectRegistryKeys(HKEY parentKey,
                                     UniqueRegistryKey key,
                                     DWORD index,
                                     std::unique_ptr<char[]> name,
                                     KeyDeletionNode* tail);

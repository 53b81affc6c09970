// Reading, planting and removing registry keys in tests, on the real registry of the prefix.
#pragma once

#include <windows.h>

#include <map>
#include <ostream>
#include <string>

struct RegistryValue {
  DWORD type = REG_NONE;
  std::string bytes;  // the data exactly as stored
  bool operator==(const RegistryValue&) const = default;
};
void PrintTo(const RegistryValue& value, std::ostream* out);

// A REG_SZ value as the registry holds it: the text and its terminating null.
RegistryValue stringValue(const std::string& text);

// Values of one key by name ("" is the default value).
using RegistryValues = std::map<std::string, RegistryValue>;
// A key and all keys below it, by full path under the root, each with its values.
using RegistryTree = std::map<std::string, RegistryValues>;

// Empty when the key does not exist.
RegistryTree readRegistryTree(HKEY root, const std::string& path);
bool registryKeyPresent(HKEY root, const std::string& path);

// Creates the key (and the keys above it) if needed; returns whether it succeeded.
bool plantRegistryKey(HKEY root, const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE);
bool plantRegistryValue(HKEY root,
                        const std::string& path,
                        const std::string& valueName,
                        const RegistryValue& value);
// Plants every key and value of the tree.
bool plantRegistryTree(HKEY root, const RegistryTree& tree);

// Lets nobody open the key with DELETE access, so it can be neither opened for a deletion walk
// nor deleted; it can still be read.
bool denyRegistryKeyDeletion(HKEY root, const std::string& path);

// Lets everyone read the key, and nobody change or delete it.
bool makeRegistryKeyReadOnly(HKEY root, const std::string& path);

// Deletes the key with its tree, whatever access its keys deny; true when it is gone.
bool removeRegistryTree(HKEY root, const std::string& path);

#include "com/registry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

char enumKeyNameBuffer[kKeyPathCapacity];

namespace {

std::unique_ptr<char[]> copyKeyName(const char* name) {
  size_t size = strlen(name) + 1;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  if (copy) memcpy(copy.get(), name, size);
  return copy;
}

UniqueRegistryKey openKey(HKEY root, const char* path) {
  HKEY key = nullptr;
  return UniqueRegistryKey(RegOpenKeyA(root, path, &key) == ERROR_SUCCESS ? key : nullptr);
}

// With every right, DELETE among them: the key is to go.
UniqueRegistryKey openKeyForDeletion(HKEY parent, const char* name) {
  HKEY key = nullptr;
  LONG opened = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
  return UniqueRegistryKey(opened == ERROR_SUCCESS ? key : nullptr);
}

UniqueRegistryKey createKey(HKEY parent, const char* name) {
  HKEY key = nullptr;
  return UniqueRegistryKey(RegCreateKeyA(parent, name, &key) == ERROR_SUCCESS ? key : nullptr);
}

}  // namespace

bool joinKeyPath(char (&path)[kKeyPathCapacity], const char* parent, const char* name) {
  int length = snprintf(path, sizeof(path), "%s\\%s", parent, name);
  if (length >= 0 && length < kKeyPathCapacity) return true;
  path[0] = '\0';
  return false;
}

int registryKeyExists(HKEY root, const char* keyPath) { return openKey(root, keyPath) ? 1 : 0; }

int createRegistryKey(HKEY root, const char* parentPath, const char* name) {
  char path[kKeyPathCapacity];
  if (!joinKeyPath(path, parentPath, name)) return -1;
  if (registryKeyExists(root, path)) return 0;

  UniqueRegistryKey parent = openKey(root, parentPath);
  if (!parent) return -1;
  return createKey(parent.get(), name) ? 0 : -1;
}

int setRegistryString(HKEY root, const char* keyPath, const char* valueName, const char* text) {
  UniqueRegistryKey key = openKey(root, keyPath);
  if (!key) return -1;
  // REG_SZ data carries its terminating null, and its length counts it.
  DWORD size = static_cast<DWORD>(strlen(text) + 1);
  LONG written =
      RegSetValueExA(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
  return written == ERROR_SUCCESS ? 0 : -1;
}

int readRegistryString(HKEY root,
                       const char* keyPath,
                       const char* valueName,
                       char* buffer,
                       DWORD capacity) {
  UniqueRegistryKey key = openKey(root, keyPath);
  if (!key) return -1;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), valueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size > capacity) {
    return -1;
  }
  LONG read = RegQueryValueExA(key.get(), valueName, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(buffer), &size);
  return read == ERROR_SUCCESS ? 0 : -1;
}

KeyDeletionNode* collectRegistryKeys(HKEY parentKey,
                                     UniqueRegistryKey key,
                                     DWORD index,
                                     std::unique_ptr<char[]> name,
                                     KeyDeletionNode* tail) {
  if (!key) key = openKeyForDeletion(parentKey, name.get());
  if (!key) return tail;

  if (RegEnumKeyA(key.get(), index, enumKeyNameBuffer, sizeof(enumKeyNameBuffer)) ==
      ERROR_SUCCESS) {
    // The walk below reuses enumKeyNameBuffer, so the subkey keeps a copy of its name. Without
    // one the subkey is left out, and the deletion of this key then fails.
    std::unique_ptr<char[]> subkeyName = copyKeyName(enumKeyNameBuffer);
    if (subkeyName) {
      tail = collectRegistryKeys(key.get(), UniqueRegistryKey(), 0, std::move(subkeyName), tail);
    }
    return collectRegistryKeys(parentKey, std::move(key), index + 1, std::move(name), tail);
  }

  // No more subkeys: the key itself follows all of them.
  KeyDeletionNode* node = new (std::nothrow) KeyDeletionNode;
  if (!node) return tail;
  node->parentKey = parentKey;
  node->key = std::move(key);
  node->name = std::move(name);
  tail->next.reset(node);
  return node;
}

int deleteRegistryTree(HKEY root, const char* parentPath, const char* name) {
  UniqueRegistryKey parent = openKey(root, parentPath);
  if (!parent) return -1;
  std::unique_ptr<char[]> nameCopy = copyKeyName(name);
  if (!nameCopy) return -1;

  KeyDeletionNode head;
  collectRegistryKeys(parent.get(), UniqueRegistryKey(), 0, std::move(nameCopy), &head);

  // Subkeys were not deleted during the walk, so its enumeration positions stayed valid; now
  // each key goes, deepest first, while its parent's handle is still open.
  bool collected = head.next != nullptr;
  bool everyKeyDeleted = true;
  for (std::unique_ptr<KeyDeletionNode> node = std::move(head.next); node;
       node = std::move(node->next)) {
    node->key.reset();
    if (RegDeleteKeyA(node->parentKey, node->name.get()) != ERROR_SUCCESS) everyKeyDeleted = false;
  }
  return collected && everyKeyDeleted ? 0 : -1;
}

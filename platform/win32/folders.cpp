// The folders held open for a walk on Windows.
//
// Folders below the start are opened one component at a time, each relative
// to the handle of the folder above it, and never through a reparse point;
// their entries are listed and reset through those handles. A folder that a
// user swaps for a junction or link between its parent's listing and its
// own turn therefore never leads the walk out of the tree. Where the system
// follows links on opening all the same (Wine does), the name the system
// gives each handle and the file id the listing gave each entry show that
// what was opened is what was listed.
//
// Held are the start, then the chain of nested folders that ends with the
// one opened last, each with the key its parent's listing gave, so that its
// children and siblings need one step. A folder is opened from its parent
// or grandparent when the keys the walk hands back find one in the chain,
// else from the start; the chain is bounded.
#include <cstring>

#include "platform/win32/internal.h"

namespace win32 {
namespace {

// Whether the handle is on a folder that is no reparse point.
bool IsPlainFolder(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  Count(kCallExamine);
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A listing that still uses the handle takes it over and closes it itself.
void Release(HeldFolder* folder) {
  if (folder->Borrower != nullptr) {
    folder->Borrower->Owned = true;
  } else {
    CloseOpened(folder->Handle);
  }
}

// Opens the component that ends at end of path inside the last held folder
// and holds it with key, once it proved a plain folder right below that one.
bool StepDown(const char* path, size_t begin, size_t end, const DirKey& key) {
  const size_t size = end - begin;
  if (size == 0 || IsDotName(path + begin, size)) return false;
  std::wstring name;
  if (!ToWide(std::string(path + begin, size), &name)) return false;
  const HeldFolder& parent = g_held.back();
  const HANDLE handle =
      OpenInside(parent.Handle, name.data(), name.size(), kFolderAccess, kFolderOptions);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldFolder folder;
  folder.Handle = handle;
  if (!IsPlainFolder(handle) || !FinalPathOf(handle, &folder.Final) ||
      !IsBelow(folder.Final, parent.Final, name.data(), name.size())) {
    CloseOpened(handle);
    return false;
  }
  folder.PathSize = end;
  folder.Key = key;
  if (g_held.size() > kHeldChain) {
    Release(&g_held[1]);
    g_held.erase(g_held.begin() + 1);
  }
  g_held.push_back(std::move(folder));
  return true;
}

// Opens a folder named by the caller, following links as any name the user
// gives: the start of a walk.
bool HoldStart(const char* dir, size_t size) {
  // With its "\": "C:" alone names the drive's current folder, not its root.
  const std::string named = std::string(dir, size) + "\\";
  std::wstring wide;
  if (named.size() <= kAttributePathLimit) {
    if (!ToWide(named, &wide)) return false;
  } else if (!LongForm(named, &wide)) {
    return false;
  }
  // CreateFileW opens a folder only with backup semantics; the folders
  // below, opened by NtCreateFile, need none.
  Count(kCallOpen);
  const HANDLE handle = CreateFileW(wide.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HeldFolder folder;
  folder.Handle = handle;
  FILE_ATTRIBUTE_TAG_INFO tag;
  Count(kCallExamine);
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !FinalPathOf(handle, &folder.Final)) {
    CloseOpened(handle);
    return false;
  }
  folder.PathSize = size;
  g_held.push_back(std::move(folder));
  return true;
}

// Where the last count components of the path size bytes long begin: at
// the "\" before them, or 0 when it has no more.
size_t LastComponents(const char* path, size_t size, int count) {
  size_t at = size;
  for (; count > 0 && at > 0; --count) {
    do {
      --at;
    } while (at > 0 && path[at] != '\\');
  }
  return at;
}

// The held folder that the key names, by the index of the chain past the
// start; 0 when none is. A key without an id is shared by every folder of
// its volume, and so names none.
size_t HeldWith(const DirKey& key) {
  if (key.Id == 0) return 0;
  for (size_t at = g_held.size(); at-- > 1;) {
    if (g_held[at].Key == key) return at;
  }
  return 0;
}

}  // namespace

std::vector<HeldFolder> g_held;

void KeepHeld(size_t count) {
  while (g_held.size() > count) {
    Release(&g_held.back());
    g_held.pop_back();
  }
}

HeldFolder* HoldFolder(const char* dir, size_t size, const QueuedDir* queued) {
  if (size == 0 || size >= std::string::npos / 2 || HasWildcardOrNul(dir, size)) return nullptr;
  if (queued == nullptr) {
    KeepHeld(0);
    return HoldStart(dir, size) ? &g_held[0] : nullptr;
  }
  if (g_held.empty() || size <= g_held[0].PathSize || dir[g_held[0].PathSize] != '\\')
    return nullptr;
  // From the parent or the grandparent held, else from the start.
  size_t at = 0;
  size_t done = g_held[0].PathSize;
  const DirKey* above[] = {&queued->Parent, &queued->Grandparent};
  for (int up = 0; up < 2 && !(*above[up] == DirKey()); ++up) {
    const size_t held = HeldWith(*above[up]);
    if (held > 0) {
      at = held;
      done = LastComponents(dir, size, up + 1);
      break;
    }
  }
  if (done < g_held[0].PathSize) return nullptr;
  KeepHeld(at + 1);
  // The keys of the last three components are the walk's; any before them
  // is held without one.
  const DirKey* keys[] = {&queued->Key, &queued->Parent, &queued->Grandparent};
  size_t left = 0;
  for (size_t i = done; i < size; ++i) left += dir[i] == '\\' ? 1 : 0;
  const DirKey none;
  while (done < size) {
    const size_t begin = done + 1;
    const void* cut = std::memchr(dir + begin, '\\', size - begin);
    const size_t end =
        cut != nullptr ? static_cast<size_t>(static_cast<const char*>(cut) - dir) : size;
    --left;
    if (!StepDown(dir, begin, end, left < 3 ? *keys[left] : none)) return nullptr;
    done = end;
  }
  return &g_held.back();
}

}  // namespace win32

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
// one opened last, so that its children and siblings need one step. The
// chain is bounded; a folder whose nearest held ancestor fell off it is
// reached from the start.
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
// and holds it, once it proved a plain folder right below that one.
bool StepDown(const char* path, size_t begin, size_t end) {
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
  folder.Path.assign(path, end);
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
  folder.Path.assign(dir, size);
  g_held.push_back(std::move(folder));
  return true;
}

}  // namespace

std::vector<HeldFolder> g_held;

void KeepHeld(size_t count) {
  while (g_held.size() > count) {
    Release(&g_held.back());
    g_held.pop_back();
  }
}

// Whether the path size bytes long names folder or a folder below it.
bool IsAtOrBelow(const char* path, size_t size, const std::string& folder) {
  return size >= folder.size() && std::memcmp(path, folder.data(), folder.size()) == 0 &&
         (size == folder.size() || path[folder.size()] == '\\');
}

// The held folder that the core's path names, opened as needed: as a new
// start, or from its nearest held ancestor below the start. Null when it
// cannot be opened or is not what the path names.
HeldFolder* HoldFolder(const char* dir, size_t size, bool start) {
  if (size == 0 || size >= std::string::npos / 2 || HasWildcardOrNul(dir, size)) return nullptr;
  if (start) {
    KeepHeld(0);
    return HoldStart(dir, size) ? &g_held[0] : nullptr;
  }
  if (g_held.empty() || size <= g_held[0].Path.size() || !IsAtOrBelow(dir, size, g_held[0].Path))
    return nullptr;
  size_t at = g_held.size() - 1;
  while (at > 0 && !IsAtOrBelow(dir, size, g_held[at].Path)) --at;
  KeepHeld(at + 1);
  size_t done = g_held[at].Path.size();
  while (done < size) {
    const size_t begin = done + 1;
    const void* cut = std::memchr(dir + begin, '\\', size - begin);
    const size_t end =
        cut != nullptr ? static_cast<size_t>(static_cast<const char*>(cut) - dir) : size;
    if (!StepDown(dir, begin, end)) return nullptr;
    done = end;
  }
  return &g_held.back();
}

}  // namespace win32

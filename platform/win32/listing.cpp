// Listing folders on Windows: through the handles of the held folders, one
// call for a buffer of records that carry each entry's file id.
#include <cstring>

#include "platform/win32/internal.h"

namespace win32 {
namespace {

Listing* g_spareListing = nullptr;

// Fills the buffer with the next records; the first call of a listing
// starts at its beginning. The records carry each entry's file id, by which
// a reset proves that it opened the entry listed.
bool Fetch(Listing* listing, bool first) {
  listing->Next = 0;
  listing->LastName = nullptr;
  listing->Pending = false;
  Count(kCallList);
  if (!GetFileInformationByHandleEx(
          listing->Handle, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
          listing->Buffer, sizeof listing->Buffer)) {
    return false;
  }
  listing->Pending = true;
  return true;
}

// Gives the record at Next, converted as a listing's names always are.
void Give(Listing* listing, FindEntry* entry) {
  const unsigned char* record = listing->Buffer + listing->Next;
  DWORD next = 0;
  DWORD attributes = 0;
  DWORD nameBytes = 0;
  std::memcpy(&next, record, sizeof next);
  std::memcpy(&attributes, record + offsetof(FILE_ID_BOTH_DIR_INFO, FileAttributes),
              sizeof attributes);
  std::memcpy(&nameBytes, record + offsetof(FILE_ID_BOTH_DIR_INFO, FileNameLength),
              sizeof nameBytes);
  std::memcpy(&listing->LastId, record + offsetof(FILE_ID_BOTH_DIR_INFO, FileId),
              sizeof listing->LastId);
  const wchar_t* name =
      reinterpret_cast<const wchar_t*>(record + offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
  const size_t length = nameBytes / sizeof(wchar_t);
  entry->Attributes = attributes;
  listing->LastAttributes = attributes;
  ToAnsi(name, length, &entry->Name);
  // The walk hands the id and the listed folder's volume back with the
  // folder's listing, whose folder must be the very one listed here: a
  // system that follows a link on opening (Wine does, and names the handle
  // by looking the path up once more) may otherwise open a link's target
  // under a name that the swap back made right again.
  entry->Key.Id = static_cast<uint64_t>(listing->LastId.QuadPart);
  entry->Key.Volume = listing->Volume;
  listing->LastName = name;
  listing->LastNameLength = length;
  listing->LastAnsi = entry->Name;
  if (next == 0 || listing->Next + next >= sizeof listing->Buffer) {
    listing->Pending = false;
  } else {
    listing->Next += next;
  }
}

}  // namespace
}  // namespace win32

// ------------------------------------------------------------ the services

using namespace win32;

// A listing given no key opens its folder as the start: a walk has nothing
// more to begin.
void BeginWalk(const std::string&, bool) {}

void EndWalk() { KeepHeld(0); }

Listing* OpenListing(const std::string& pattern, const QueuedDir* queued, FindEntry* first) {
  // Every name matches, as the core asks; the folder part holds no
  // wildcard, so a folder whose name the code page lacks (shown with a
  // "?") is refused here.
  const size_t cut = ListedDirectorySize(pattern);
  if (cut == std::string::npos || cut == 0) return nullptr;
  HeldFolder* folder = HoldFolder(pattern.data(), cut, queued);
  if (folder == nullptr) return nullptr;
  // Its volume is that of every entry it lists; and a folder below the
  // start is the one with the id and volume its parent's listing gave.
  FileKey key;
  if (!FileKeyOf(folder->Handle, &key) ||
      (queued != nullptr && !IsListedFile(key, queued->Key.Volume, queued->Key.Id))) {
    KeepHeld(g_held.size() - 1);
    return nullptr;
  }
  Listing* listing = TakeSpare(&g_spareListing);
  if (folder->Borrower == nullptr) {
    listing->Handle = folder->Handle;
    listing->Owned = false;
    folder->Borrower = listing;
  } else {
    // The same folder listed twice at once: a handle of its own keeps the
    // two listings' places apart.
    listing->Handle = OpenInside(folder->Handle, L"", 0, kFolderAccess, kFolderOptions);
    listing->Owned = true;
  }
  listing->Final = folder->Final;
  listing->Volume = key.Volume;
  if (listing->Handle == INVALID_HANDLE_VALUE || !Fetch(listing, true)) {
    CloseListing(listing);
    return nullptr;
  }
  Give(listing, first);
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  if (!listing->Pending && !Fetch(listing, false)) return false;
  Give(listing, entry);
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (listing->Owned) {
    if (listing->Handle != INVALID_HANDLE_VALUE) CloseOpened(listing->Handle);
  } else {
    for (HeldFolder& folder : g_held) {
      if (folder.Borrower == listing) folder.Borrower = nullptr;
    }
  }
  listing->Handle = INVALID_HANDLE_VALUE;
  listing->LastName = nullptr;
  KeepSpare(&g_spareListing, listing);
}

// Listing folders on Windows: through the handles of the held folders, one
// call for a buffer of records that carry each entry's file id.
#include <cstring>

#include "platform/win32/internal.h"

namespace win32 {

// The folders the listings gave that a walk lists later, chosen by the
// walk's own test, WalkEnters, in the order the listings gave them, which
// is the order the walk lists them in (platform.h): each by the file id its
// record gave, its parent's volume and a hash of its name. The next one
// listed below the start must be the very folder its parent's listing saw:
// a system that follows a link on opening (Wine does, and names the handle
// by looking the path up once more) may otherwise open a link's target
// under a name that the swap back made right again.
std::deque<Waiting> g_waiting;

namespace {

Listing* g_spareListing = nullptr;

uint64_t NameHash(const char* name, size_t size) {
  uint64_t hash = 14695981039346656037ULL;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
  }
  return hash;
}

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
  if (WalkEnters(*entry)) {
    g_waiting.push_back({listing->Volume, static_cast<ULONGLONG>(listing->LastId.QuadPart),
                         NameHash(entry->Name.data(), entry->Name.size())});
  }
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

// The first listing, and any listing of a folder not below the current
// start, opens its folder as the start: a walk has nothing more to begin.
void BeginWalk(const std::string&) {}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  // A folder below the start is the next one its parent's listing gave, and
  // takes that record first of all, whether it is then listed or refused:
  // a record left behind would put every later folder out of step.
  const size_t slash = pattern.rfind('\\');
  const bool below = slash != std::string::npos && !g_held.empty() &&
                     slash > g_held[0].Path.size() &&
                     IsAtOrBelow(pattern.data(), slash, g_held[0].Path);
  Waiting waiting = {0, 0, 0};
  if (below) {
    if (g_waiting.empty()) return nullptr;
    waiting = g_waiting.front();
    g_waiting.pop_front();
  }
  // Every name matches, as the core asks; the folder part holds no
  // wildcard, so a folder whose name the code page lacks (shown with a
  // "?") is refused here.
  const size_t cut = ListedDirectorySize(pattern);
  if (cut == std::string::npos || cut == 0) return nullptr;
  // One that is not the next by name (the walk asks for folders in another
  // order than the listings gave them) is refused unopened, as a swapped
  // folder is: nothing would show that what is opened is what was listed.
  if (below) {
    const size_t nameAt = pattern.rfind('\\', cut - 1) + 1;
    if (waiting.NameHash != NameHash(pattern.data() + nameAt, cut - nameAt)) return nullptr;
  }
  HeldFolder* folder = HoldFolder(pattern.data(), cut);
  if (folder == nullptr) return nullptr;
  // Its volume is that of every entry it lists; and a folder below the
  // start is the one with the id and volume its parent's listing gave.
  FileKey key;
  if (!FileKeyOf(folder->Handle, &key) ||
      (below && !IsListedFile(key, waiting.Volume, waiting.Id))) {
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
  listing->Prefix.assign(pattern, 0, cut + 1);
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

// Reading and resetting attributes on Windows. A path's attributes are read
// by the path; an entry is reset through a handle opened inside its held
// folder, once the handle proved to be on the entry the path names (and, for
// the entry listed last, on the file id its listing gave, which must open
// by itself too).
#include <cstring>

#include "platform/win32/internal.h"

using namespace win32;

bool ReadAttributes(const std::string& path, uint32_t* attributes) {
  if (!Usable(path)) return false;
  std::wstring form;
  const bool plain = path.size() <= kAttributePathLimit;
  if (!plain && !LongForm(path, &form)) return false;
  const UINT mode = QuietBegin();
  Count(kCallReadAttributes);
  const DWORD word = plain ? GetFileAttributesA(path.c_str()) : GetFileAttributesW(form.c_str());
  if (!QuietEnd(mode, word != INVALID_FILE_ATTRIBUTES)) return false;
  *attributes = word;
  return true;
}

namespace {

// Whether the file id that a listing of the folder gave opens, by itself, on
// a file of that id. Wine lists a link to a file as its target, id and all,
// with no reparse bit, follows it on every open by name, and names the
// handle by a second look-up that a swap back can fool; but it looks an id
// up among the folder's own entries, links not followed, so the target of a
// link that stood under the name when it was listed is not found. On
// Windows the listed entry itself opens. A file system that opens nothing by
// id leaves the name's checks to decide.
bool OpensById(HANDLE folder, LONGLONG id, ACCESS_MASK access) {
  bool unsupported = false;
  const HANDLE handle = OpenById(folder, id, access, &unsupported);
  if (handle == INVALID_HANDLE_VALUE) return unsupported;
  LARGE_INTEGER opened;
  const bool same = FileIdOf(handle, &opened) && opened.QuadPart == id;
  CloseOpened(handle);
  return same;
}

}  // namespace

bool ResetAttributes(const std::string& path) {
  if (!Usable(path)) return false;
  const size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return false;
  const char* nameText = path.c_str() + cut + 1;
  const size_t nameSize = path.size() - cut - 1;
  if (nameSize == 0 || IsDotName(nameText, nameSize)) return false;
  // The entry is opened inside its listed folder, through the listing's
  // handle when it is the folder being listed.
  HANDLE folder = INVALID_HANDLE_VALUE;
  const std::wstring* folderFinal = nullptr;
  Listing* listing = g_current;
  const bool listed = listing != nullptr && cut + 1 == listing->Prefix.size() &&
                      std::memcmp(path.data(), listing->Prefix.data(), cut + 1) == 0;
  if (listed) {
    folder = listing->Handle;
    folderFinal = &listing->Final;
  } else {
    HeldFolder* held = HoldFolder(path.data(), cut);
    if (held == nullptr) return false;
    folder = held->Handle;
    folderFinal = &held->Final;
  }
  // The entry given last is named as the listing spelt it, with no
  // conversion back, and must be the very file the listing saw.
  std::wstring converted;
  const wchar_t* name = nullptr;
  size_t length = 0;
  const bool last = listed && listing->LastName != nullptr &&
                    listing->LastAnsi.size() == nameSize &&
                    std::memcmp(listing->LastAnsi.data(), nameText, nameSize) == 0;
  if (last) {
    name = listing->LastName;
    length = listing->LastNameLength;
  } else {
    if (!ToWide(std::string(nameText, nameSize), &converted)) return false;
    name = converted.data();
    length = converted.size();
  }
  // Write-attributes access alone conflicts with no other opening, so an
  // entry that is open elsewhere can still be reset.
  // A link listed as one must still be one (its kind is read with the
  // attributes, which no other opening conflicts with either).
  const bool link = last && (listing->LastAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const ACCESS_MASK access = FILE_WRITE_ATTRIBUTES | (link ? FILE_READ_ATTRIBUTES : 0);
  const HANDLE entry = OpenInside(folder, name, length, access, 0);
  if (entry == INVALID_HANDLE_VALUE) return false;
  std::wstring final;
  bool done = FinalPathOf(entry, &final) && IsBelow(final, *folderFinal, name, length);
  if (done && last) {
    // What stood under the name when it was listed, swapped for nothing
    // since: a system that follows a link on opening (Wine does) may have
    // opened its target and named the handle after the entry swapped back.
    // A file system that keeps no ids gives 0, and the name must do. An
    // entry listed as no link must open by that id as well: where the
    // listing saw the target of a link, the ids agree.
    LARGE_INTEGER id;
    if (listing->LastId.QuadPart != 0) {
      done = FileIdOf(entry, &id) && id.QuadPart == listing->LastId.QuadPart;
    }
    if (done && link) {
      FILE_ATTRIBUTE_TAG_INFO tag;
      Count(kCallExamine);
      done = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
             (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    } else if (done && listing->LastId.QuadPart != 0) {
      done = OpensById(folder, listing->LastId.QuadPart, access);
    }
  }
  if (done) {
    // Here 0 means "leave as it is": no attributes at all is
    // FILE_ATTRIBUTE_NORMAL, and the times stay 0, unchanged.
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    Count(kCallResetAttributes);
    done = SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
  }
  CloseOpened(entry);
  return done;
}

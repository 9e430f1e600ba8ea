// Reading and resetting attributes on Windows. A path's attributes are read
// by the path; the entry a listing gave last is reset through a handle
// opened inside the listing's folder, once the handle proved to be on that
// entry: under its name, and with the file id the listing gave, on the
// listed folder's volume.
#include <cstring>

#include "platform/win32/internal.h"

using namespace win32;

bool ReadAttributes(const std::string& path, uint32_t* attributes) {
  if (!IsPlainPath(path)) return false;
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

bool ResetAttributes(Listing* listing) {
  // The entry given last, named as the listing spelt it, with no conversion
  // back. A name that reaches the core holding a wildcard (a character
  // without an ANSI form shown as "?") is refused, as every path holding
  // one is; "." and ".." are the folder itself and its parent.
  const std::string& shown = listing->LastAnsi;
  if (listing->LastName == nullptr || shown.empty() ||
      HasWildcardOrNul(shown.data(), shown.size()) || IsDotName(shown.data(), shown.size())) {
    return false;
  }
  const HANDLE folder = listing->Handle;
  const wchar_t* name = listing->LastName;
  const size_t length = listing->LastNameLength;
  // Attribute access, to read and to write, conflicts with no other
  // opening, so an entry that is open elsewhere can still be reset. Reading
  // is what the older call for the file id needs (and a link listed as one
  // must still be one, its kind read with the attributes).
  const bool link = (listing->LastAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE entry =
      OpenInside(folder, name, length, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0);
  if (entry == INVALID_HANDLE_VALUE) return false;
  std::wstring final;
  bool done = FinalPathOf(entry, &final) && IsBelow(final, listing->Final, name, length);
  // What stood under the name when it was listed, swapped for nothing
  // since: a system that follows a link on opening (Wine does) may have
  // opened its target and named the handle after the entry swapped back.
  // The file id and its volume tell the target from the entry listed, but
  // for two volumes that the system gives one serial (Wine gives 0 to most).
  FileKey key;
  if (done) {
    done = FileKeyOf(entry, &key) &&
           IsListedFile(key, listing->Volume, static_cast<ULONGLONG>(listing->LastId.QuadPart));
  }
  if (done && link) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    Count(kCallExamine);
    done = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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

// What the files of the Windows platform share, and what its platform test
// reaches past platform.h to check: the output block, the text conversions,
// the handles held for the walk and the listing record. The call counts
// have a header of their own.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "platform/win32/calls.h"

static_assert(kAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(kAttributeHidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(kAttributeSystem == FILE_ATTRIBUTE_SYSTEM);
static_assert(kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kAttributeArchive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);

namespace win32 {

// The plain calls take a path of at most this many characters; longer ones
// go through the "\\?\" form.
inline constexpr size_t kAttributePathLimit = 255;
inline constexpr UINT kQuietErrors = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// -------------------------------------------------------------- output.cpp

// The block of lines held for a file or pipe, and its rules, are
// outblock.h's, shared with Linux.
extern HANDLE g_stdout;  // set by PlatformStart
// The console control handler: writes out the block before the process
// ends with its console, its user's session or the system.
BOOL WINAPI OnConsoleControl(DWORD event);

// --------------------------------------------------------------- names.cpp

// Whether every character of the text is ASCII, the same in every code page.
bool IsAscii(const char* text, size_t size);
bool IsAscii(const wchar_t* text, size_t size);
// Whether the ANSI code page is UTF-8; asked of the system once.
bool AnsiIsUtf8();
// The ANSI text as UTF-16; false for a byte sequence the code page lacks.
bool ToWide(const std::string& text, std::wstring* wide);
// The ANSI text of length UTF-16 units into *ansi, whose storage is reused;
// each character without an exact ANSI form becomes "?".
void ToAnsi(const wchar_t* text, size_t length, std::string* ansi);
std::string ToAnsi(const wchar_t* text);
// The "\\?\" form of a path's full path; false where it cannot be built.
bool LongForm(const std::string& path, std::wstring* form);

// ------------------------------------------------------------- process.cpp

// A call between these two runs under the quiet error mode; QuietEnd is
// true when it succeeded and left no last error behind.
UINT QuietBegin();
bool QuietEnd(UINT mode, bool succeeded);
// The argument text of a command line: what follows the tool's name and
// the blanks after it.
std::string ArgumentsOf(const std::string& line);

// ---------------------------------------------------------------- open.cpp

using NtCreateFileCall = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                      LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
extern NtCreateFileCall g_ntCreateFile;  // null until looked up, or when missing
// Looks the ntdll calls up, once per process.
void LookUpNtCalls();

inline constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;

// What tells one file from every other: its volume's serial number and its
// file id, unique only within that volume. The id has 128 bits on the
// systems that give that many; a listing's records give the low 64.
struct FileKey {
  ULONGLONG Volume = 0;
  ULONGLONG Id = 0;
  ULONGLONG IdHigh = 0;
};
// Whether FILE_ID_INFO is asked for: 0 not yet known, 1 yes, -1 the system
// lacks it.
extern int g_fileIdInfo;
// The key of what a handle is on.
bool FileKeyOf(HANDLE handle, FileKey* key);
// Whether a key is that of the entry a listing gave with this file id, on
// the listed folder's volume. A file system that keeps no ids gives 0, and
// the volume and the name must do.
inline bool IsListedFile(const FileKey& key, ULONGLONG volume, ULONGLONG listedId) {
  return key.Volume == volume && (listedId == 0 || (key.Id == listedId && key.IdHigh == 0));
}
// Opens one name inside an open folder, never following a reparse point;
// the empty name opens the folder itself anew. INVALID_HANDLE_VALUE on
// failure.
HANDLE OpenInside(HANDLE folder, const wchar_t* name, size_t length, ACCESS_MASK access,
                  ULONG options);
void CloseOpened(HANDLE handle);
// The name the system gives what the handle is on, without a trailing "\".
bool FinalPathOf(HANDLE handle, std::wstring* path);
// Whether a final path is the folder's final path and the name below it.
bool IsBelow(const std::wstring& final, const std::wstring& folder, const wchar_t* name,
             size_t length);

// ------------------------------------------------------------- folders.cpp

// A folder held open for the walk.
struct HeldFolder {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  size_t PathSize = 0;  // of its path as the core spells it
  // What its parent's listing gave it, for its children to be opened from
  // it; the zero key where that is not known.
  DirKey Key;
  std::wstring Final;           // checked
  Listing* Borrower = nullptr;  // an open listing of it, which uses Handle
};
// The start, then at most this many nested folders below it.
inline constexpr size_t kHeldChain = 32;
extern std::vector<HeldFolder> g_held;
// Lets go of all held folders but the first count.
void KeepHeld(size_t count);
// The held folder that the core's path names, opened as needed: as a new
// start when queued is null, else below the start held, from its parent or
// grandparent where the keys the walk gave find one held. Null when it
// cannot be opened or is not a plain folder where the path names it.
HeldFolder* HoldFolder(const char* dir, size_t size, const QueuedDir* queued);

// ------------------------------------------------------------- listing.cpp

// Room for the records of one listing call: a folder of a few hundred
// entries comes in one call, and one more says it is done.
inline constexpr size_t kListingBuffer = 64 * 1024;

}  // namespace win32

// An open listing: the handle it reads, its buffer of records, and the entry
// it gave last.
struct Listing {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Owned = false;    // closed with the listing; otherwise held for the walk
  std::wstring Final;    // the folder's final path, checked when it was opened
  ULONGLONG Volume = 0;  // the serial of the folder's volume, and its entries'
  size_t Next = 0;       // the next record in Buffer
  bool Pending = false;
  // The entry given last, while its record is still in Buffer.
  const wchar_t* LastName = nullptr;
  size_t LastNameLength = 0;
  std::string LastAnsi;
  LARGE_INTEGER LastId;  // the file id the record gave
  DWORD LastAttributes = 0;
  alignas(8) unsigned char Buffer[win32::kListingBuffer];
};

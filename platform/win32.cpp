// The platform services on Windows.
//
// The core speaks the system's ANSI code page. Texts coming from the system
// (the command line, the current directory, the names in a listing) are
// taken in UTF-16 and converted here without "best fit": the ANSI calls map
// a character with no ANSI form to a look-alike, so a name holding a
// full-width backslash and periods would reach the core as "\..\" and lead
// the walk to another path. Here such a character becomes "?", which every
// service refuses without a call.
//
// Paths the system cannot take in their plain form (longer than the classic
// limit) are handed to the wide calls as the "\\?\" form of their full path,
// built by the system's own normalisation, so they name what the plain path
// would have named.
//
// Folders below the start are opened one component at a time, each relative
// to the handle of the folder above it, and never through a reparse point;
// their entries are listed and reset through those handles. A folder that a
// user swaps for a junction or link between its parent's listing and its
// own turn therefore never leads the walk out of the tree. Where the system
// follows links on opening all the same (Wine does), the name the system
// gives each handle and the file id the listing gave each entry show that
// what was opened is what was listed.
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/platform.h"

static_assert(kAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(kAttributeHidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(kAttributeSystem == FILE_ATTRIBUTE_SYSTEM);
static_assert(kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kAttributeArchive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);

namespace {
// Room for the records of one listing call: a folder of a few hundred
// entries comes in one call, and one more says it is done.
constexpr size_t kListingBuffer = 64 * 1024;
}  // namespace

struct Listing {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Owned = false;  // closed with the listing; otherwise held for the walk
  std::string Prefix;  // the folder and "\", as the core spells it
  std::wstring Final;  // the folder's final path, checked when it was opened
  size_t Next = 0;     // the next record in Buffer
  bool Pending = false;
  // The entry given last, while its record is still in Buffer.
  const wchar_t* LastName = nullptr;
  size_t LastNameLength = 0;
  std::string LastAnsi;
  LARGE_INTEGER LastId;  // the file id the record gave
  DWORD LastAttributes = 0;
  alignas(8) unsigned char Buffer[kListingBuffer];
};

namespace {

// Calls into the system by kind, so that the tests can hold the walk to a
// budget of calls per entry. Every call that the walk's services make is
// counted here, down to the last-error reads and the text conversions.
enum CallKind {
  kCallOpen,       // CreateFileW for the start, NtCreateFile below it
  kCallClose,      // CloseHandle
  kCallExamine,    // GetFileInformationByHandleEx for a folder's kind
  kCallFinalPath,  // NtQueryObject for the name of what a handle is on
  kCallCompare,    // CompareStringOrdinal, when a final path differs in bytes
  kCallList,       // GetFileInformationByHandleEx for a folder's records
  kCallFileId,     // NtQueryInformationFile for the file id of a handle
  kCallLookup,     // the look-up of the ntdll calls, once per process
  kCallReadAttributes,
  kCallResetAttributes,
  kCallFullPath,
  kCallErrorMode,
  kCallLastError,
  kCallConvert,
  kCallWrite,
  kCallClock,
  kCallTitle,
  kCallTick,  // the cheap clock that tells how long output lines waited
  kCallKinds
};
long g_calls[kCallKinds] = {};

void Count(CallKind kind) { ++g_calls[kind]; }

// The plain calls take a path of at most this many characters; longer ones
// go through the "\\?\" form.
constexpr size_t kAttributePathLimit = 255;
constexpr size_t kListingPatternLimit = MAX_PATH - 1;
constexpr UINT kQuietErrors = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// ------------------------------------------------------------------ output

HANDLE g_stdout = INVALID_HANDLE_VALUE;
bool g_stdoutIsConsole = false;

// A console gets one write per line, as it comes; a file or pipe gets
// blocks, since a walk writes a line per directory.
constexpr size_t kOutputBlock = 16 * 1024;
char g_output[kOutputBlock];
size_t g_outputUsed = 0;
// When the oldest line in the block was put there, by GetTickCount.
DWORD g_pendingSince = 0;
// The console control handler runs on a thread of its own; it and the
// walk's output take turns through this lock.
SRWLOCK g_outputLock = SRWLOCK_INIT;

// One WriteFile, judged by its result, the bytes that went out and the last
// error, under the quiet error mode.
bool WriteBytes(const char* data, size_t size) {
  if (size == 0) return true;
  if (size > MAXDWORD) return false;
  Count(kCallErrorMode);
  const UINT mode = SetErrorMode(kQuietErrors);
  Count(kCallLastError);
  SetLastError(0);
  DWORD written = 0;
  Count(kCallWrite);
  const BOOL ok = WriteFile(g_stdout, data, static_cast<DWORD>(size), &written, nullptr);
  Count(kCallLastError);
  const DWORD error = GetLastError();
  Count(kCallErrorMode);
  SetErrorMode(mode);
  return ok && error == 0 && written == size;
}

bool FlushOutput() {
  const size_t size = g_outputUsed;
  // The block is dropped even when the write fails, so a failure is reported
  // once and never again by a later line.
  g_outputUsed = 0;
  return WriteBytes(g_output, size);
}

// ------------------------------------------------------------------- texts

// Every ANSI code page Windows offers keeps the 128 ASCII characters as they
// are, so a text made of them alone is converted here without a call: a
// walk converts one name per entry and one pattern per directory, and most
// of them are plain ASCII.
bool IsAscii(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool IsAscii(const wchar_t* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] >= 0x80) return false;
  }
  return true;
}

bool ToWide(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  if (IsAscii(text.data(), text.size())) {
    wide->assign(text.begin(), text.end());
    return true;
  }
  const int size = static_cast<int>(text.size());
  // No code page gives more UTF-16 units than it has bytes, so one call
  // into room of that size does, without a call to ask for the size first.
  // Invalid byte sequences fail instead of turning into a stand-in
  // character, which would name another path.
  wide->resize(text.size());
  Count(kCallConvert);
  const int done =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(), size);
  if (done <= 0) {
    wide->clear();
    return false;
  }
  wide->resize(static_cast<size_t>(done));
  return true;
}

// The code page cannot change while the process runs; it is asked once.
bool AnsiIsUtf8() {
  static const bool utf8 = [] {
    Count(kCallConvert);
    return GetACP() == CP_UTF8;
  }();
  return utf8;
}

// Converts one piece of UTF-16; false when some character of it has no exact
// ANSI form.
bool ToAnsiExact(const wchar_t* text, int size, std::string* ansi) {
  const bool utf8 = AnsiIsUtf8();
  // UTF-8 has a form for every character but lone surrogates, which the
  // strict flag turns into a failure; other code pages report a character
  // they cannot take back exactly.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossyOut = utf8 ? nullptr : &lossy;
  const char* stand = utf8 ? nullptr : "?";
  // A name of a listing fits this buffer at any code page's widest, three
  // bytes per UTF-16 unit, so it takes one call rather than a sizing call
  // and a converting one.
  char buffer[3 * MAX_PATH];
  if (static_cast<size_t>(size) <= sizeof buffer / 3) {
    Count(kCallConvert);
    const int done = WideCharToMultiByte(CP_ACP, flags, text, size, buffer,
                                         static_cast<int>(sizeof buffer), stand, lossyOut);
    if (done <= 0 || lossy) return false;
    ansi->assign(buffer, static_cast<size_t>(done));
    return true;
  }
  Count(kCallConvert);
  const int needed = WideCharToMultiByte(CP_ACP, flags, text, size, nullptr, 0, stand, lossyOut);
  if (needed <= 0 || lossy) return false;
  ansi->resize(static_cast<size_t>(needed));
  Count(kCallConvert);
  const int done =
      WideCharToMultiByte(CP_ACP, flags, text, size, ansi->data(), needed, stand, lossyOut);
  return done == needed && !lossy;
}

// The ANSI text of length UTF-16 units into *ansi, whose storage is reused;
// each character without an exact ANSI form becomes "?".
void ToAnsi(const wchar_t* text, size_t length, std::string* ansi) {
  ansi->clear();
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return;
  if (IsAscii(text, length)) {
    ansi->resize(length);
    for (size_t i = 0; i < length; ++i) (*ansi)[i] = static_cast<char>(text[i]);
    return;
  }
  if (ToAnsiExact(text, static_cast<int>(length), ansi)) return;
  ansi->clear();
  std::string piece;
  for (size_t i = 0; i < length; ++i) {
    int units = 1;
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < length && IS_LOW_SURROGATE(text[i + 1])) units = 2;
    if (ToAnsiExact(text + i, units, &piece)) {
      *ansi += piece;
    } else {
      *ansi += '?';
    }
    i += static_cast<size_t>(units - 1);
  }
}

std::string ToAnsi(const wchar_t* text) {
  std::string ansi;
  ToAnsi(text, wcslen(text), &ansi);
  return ansi;
}

// A path the services may hand to the system: not empty, no wildcard, and
// no NUL that would cut it short and name another path.
bool Usable(const std::string& path) {
  return !path.empty() && path.find_first_of(std::string("*?\0", 3)) == std::string::npos;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The "\\?\" form of a path's full path: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a UNC path. The full path comes from the
// system, so "." and ".." and "/" are resolved exactly as for the plain
// call. False for anything else (a device name resolves to "\\.\..."), so
// that no call is made on a path it cannot vouch for.
bool LongForm(const std::string& path, std::wstring* form) {
  std::wstring wide;
  if (!ToWide(path, &wide)) return false;
  // Room for the current directory that a relative path is joined to.
  std::wstring full(wide.size() + 2 * MAX_PATH, L'\0');
  DWORD length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (full.size() > MAXDWORD) return false;
    Count(kCallFullPath);
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return false;
    if (length < full.size()) break;
    full.resize(length);
  }
  if (length >= full.size()) return false;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\")) {
    *form = full;
  } else if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\??\\")) {
    return false;
  } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    *form = L"\\\\?\\" + full;
  } else if (StartsWith(full, L"\\\\") && full.size() > 2) {
    *form = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    return false;
  }
  return true;
}

// ------------------------------------------------------------- attributes

// A call between these two runs under the quiet error mode, and fails when
// it says so or when it leaves a last error behind.
UINT QuietBegin() {
  Count(kCallErrorMode);
  const UINT mode = SetErrorMode(kQuietErrors);
  Count(kCallLastError);
  SetLastError(0);
  return mode;
}

bool QuietEnd(UINT mode, bool succeeded) {
  Count(kCallLastError);
  const DWORD error = GetLastError();
  Count(kCallErrorMode);
  SetErrorMode(mode);
  return succeeded && error == 0;
}

// ---------------------------------------------------------------- folders

// NtCreateFile opens a name relative to a folder's handle, and NtQueryObject
// names what a handle was opened on. They are looked up in ntdll rather than
// imported, so the exe keeps to the three system imports; without them
// nothing below the start is listed or reset, and no path stands in.
using NtCreateFileCall = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                      LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using NtQueryObjectCall = LONG(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
using NtQueryFileCall = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG,
                                     FILE_INFORMATION_CLASS);
NtCreateFileCall g_ntCreateFile = nullptr;
NtQueryObjectCall g_ntQueryObject = nullptr;
NtQueryFileCall g_ntQueryFile = nullptr;
bool g_ntLookedUp = false;

void LookUpNtCalls() {
  if (g_ntLookedUp) return;
  g_ntLookedUp = true;
  Count(kCallLookup);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return;
  // Through the one function type that converts to any other.
  Count(kCallLookup);
  g_ntCreateFile = reinterpret_cast<NtCreateFileCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
  Count(kCallLookup);
  g_ntQueryObject = reinterpret_cast<NtQueryObjectCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryObject")));
  Count(kCallLookup);
  g_ntQueryFile = reinterpret_cast<NtQueryFileCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryInformationFile")));
}

// The file id of what a handle is on, as a listing's records give it.
bool FileIdOf(HANDLE handle, LARGE_INTEGER* id) {
  LookUpNtCalls();
  if (g_ntQueryFile == nullptr) return false;
  IO_STATUS_BLOCK status;
  // FILE_INTERNAL_INFORMATION, class 6: the id alone.
  LARGE_INTEGER internal;
  Count(kCallFileId);
  if (g_ntQueryFile(handle, &status, &internal, sizeof internal,
                    static_cast<FILE_INFORMATION_CLASS>(6)) < 0) {
    return false;
  }
  *id = internal;
  return true;
}

NtCreateFileCall NtCreateFileEntry() {
  LookUpNtCalls();
  return g_ntCreateFile;
}

NtQueryObjectCall NtQueryObjectEntry() {
  LookUpNtCalls();
  return g_ntQueryObject;
}

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;

// Opens one name inside an open folder: a reparse point is opened as itself,
// never followed. The empty name opens the folder itself anew.
HANDLE OpenInside(HANDLE folder, const wchar_t* name, size_t length, ACCESS_MASK access,
                  ULONG options) {
  const NtCreateFileCall create = NtCreateFileEntry();
  if (create == nullptr || length > 32767) return INVALID_HANDLE_VALUE;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = text.MaximumLength = static_cast<USHORT>(length * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE handle = nullptr;
  Count(kCallOpen);
  const LONG result =
      create(&handle, access, &attributes, &status, nullptr, 0, kShareAll, FILE_OPEN,
             options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  return result >= 0 && handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

void CloseOpened(HANDLE handle) {
  Count(kCallClose);
  CloseHandle(handle);
}

// Whether the handle is on a folder that is no reparse point.
bool IsPlainFolder(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  Count(kCallExamine);
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The handle's final path: the name the system gives the file it opened,
// after every link and junction on the way, in its own spelling of the
// volume, without a trailing "\". Asked of NtQueryObject, which
// GetFinalPathNameByHandleW builds on, since Wine's GetFinalPathNameByHandleW
// refuses a path longer than MAX_PATH.
alignas(8) unsigned char g_nameBuffer[sizeof(UNICODE_STRING) + 65536];

bool FinalPathOf(HANDLE handle, std::wstring* path) {
  const NtQueryObjectCall query = NtQueryObjectEntry();
  if (query == nullptr) return false;
  ULONG size = 0;
  Count(kCallFinalPath);
  if (query(handle, ObjectNameInformation, g_nameBuffer, sizeof g_nameBuffer, &size) < 0) {
    return false;
  }
  UNICODE_STRING name;
  std::memcpy(&name, g_nameBuffer, sizeof name);
  if (name.Buffer == nullptr || name.Length == 0) return false;
  path->assign(name.Buffer, name.Length / sizeof(wchar_t));
  if (path->back() == L'\\') path->pop_back();
  return true;
}

// Whether a final path is the folder's final path and the name below it:
// what a swap for a junction or link changes, where the system follows the
// link on opening (Wine does, for a Unix symbolic link). Compared
// case-insensitively as the file system compares names.
std::wstring g_expected;

bool IsBelow(const std::wstring& final, const std::wstring& folder, const wchar_t* name,
             size_t length) {
  g_expected.assign(folder).append(1, L'\\').append(name, length);
  if (final == g_expected) return true;
  if (final.size() > INT_MAX || g_expected.size() > INT_MAX) return false;
  Count(kCallCompare);
  return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), g_expected.data(),
                              static_cast<int>(g_expected.size()), TRUE) == CSTR_EQUAL;
}

// Folders held open for the walk: the start, then the chain of nested
// folders that ends with the one opened last, so that its children and
// siblings need one step. The chain is bounded; a folder whose nearest held
// ancestor fell off it is reached from the start.
struct HeldFolder {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  std::string Path;             // as the core spells it
  std::wstring Final;           // checked
  Listing* Borrower = nullptr;  // an open listing of it, which uses Handle
};
constexpr size_t kHeldChain = 32;
std::vector<HeldFolder> g_held;

// The folders the listings gave that a walk lists later, in the order the
// listings gave them, which is the order the walk lists them in: each by
// the file id its record gave and a hash of its name. The next one listed
// below the start must be the very folder its parent's listing saw: a
// system that follows a link on opening (Wine does, and names the handle
// by looking the path up once more) may otherwise open a link's target
// under a name that the swap back made right again.
struct Waiting {
  LONGLONG Id;
  uint64_t NameHash;
};
std::deque<Waiting> g_waiting;

uint64_t NameHash(const char* name, size_t size) {
  uint64_t hash = 14695981039346656037ULL;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
  }
  return hash;
}

// A listing that still uses the handle takes it over and closes it itself.
void Release(HeldFolder* folder) {
  if (folder->Borrower != nullptr) {
    folder->Borrower->Owned = true;
  } else {
    CloseOpened(folder->Handle);
  }
}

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

bool IsDotName(const char* name, size_t size) {
  return name[0] == '.' && (size == 1 || (size == 2 && name[1] == '.'));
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

// The held folder that the core's path names, opened as needed: from its
// nearest held ancestor when it lies below the start, else as a new start.
// Null when it cannot be opened or is not what the path names.
HeldFolder* HoldFolder(const char* dir, size_t size) {
  if (size == 0 || size >= std::string::npos / 2 || std::memchr(dir, '*', size) != nullptr ||
      std::memchr(dir, '?', size) != nullptr || std::memchr(dir, '\0', size) != nullptr) {
    return nullptr;
  }
  if (g_held.empty() || !IsAtOrBelow(dir, size, g_held[0].Path)) {
    KeepHeld(0);
    g_waiting.clear();
    return HoldStart(dir, size) ? &g_held[0] : nullptr;
  }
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

// ---------------------------------------------------------------- listing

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
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !entry->Name.empty() &&
      !IsDotName(entry->Name.data(), entry->Name.size())) {
    g_waiting.push_back(
        {listing->LastId.QuadPart, NameHash(entry->Name.data(), entry->Name.size())});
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

// The listing the core has open; a reset of one of its entries goes through
// its handle.
Listing* g_current = nullptr;
// A closed listing kept, buffer and all, for the next one.
Listing* g_spareListing = nullptr;

void AppendTwoDigits(std::string* text, unsigned value) {
  *text += static_cast<char>('0' + value / 10 % 10);
  *text += static_cast<char>('0' + value % 10);
}

// The argument text of a command line: the tool's name (from a leading
// double quote through the next one, else all before the first byte of code
// 32 or below) and the blanks after it are dropped, the rest kept verbatim.
// A quote that never closes makes the whole line the name.
std::string ArgumentsOf(const std::string& line) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string::npos) return std::string();
    at = close + 1;
  } else {
    while (at < line.size() && static_cast<unsigned char>(line[at]) > 32) ++at;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

// Closing the console window, logging off or shutting down ends the process
// when the handlers return; the lines held back for a file or pipe go out
// first. The lock stays taken, so no later line can follow them half
// written. Every other event gets the handling it had.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    AcquireSRWLockExclusive(&g_outputLock);
    if (g_outputUsed > 0) FlushOutput();
  }
  return FALSE;
}

}  // namespace

// ----------------------------------------------------------- the services

bool PlatformStart(int, char**) {
  // The listings run under the quiet error mode, set once here: a walk
  // opens one listing per directory, and a switch of the mode around each
  // would be two more calls into the kernel per directory. The attribute
  // calls still set and restore it around themselves.
  Count(kCallErrorMode);
  SetErrorMode(kQuietErrors);
  g_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  g_stdoutIsConsole = g_stdout != nullptr && g_stdout != INVALID_HANDLE_VALUE &&
                      GetConsoleMode(g_stdout, &mode) != 0;
  // Input mode 0 keeps Ctrl+C from breaking the run. A handle that is no
  // console (a pipe or file) has no mode to set and is left alone; a console
  // that refuses its mode means the process cannot run as it should.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) &&
      !SetConsoleMode(input, 0)) {
    return false;
  }
  // Output mode 3 is processed output with wrapping and nothing else: no
  // terminal sequences, so no byte of a name can command the console.
  HANDLE console = g_stdout;
  if (!g_stdoutIsConsole) {
    console = GetStdHandle(STD_ERROR_HANDLE);
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
      console = nullptr;
    }
  }
  if (console != nullptr &&
      !SetConsoleMode(console, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT)) {
    return false;
  }
  // Without the handler a closed window would lose the lines held back;
  // the run itself does not depend on it.
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return GetCommandLineW() != nullptr;
}

std::string ArgumentText() { return ArgumentsOf(ToAnsi(GetCommandLineW())); }

bool WriteLine(const std::string& text) {
  // A line that goes out on its own is built before the lock is taken: the
  // end of a run whose memory runs out takes the lock too.
  const size_t size = text.size() + 2;
  const bool alone = g_stdoutIsConsole || size > kOutputBlock;
  std::string line;
  if (alone) {
    line = text;
    line += "\r\n";
  }
  AcquireSRWLockExclusive(&g_outputLock);
  bool written = true;
  if (!g_stdoutIsConsole && g_outputUsed + size > kOutputBlock) written = FlushOutput();
  if (alone) {
    written = WriteBytes(line.data(), line.size()) && written;
  } else {
    if (g_outputUsed == 0) {
      Count(kCallTick);
      g_pendingSince = GetTickCount();
    }
    std::memcpy(g_output + g_outputUsed, text.data(), text.size());
    std::memcpy(g_output + g_outputUsed + text.size(), "\r\n", 2);
    g_outputUsed += size;
  }
  ReleaseSRWLockExclusive(&g_outputLock);
  return written;
}

void WritePending(bool overdue) {
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed > 0) {
    bool due = true;
    if (overdue) {
      Count(kCallTick);
      due = GetTickCount() - g_pendingSince > 1000;
    }
    if (due) FlushOutput();
  }
  ReleaseSRWLockExclusive(&g_outputLock);
}

std::string CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  const UINT mode = QuietBegin();
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  // A result of MAX_PATH or more is the size a larger buffer would need.
  if (!QuietEnd(mode, length > 0 && length < MAX_PATH)) return std::string();
  const std::string text = ToAnsi(buffer);
  return text.size() < MAX_PATH ? text : std::string();
}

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
  const HANDLE entry = OpenInside(folder, name, length,
                                  FILE_WRITE_ATTRIBUTES | (link ? FILE_READ_ATTRIBUTES : 0), 0);
  if (entry == INVALID_HANDLE_VALUE) return false;
  std::wstring final;
  bool done = FinalPathOf(entry, &final) && IsBelow(final, *folderFinal, name, length);
  if (done && last) {
    // What stood under the name when it was listed, swapped for nothing
    // since: a system that follows a link on opening (Wine does) may have
    // opened its target and named the handle after the entry swapped back.
    // A file system that keeps no ids gives 0, and the name must do.
    LARGE_INTEGER id;
    if (listing->LastId.QuadPart != 0) {
      done = FileIdOf(entry, &id) && id.QuadPart == listing->LastId.QuadPart;
    }
    if (done && link) {
      FILE_ATTRIBUTE_TAG_INFO tag;
      Count(kCallExamine);
      done = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
             (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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

// Every listing is opened by its own path here: a walk has nothing to begin.
void BeginWalk(const std::string&) {}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  // Every name matches, as the core asks; the folder part holds no
  // wildcard.
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos || cut == 0) return nullptr;
  if (pattern.compare(cut + 1, std::string::npos, "*.*") != 0 &&
      pattern.compare(cut + 1, std::string::npos, "*") != 0) {
    return nullptr;
  }
  // A folder below the start is the next one its parent's listing gave.
  Waiting waiting = {0, 0};
  bool known = false;
  if (!g_held.empty() && cut > g_held[0].Path.size() &&
      IsAtOrBelow(pattern.data(), cut, g_held[0].Path) && !g_waiting.empty()) {
    waiting = g_waiting.front();
    g_waiting.pop_front();
    const size_t nameAt = pattern.rfind('\\', cut - 1) + 1;
    known = waiting.Id != 0 && waiting.NameHash == NameHash(pattern.data() + nameAt, cut - nameAt);
  }
  HeldFolder* folder = HoldFolder(pattern.data(), cut);
  if (folder == nullptr) return nullptr;
  if (known) {
    LARGE_INTEGER id;
    if (!FileIdOf(folder->Handle, &id) || id.QuadPart != waiting.Id) {
      KeepHeld(g_held.size() - 1);
      return nullptr;
    }
  }
  Listing* listing = g_spareListing;
  g_spareListing = nullptr;
  if (listing == nullptr) listing = new Listing;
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
  if (listing->Handle == INVALID_HANDLE_VALUE || !Fetch(listing, true)) {
    CloseListing(listing);
    return nullptr;
  }
  Give(listing, first);
  g_current = listing;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  if (!listing->Pending && !Fetch(listing, false)) return false;
  Give(listing, entry);
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (g_current == listing) g_current = nullptr;
  if (listing->Owned) {
    if (listing->Handle != INVALID_HANDLE_VALUE) CloseOpened(listing->Handle);
  } else {
    for (HeldFolder& folder : g_held) {
      if (folder.Borrower == listing) folder.Borrower = nullptr;
    }
  }
  listing->Handle = INVALID_HANDLE_VALUE;
  listing->LastName = nullptr;
  if (g_spareListing == nullptr) {
    g_spareListing = listing;
  } else {
    delete listing;
  }
}

long double SecondsSinceMidnight() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  const long total =
      now.wHour * 3600000L + now.wMinute * 60000L + now.wSecond * 1000L + now.wMilliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  std::string text;
  AppendTwoDigits(&text, now.wHour);
  text += ':';
  AppendTwoDigits(&text, now.wMinute);
  text += ':';
  AppendTwoDigits(&text, now.wSecond);
  return text;
}

void SetTitle(const std::string& title) {
  // Without a console the call fails; that is ignored like any other
  // failure of it.
  Count(kCallTitle);
  SetConsoleTitleA(title.c_str());
}

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  if (upper.empty() || upper.size() > MAXDWORD) return upper;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return upper;
}

void EndProcess(int status) {
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed > 0) FlushOutput();
  ReleaseSRWLockExclusive(&g_outputLock);
  ExitProcess(static_cast<UINT>(status));
}

// Nothing here may allocate: it ends runs whose memory is gone. The line
// joins the pending block when it fits, so it goes out in the same write.
// TerminateProcess ends the process without running exit handlers or the
// libraries' detach code, either of which may want memory.
void EndWithLine(const char* text, int status) {
  const size_t size = std::strlen(text);
  // Kept to the end: nothing else is written once this line is.
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed + size + 2 <= kOutputBlock) {
    std::memcpy(g_output + g_outputUsed, text, size);
    std::memcpy(g_output + g_outputUsed + size, "\r\n", 2);
    g_outputUsed += size + 2;
    FlushOutput();
  } else {
    if (g_outputUsed > 0) FlushOutput();
    WriteBytes(text, size);
    WriteBytes("\r\n", 2);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

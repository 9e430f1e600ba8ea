// Opening on Windows by handle: a name inside an open folder, never through
// a reparse point, and the checks that show what a handle was opened on (its
// final path, and its file id with its volume).
//
// NtCreateFile opens a name relative to a folder's handle, and NtQueryObject
// names what a handle was opened on. They are looked up in ntdll rather than
// imported, so the exe keeps to the three system imports; without them
// nothing below the start is listed or reset, and no path stands in.
#include <cstring>

#include "platform/win32/internal.h"

namespace win32 {
namespace {

using NtQueryObjectCall = LONG(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
NtQueryObjectCall g_ntQueryObject = nullptr;
bool g_ntLookedUp = false;

// FILE_ID_INFO, of Windows 8 and later, by the number and layout the
// system gives it, whatever the headers offer for the version built for.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInfo {
  ULONGLONG VolumeSerialNumber;
  ULONGLONG FileId[2];
};

NtCreateFileCall NtCreateFileEntry() {
  LookUpNtCalls();
  return g_ntCreateFile;
}

NtQueryObjectCall NtQueryObjectEntry() {
  LookUpNtCalls();
  return g_ntQueryObject;
}

// Room for the name NtQueryObject gives, at the longest a name can be.
alignas(8) unsigned char g_nameBuffer[sizeof(UNICODE_STRING) + 65536];
// The path IsBelow expects, its storage kept from one call to the next.
std::wstring g_expected;

}  // namespace

// ------------------------------------------------------------ ntdll calls

NtCreateFileCall g_ntCreateFile = nullptr;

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
}

// ------------------------------------------------------------- file keys

int g_fileIdInfo = 0;

// A file id is unique only within its volume, so it is taken with the
// volume's serial number: from FILE_ID_INFO where the system has it, which
// gives all 64 bits of the serial and 128 of the id, else from
// BY_HANDLE_FILE_INFORMATION. A system that lacks the first (Windows 7 and
// earlier) says so once and is not asked again; a file system that lacks
// it is asked the other way, for each of its files alike.
bool FileKeyOf(HANDLE handle, FileKey* key) {
  if (g_fileIdInfo >= 0) {
    FileIdInfo info;
    Count(kCallFileId);
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &info, sizeof info)) {
      g_fileIdInfo = 1;
      key->Volume = info.VolumeSerialNumber;
      key->Id = info.FileId[0];
      key->IdHigh = info.FileId[1];
      return true;
    }
    Count(kCallLastError);
    if (g_fileIdInfo == 0 && GetLastError() == ERROR_INVALID_PARAMETER) g_fileIdInfo = -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  Count(kCallFileId);
  if (!GetFileInformationByHandle(handle, &info)) return false;
  key->Volume = info.dwVolumeSerialNumber;
  key->Id = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  key->IdHigh = 0;
  return true;
}

// ---------------------------------------------------------------- opening

// Opens one name inside an open folder: a reparse point is opened as itself,
// never followed. The empty name opens the folder itself anew. No backup
// intent: for a caller whose token has the backup or restore privilege
// enabled, it would pass over the access list of the entry, which a reset
// by path never does; and NtCreateFile, unlike CreateFileW, opens a folder
// without it.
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
  const LONG result = create(&handle, access, &attributes, &status, nullptr, 0, kShareAll,
                             FILE_OPEN, options | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  return result >= 0 && handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

void CloseOpened(HANDLE handle) {
  Count(kCallClose);
  CloseHandle(handle);
}

// ----------------------------------------------------------------- checks

// The handle's final path: the name the system gives the file it opened,
// after every link and junction on the way, in its own spelling of the
// volume, without a trailing "\". Asked of NtQueryObject, which
// GetFinalPathNameByHandleW builds on, since Wine's GetFinalPathNameByHandleW
// refuses a path longer than MAX_PATH.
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
bool IsBelow(const std::wstring& final, const std::wstring& folder, const wchar_t* name,
             size_t length) {
  g_expected.assign(folder).append(1, L'\\').append(name, length);
  if (final == g_expected) return true;
  if (final.size() > INT_MAX || g_expected.size() > INT_MAX) return false;
  Count(kCallCompare);
  return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), g_expected.data(),
                              static_cast<int>(g_expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace win32

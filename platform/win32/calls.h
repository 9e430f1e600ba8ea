// Calls into the system by kind, so that the platform tests can hold the
// walk to a budget of calls per entry. Every call that the walk's services
// make is counted, down to the last-error reads and the text conversions.
// The counts are kept only in the build of those tests, which defines
// FLAGWIPE_COUNT_CALLS; the program counts nothing.
#pragma once

namespace win32 {

enum CallKind {
  kCallOpen,       // CreateFileW for the start, NtCreateFile below it
  kCallClose,      // CloseHandle
  kCallExamine,    // GetFileInformationByHandleEx for a folder's kind
  kCallFinalPath,  // NtQueryObject for the name of what a handle is on
  kCallCompare,    // CompareStringOrdinal, when a final path differs in bytes
  kCallList,       // GetFileInformationByHandleEx for a folder's records
  kCallFileId,     // GetFileInformationByHandle(Ex) for the file id and volume of a handle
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

#ifdef FLAGWIPE_COUNT_CALLS
inline long g_calls[kCallKinds] = {};
inline void Count(CallKind kind) { ++g_calls[kind]; }
#else
inline void Count(CallKind) {}
#endif

}  // namespace win32

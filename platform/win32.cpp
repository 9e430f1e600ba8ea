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
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

struct Listing {
  HANDLE Handle = INVALID_HANDLE_VALUE;
};

namespace {

// Calls into the system by kind, so that the tests can hold the walk to a
// budget of calls per entry. Every call that the walk's services make is
// counted here, down to the last-error reads and the text conversions.
enum CallKind {
  kCallFindFirst,  // the basic listing with large fetches
  kCallFindFirstPlain,
  kCallFindNext,
  kCallFindClose,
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

// The ANSI text of a system text into *ansi, whose storage is reused; each
// character without an exact ANSI form becomes "?".
void ToAnsi(const wchar_t* text, std::string* ansi) {
  ansi->clear();
  const size_t length = wcslen(text);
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
  ToAnsi(text, &ansi);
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

// ---------------------------------------------------------------- listing

// Basic information (no short names to compute) and large fetches are
// refused by systems older than Windows 7, with ERROR_INVALID_PARAMETER;
// once refused, the plain call is used from then on.
bool g_basicRefused = false;

HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW* data) {
  if (!g_basicRefused) {
    Count(kCallFindFirst);
    const HANDLE handle =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    Count(kCallLastError);
    if (GetLastError() != ERROR_INVALID_PARAMETER) return handle;
  }
  Count(kCallFindFirstPlain);
  const HANDLE handle = FindFirstFileW(pattern.c_str(), data);
  if (handle != INVALID_HANDLE_VALUE && !g_basicRefused) g_basicRefused = true;
  return handle;
}

void FillEntry(const WIN32_FIND_DATAW& data, FindEntry* entry) {
  entry->Attributes = data.dwFileAttributes;
  ToAnsi(data.cFileName, &entry->Name);
}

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
  std::wstring form;
  const bool plain = path.size() <= kAttributePathLimit;
  if (!plain && !LongForm(path, &form)) return false;
  const UINT mode = QuietBegin();
  Count(kCallResetAttributes);
  // Exactly 0, not FILE_ATTRIBUTE_NORMAL: the system takes 0 as "none".
  const BOOL done =
      plain ? SetFileAttributesA(path.c_str(), 0) : SetFileAttributesW(form.c_str(), 0);
  return QuietEnd(mode, done != 0);
}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  // The name part may hold wildcards; the directory part may not.
  const size_t cut = pattern.rfind('\\');
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return nullptr;
  if (cut == 0 || (cut != std::string::npos && pattern.find_first_of("*?") < cut)) {
    return nullptr;
  }
  std::wstring wide;
  if (pattern.size() <= kListingPatternLimit) {
    if (!ToWide(pattern, &wide)) return nullptr;
  } else if (!LongForm(pattern, &wide)) {
    return nullptr;
  }
  // The quiet error mode that PlatformStart set for the process keeps a
  // drive without a medium from showing a message box here.
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirst(wide, &data);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  Listing* listing = new Listing;
  listing->Handle = handle;
  FillEntry(data, first);
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  WIN32_FIND_DATAW data;
  Count(kCallFindNext);
  if (!FindNextFileW(listing->Handle, &data)) return false;
  FillEntry(data, entry);
  return true;
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  Count(kCallFindClose);
  FindClose(listing->Handle);
  delete listing;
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

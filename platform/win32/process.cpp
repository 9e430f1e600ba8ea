// The process on Windows: its start, its command line, its current
// directory, its console title, the system's upper-casing, and the quiet
// error mode the services run under.
#include "platform/outblock.h"
#include "platform/win32/internal.h"

namespace win32 {

// ------------------------------------------------------------- error mode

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

// ----------------------------------------------------------- command line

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

}  // namespace win32

// ------------------------------------------------------------ the services

using namespace win32;

bool PlatformStart(int, char**) {
  // The listings run under the quiet error mode, set once here: a walk
  // opens one listing per directory, and a switch of the mode around each
  // would be two more calls into the kernel per directory. The attribute
  // calls still set and restore it around themselves.
  Count(kCallErrorMode);
  SetErrorMode(kQuietErrors);
  g_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool stdoutIsConsole = g_stdout != nullptr && g_stdout != INVALID_HANDLE_VALUE &&
                               GetConsoleMode(g_stdout, &mode) != 0;
  outblock::g_immediate = stdoutIsConsole;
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
  if (!stdoutIsConsole) {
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

// Every word is a path here, "--version" too, as it always has been.
bool AsksForVersion() { return false; }

std::string CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  const UINT mode = QuietBegin();
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  // A result of MAX_PATH or more is the size a larger buffer would need.
  if (!QuietEnd(mode, length > 0 && length < MAX_PATH)) return std::string();
  const std::string text = ToAnsi(buffer);
  return text.size() < MAX_PATH ? text : std::string();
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

// Starts a program with a command-line text passed verbatim, for tests that
// need quotes, tabs and trailing blanks to arrive exactly as written. Wine
// builds a program's command line from its Unix words and quotes them anew,
// so both texts arrive hex-encoded, which no quoting can change.
//
//   launch <program, hex> <command line, hex>
//
// The program inherits the standard handles; the launcher ends with its exit
// status, or with 120 and a message on standard error when it cannot start
// it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const char* hex, std::string* text) {
  text->clear();
  for (const char* at = hex; *at != '\0'; at += 2) {
    const int high = HexDigit(at[0]);
    const int low = at[1] == '\0' ? -1 : HexDigit(at[1]);
    if (high < 0 || low < 0) return false;
    *text += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  std::string line;
  if (argc != 3 || !Decode(argv[1], &program) || !Decode(argv[2], &line)) {
    std::fprintf(stderr, "usage: launch <program, hex> <command line, hex>\n");
    return 120;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessA may write into the command line, so it gets a copy.
  std::string writable = line;
  if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "launch: cannot start %s (error %lu)\n", program.c_str(), GetLastError());
    return 120;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 120;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

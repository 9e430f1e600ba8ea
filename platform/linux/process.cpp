// The process on Linux: its start, its arguments, its current directory,
// the terminal's title and the upper-casing the core asks for.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/linux/internal.h"

using namespace linux_platform;

namespace {

// The words the process was started with.
int g_argc = 0;
char** g_argv = nullptr;
// The controlling terminal, which the title goes to, opened at the first
// title: the output may be a file or pipe while a terminal watches.
int g_tty = -1;
bool g_ttyTried = false;

}  // namespace

bool PlatformStart(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  // A descriptor opened later must never land on a missing standard one,
  // where output lines would reach it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null != fd) return false;
  }
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ctrl+C does not break the run. A closed pipe on the output is an output
  // failure like any other: ignored, while the walk goes on.
  if (sigaction(SIGINT, &ignore, nullptr) != 0) return false;
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
  // A termination sends the lines already formed before it ends the run.
  // A signal the caller set to be ignored (nohup) stays ignored.
  struct sigaction terminate;
  std::memset(&terminate, 0, sizeof terminate);
  terminate.sa_handler = OnTerminate;
  sigemptyset(&terminate.sa_mask);
  sigaddset(&terminate.sa_mask, SIGTERM);
  sigaddset(&terminate.sa_mask, SIGHUP);
  for (const int signal : {SIGTERM, SIGHUP}) {
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) != 0) return false;
    if (before.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &terminate, nullptr) != 0) return false;
  }
  StartOutput();
  return true;
}

namespace {

// Words keep their "/" as "\" so that the core reads them as paths; a word
// that is exactly the switch stays the switch.
std::string JoinedWords() {
  std::string text;
  for (int i = 1; i < g_argc; ++i) {
    if (i > 1) text += ' ';
    std::string word = g_argv[i];
    if (word != "/S" && word != "/s") {
      for (char& c : word) {
        if (c == '/') c = '\\';
      }
    }
    text += word;
  }
  return text;
}

}  // namespace

// The options a Linux user tries first are taken only as the whole text, so
// that "./--help" or "--help x" is still a path. Help is asked for the way
// the core knows.
std::string ArgumentText() {
  std::string text = JoinedWords();
  if (text == "--help" || text == "-h") return "?";
  return text;
}

bool AsksForVersion() { return JoinedWords() == "--version"; }

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  for (char& c : buffer) c = c == '/' ? '\\' : PresentedByte(c);
  return buffer;
}

void SetTitle(const std::string& title) {
  if (!g_ttyTried) {
    g_ttyTried = true;
    g_tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (g_tty < 0) return;
  // Shown as a line is, but for the tab, which a title has no use for.
  std::string sequence = "\x1b]0;";
  const size_t begin = sequence.size();
  sequence.resize(begin + title.size());
  PutShown(sequence.data() + begin, title.data(), title.size());
  std::replace(sequence.begin() + static_cast<std::ptrdiff_t>(begin), sequence.end(), '\t', '?');
  sequence += '\a';
  WriteAll(g_tty, sequence.data(), sequence.size());
}

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The platform services on Linux.
//
// The core speaks Windows paths, with "\" between components. This file
// turns them into native paths at its edge ("\" becomes "/") and presents
// native names back in a form the core cannot misread.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t kReadOnly = 1;
constexpr uint32_t kDirectory = 16;
constexpr uint32_t kReparsePoint = 1024;

int g_argc = 0;
char** g_argv = nullptr;
mode_t g_umask = 022;

// ---------------------------------------------------------------- writing

// Writes every byte, waiting out interruptions and a non-blocking
// descriptor inherited from the caller.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done > 0) {
      data += done;
      size -= static_cast<size_t>(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait = {fd, POLLOUT, 0};
      if (poll(&wait, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

// A terminal gets each line as it comes; a file or pipe gets blocks, since a
// walk writes a line per directory and one write each would dominate.
bool g_stdoutIsTerminal = false;
constexpr size_t kOutputBlock = 64 * 1024;
char g_output[kOutputBlock];
size_t g_outputUsed = 0;

bool FlushOutput() {
  const size_t size = g_outputUsed;
  // The block is dropped even when the write fails, so a failure is reported
  // once and never again by a later line.
  g_outputUsed = 0;
  return WriteAll(STDOUT_FILENO, g_output, size);
}

// Every "\" is a separator once it reaches the user, so it is shown as "/".
// Control bytes other than the tab become "?": an argument or a name must
// not be able to send commands to the terminal.
std::string OutputText(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      c = '/';
    } else if ((byte < 32 && byte != '\t') || byte == 127) {
      c = '?';
    }
  }
  shown += "\r\n";
  return shown;
}

// ------------------------------------------------------------------ paths

std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// A path the services may hand to the system: not empty, no wildcard, and
// no NUL that would cut it short and name another path.
bool Usable(const std::string& path) {
  return !path.empty() && path.find_first_of(std::string("*?\0", 3)) == std::string::npos;
}

// Bytes the core cannot carry ("\" would split the name, controls would be
// unprintable) become "?", which every service refuses without a call.
char PresentedByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return (c == '\\' || (byte >= 1 && byte <= 31) || byte == 127) ? '?' : c;
}

// ------------------------------------------------------------- attributes

// What the mode bits say: read-only is having no write bit at all, for
// owner, group and others alike.
uint32_t ModeAttributes(mode_t mode) {
  uint32_t word = 0;
  if (S_ISDIR(mode)) word |= kDirectory;
  if ((mode & 0222) == 0) word |= kReadOnly;
  return word;
}

// The type the listing reported, for an entry that cannot be examined
// itself (a directory without search permission, an entry that vanished).
uint32_t ListedTypeAttributes(unsigned char type) {
  if (type == DT_DIR) return kDirectory;
  if (type == DT_LNK) return kReparsePoint;
  return 0;
}

// The attribute word of a listed entry, read without following a link. A
// link is a reparse point, with the directory bit when it leads to one; a
// FIFO, socket or device is a plain file that carries nothing to reset.
uint32_t EntryAttributes(int dirFd, const char* name, unsigned char type) {
  struct stat status;
  if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return ListedTypeAttributes(type);
  if (S_ISLNK(status.st_mode)) {
    struct stat target;
    const bool toDirectory = fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return kReparsePoint | (toDirectory ? kDirectory : 0);
  }
  // Only regular files and directories carry attributes a reset can clear.
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return ModeAttributes(status.st_mode);
  return 0;
}

// -------------------------------------------------------- opening folders

// The walk's start directory, opened by the first listing of the run. Every
// later directory below it is reached from this descriptor without passing
// any link, so a directory swapped for a link between its parent's listing
// and its own turn cannot lead the walk out of the tree. Only the start
// itself may be a link: the user named it.
int g_startFd = -1;
std::string g_startPath;  // as the core spells it
bool g_listedBefore = false;
bool g_haveOpenat2 = true;

constexpr int kDirectoryFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of a path below the start, or false when one of them is
// empty, "." or "..", which would not name a directory below it.
bool SplitBelow(const std::string& rest, std::string* native) {
  size_t begin = 0;
  while (begin <= rest.size()) {
    size_t end = rest.find('\\', begin);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  *native = NativePath(rest);
  return true;
}

// One component at a time, where openat2 is missing or refuses the path.
// Directories on the way need only be searchable, as in a path lookup.
int OpenStepwise(const std::string& native, int access) {
  int fd = g_startFd;
  size_t begin = 0;
  while (true) {
    size_t end = native.find('/', begin);
    const bool last = end == std::string::npos;
    if (last) end = native.size();
    const std::string part = native.substr(begin, end - begin);
    const int next = openat(fd, part.c_str(), (last ? access : O_PATH) | kDirectoryFlags);
    if (fd != g_startFd) close(fd);
    if (next < 0 || last) return next;
    fd = next;
    begin = end + 1;
  }
}

int OpenBelowStart(const std::string& rest, int access) {
  std::string native;
  if (!SplitBelow(rest, &native)) return -1;
  if (g_haveOpenat2) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(access | kDirectoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, g_startFd, native.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) g_haveOpenat2 = false;
    // A seccomp filter may refuse the call it does not know with EPERM, and
    // openat2 takes no path beyond PATH_MAX; the stepwise walk does both.
    if (errno != ENOSYS && errno != EPERM && errno != ENAMETOOLONG) return -1;
  }
  return OpenStepwise(native, access);
}

// Opens a directory that the core names (not the first listing's), without
// following a link in its last component, nor in any component below the
// start directory.
int OpenDirectory(const std::string& dir, int access) {
  if (g_startFd >= 0 && dir.compare(0, g_startPath.size(), g_startPath) == 0) {
    if (dir.size() == g_startPath.size())
      return openat(g_startFd, ".", access | O_DIRECTORY | O_CLOEXEC);
    if (dir[g_startPath.size()] == '\\')
      return OpenBelowStart(dir.substr(g_startPath.size() + 1), access);
  }
  const std::string native = dir.empty() ? std::string("/") : NativePath(dir);
  return open(native.c_str(), access | kDirectoryFlags);
}

// ----------------------------------------------------------------- clock

// The broken-down local time of the current second, kept so that the title
// refresh, called once per file, costs one clock reading and a compare.
struct LocalSecond {
  time_t Second = -1;
  int Hour = 0;
  int Minute = 0;
  int SecondOfMinute = 0;
  std::string Text = "00:00:00";
};
LocalSecond g_local;

void AppendTwoDigits(std::string* text, int value) {
  *text += static_cast<char>('0' + value / 10 % 10);
  *text += static_cast<char>('0' + value % 10);
}

// Reads the clock, refreshing the broken-down time when the second changed;
// gives the milliseconds within the second.
int ReadClock() {
  timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != g_local.Second) {
    tm local;
    if (localtime_r(&now.tv_sec, &local) != nullptr) {
      g_local.Second = now.tv_sec;
      g_local.Hour = local.tm_hour;
      g_local.Minute = local.tm_min;
      g_local.SecondOfMinute = local.tm_sec;
      g_local.Text.clear();
      AppendTwoDigits(&g_local.Text, local.tm_hour);
      g_local.Text += ':';
      AppendTwoDigits(&g_local.Text, local.tm_min);
      g_local.Text += ':';
      AppendTwoDigits(&g_local.Text, local.tm_sec);
    }
  }
  return static_cast<int>(now.tv_nsec / 1000000);
}

// ------------------------------------------------------------------ title

int g_tty = -1;
bool g_ttyTried = false;

}  // namespace

// ----------------------------------------------------------- the services

struct Listing {
  DIR* Dir = nullptr;
  std::string Prefix;  // the directory part and "\", as the core spells it
};

namespace {
// The listing the core has open; a reset of one of its entries acts through
// it instead of resolving the path a second time.
Listing* g_current = nullptr;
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
  g_umask = umask(0);
  umask(g_umask);
  g_stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
  return true;
}

// Words keep their "/" as "\" so that the core reads them as paths; a word
// that is exactly the switch stays the switch.
std::string ArgumentText() {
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

bool WriteLine(const std::string& text) {
  const std::string line = OutputText(text);
  if (g_stdoutIsTerminal) return WriteAll(STDOUT_FILENO, line.data(), line.size());
  bool written = true;
  if (g_outputUsed + line.size() > kOutputBlock) written = FlushOutput();
  if (line.size() >= kOutputBlock)
    return WriteAll(STDOUT_FILENO, line.data(), line.size()) && written;
  std::memcpy(g_output + g_outputUsed, line.data(), line.size());
  g_outputUsed += line.size();
  return written;
}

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

bool ReadAttributes(const std::string& path, uint32_t* attributes) {
  if (!Usable(path)) return false;
  struct stat status;
  // Followed: a start path that is a link to a directory is a directory.
  if (stat(NativePath(path).c_str(), &status) != 0) return false;
  *attributes = ModeAttributes(status.st_mode);
  return true;
}

namespace {

// Clearing read-only gives write permission where reading is allowed, as
// far as the umask lets; a link or a special file is never touched.
bool ResetAt(int dirFd, const std::string& name) {
  struct stat status;
  if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  const mode_t mode = status.st_mode & 07777;
  const mode_t added = static_cast<mode_t>((0600 | ((mode & 044) >> 1)) & ~g_umask);
  const mode_t wanted = static_cast<mode_t>(mode | added);
  // A umask that masks every write bit leaves the entry read-only: that is
  // a failure, not a reset.
  if ((wanted & 0222) == 0) return false;
  if (wanted == mode) return true;
  // glibc refuses to follow a link here rather than change its target.
  return fchmodat(dirFd, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool ResetAttributes(const std::string& path) {
  if (!Usable(path)) return false;
  const size_t cut = path.rfind('\\');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (cut == std::string::npos) return ResetAt(AT_FDCWD, name);
  if (g_current != nullptr && cut + 1 == g_current->Prefix.size() &&
      path.compare(0, cut + 1, g_current->Prefix) == 0) {
    return ResetAt(dirfd(g_current->Dir), name);
  }
  const int parent = OpenDirectory(path.substr(0, cut), O_PATH);
  if (parent < 0) return false;
  const bool reset = ResetAt(parent, name);
  close(parent);
  return reset;
}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  const bool firstOfRun = !g_listedBefore;
  g_listedBefore = true;
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos) return nullptr;
  const std::string dir = pattern.substr(0, cut);
  const std::string names = pattern.substr(cut + 1);
  // Only the pattern that matches every name is supported.
  if (names != "*.*" && names != "*") return nullptr;
  if (dir.find_first_of(std::string("*?\0", 3)) != std::string::npos) return nullptr;

  int fd = -1;
  if (firstOfRun) {
    fd = open(dir.empty() ? "/" : NativePath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      g_startFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (g_startFd >= 0) g_startPath = dir;
    }
  } else {
    fd = OpenDirectory(dir, O_RDONLY);
  }
  if (fd < 0) return nullptr;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  Listing* listing = new Listing;
  listing->Dir = stream;
  listing->Prefix = dir + "\\";
  g_current = listing;
  // Every directory holds "." on Windows, so a listing that opens always
  // has a first entry; the system's own "." and ".." are passed over.
  first->Name = ".";
  first->Attributes = kDirectory;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  while (true) {
    const dirent* found = readdir(listing->Dir);
    if (found == nullptr) return false;
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    entry->Attributes = EntryAttributes(dirfd(listing->Dir), name, found->d_type);
    entry->Name = name;
    for (char& c : entry->Name) c = PresentedByte(c);
    return true;
  }
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (g_current == listing) g_current = nullptr;
  closedir(listing->Dir);
  delete listing;
}

long double SecondsSinceMidnight() {
  const int milliseconds = ReadClock();
  const long long total = g_local.Hour * 3600000LL + g_local.Minute * 60000LL +
                          g_local.SecondOfMinute * 1000LL + milliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  ReadClock();
  return g_local.Text;
}

void SetTitle(const std::string& title) {
  if (!g_ttyTried) {
    g_ttyTried = true;
    g_tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (g_tty < 0) return;
  std::string sequence = "\x1b]0;";
  for (char c : title) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      sequence += '/';
    } else if (byte < 32 || byte == 127) {
      sequence += '?';
    } else {
      sequence += c;
    }
  }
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

void EndProcess(int status) {
  if (g_outputUsed > 0) FlushOutput();
  std::exit(status);
}

// The platform services on Linux.
//
// The core speaks Windows paths, with "\" between components. This file
// turns them into native paths at its edge ("\" becomes "/") and presents
// native names back in a form the core cannot misread.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosattrib.h"
#include "platform/platform.h"

// Linux 6.13 added the xattr calls relative to a directory descriptor; the
// build machine's headers may predate them. New calls have carried the same
// number on every architecture but alpha since Linux 5.1.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif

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

// ------------------------------------------------------ stored attributes

// Besides the mode, hidden, system, archive (and read-only again) are kept
// where the programs that share files with Windows keep them: Samba and Wine
// in user.DOSATTRIB, ntfs-3g in system.ntfs_attrib_be.
enum class Store { None, Dos, Ntfs };

const char* KeyOf(Store store) {
  return store == Store::Ntfs ? "system.ntfs_attrib_be" : "user.DOSATTRIB";
}

bool g_haveXattrat = true;

// struct xattr_args of the *xattrat calls.
struct XattrArgs {
  alignas(8) uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

// The kernel sets aside as much room as it is offered, and the values are
// small (a version 5 blob is 24 bytes), so a read offers little; only a
// value that does not fit is read again, into room for the largest there is.
constexpr size_t kSmallValue = 256;
unsigned char g_largeValue[XATTR_SIZE_MAX];

struct ProcPath {
  char Text[32];
};

// The f*xattr calls refuse an O_PATH descriptor; its /proc link reaches the
// same inode without looking any name up again.
ProcPath ProcPathOf(int fd) {
  ProcPath path;
  std::snprintf(path.Text, sizeof path.Text, "/proc/self/fd/%d", fd);
  return path;
}

// Where the *xattrat calls are missing, a listed entry is opened as O_PATH
// without following a link, and its values are reached through the /proc
// link, which leads to that very inode (a link's to the link itself): the
// name is looked up once, in the listed directory, as with the *xattrat
// calls. The full path is never used, since it would be looked up again from
// the top, through directories that may have been swapped for links since
// the walk opened them; nor is the working directory moved to the listing,
// since paths the core names may be relative to it.
int OpenEntryPath(int dirFd, const char* name) {
  return openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

ssize_t GetThroughProc(int dirFd, const char* name, const char* key, unsigned char* value,
                       size_t size) {
  const int fd = OpenEntryPath(dirFd, name);
  if (fd < 0) return -1;
  const ssize_t got = getxattr(ProcPathOf(fd).Text, key, value, size);
  const int error = errno;
  close(fd);
  errno = error;
  return got;
}

// Reads a value of a listed entry without following a link: the size read,
// or -1 with errno.
ssize_t GetAt(int dirFd, const char* name, const char* key, unsigned char* value, size_t size) {
  if (g_haveXattrat) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long got =
        syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, key, &args, sizeof args);
    if (got >= 0) return static_cast<ssize_t>(got);
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (errno == ENOSYS) {
      g_haveXattrat = false;
    } else {
      // A seccomp filter may refuse a call it does not know with EPERM, which
      // a read is otherwise hardly ever refused with: the other way decides.
      const ssize_t other = GetThroughProc(dirFd, name, key, value, size);
      if (other < 0 && errno == EPERM) return -1;
      g_haveXattrat = false;
      return other;
    }
  }
  return GetThroughProc(dirFd, name, key, value, size);
}

// Writes a value of a listed entry without following a link.
bool SetAt(int dirFd, const char* name, const char* key, const std::string& value) {
  if (g_haveXattrat) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value.data()),
                      static_cast<uint32_t>(value.size()), 0};
    if (syscall(SYS_setxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, key, &args, sizeof args) == 0)
      return true;
    if (errno != ENOSYS) return false;
    g_haveXattrat = false;
  }
  const int fd = OpenEntryPath(dirFd, name);
  if (fd < 0) return false;
  const bool set = setxattr(ProcPathOf(fd).Text, key, value.data(), value.size(), 0) == 0;
  close(fd);
  return set;
}

// Reads the entry's value for the store into small or, when it does not
// fit, into the large buffer; *value points at what was read.
ssize_t ReadValue(int dirFd, const char* name, Store store, unsigned char (&small)[kSmallValue],
                  const unsigned char** value) {
  *value = small;
  const ssize_t size = GetAt(dirFd, name, KeyOf(store), small, sizeof small);
  if (size >= 0 || errno != ERANGE) return size;
  *value = g_largeValue;
  return GetAt(dirFd, name, KeyOf(store), g_largeValue, sizeof g_largeValue);
}

// A value of an open directory itself, for telling its file system apart.
ssize_t GetOwn(int fd, const char* key, unsigned char* value, size_t size) {
  const ssize_t got = fgetxattr(fd, key, value, size);
  if (got >= 0 || errno != EBADF) return got;
  return getxattr(ProcPathOf(fd).Text, key, value, size);
}

// Which value a file system keeps. ntfs-3g is a FUSE file system, mounted as
// fuseblk from a device but as plain fuse from an image file, so it is told
// from other FUSE ones by answering for its own key rather than by its type
// name. One without xattrs says so for its directories as for its files.
Store ProbeStore(int dirFd) {
  unsigned char value[kSmallValue];
  uint32_t word = 0;
  struct statfs fs;
  if (fstatfs(dirFd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC) {
    const ssize_t size = GetOwn(dirFd, KeyOf(Store::Ntfs), value, sizeof value);
    if (size >= 0 && ReadNtfsAttrib(value, static_cast<size_t>(size), &word)) return Store::Ntfs;
  }
  if (GetOwn(dirFd, KeyOf(Store::Dos), value, sizeof value) < 0 && errno == ENOTSUP)
    return Store::None;
  return Store::Dos;
}

// What each file system met so far keeps, so that one is probed once per
// run, however many of its directories are listed.
struct DeviceStore {
  dev_t Device = 0;
  Store Kind = Store::None;
};
constexpr size_t kDevicesKept = 8;
DeviceStore g_devices[kDevicesKept];
size_t g_devicesKept = 0;
size_t g_nextDevice = 0;

void RememberStore(dev_t device, Store kind) {
  for (size_t i = 0; i < g_devicesKept; ++i) {
    if (g_devices[i].Device == device) {
      g_devices[i].Kind = kind;
      return;
    }
  }
  g_devices[g_nextDevice] = {device, kind};
  g_nextDevice = (g_nextDevice + 1) % kDevicesKept;
  if (g_devicesKept < kDevicesKept) ++g_devicesKept;
}

Store StoreOfDirectory(int dirFd, dev_t* device) {
  struct stat status;
  if (fstat(dirFd, &status) != 0) return ProbeStore(dirFd);
  *device = status.st_dev;
  for (size_t i = 0; i < g_devicesKept; ++i) {
    if (g_devices[i].Device == status.st_dev) return g_devices[i].Kind;
  }
  const Store kind = ProbeStore(dirFd);
  RememberStore(status.st_dev, kind);
  return kind;
}

// The four bits of an entry's stored value; none when it has no value, one
// in no known form, or one that cannot be read. A file system that turns
// out to have no xattrs after all is not asked again.
uint32_t StoredAttributes(int dirFd, const char* name, bool sameDevice, dev_t device,
                          Store* store) {
  if (*store == Store::None) return 0;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  const ssize_t size = ReadValue(dirFd, name, *store, small, &value);
  if (size < 0) {
    if (errno == ENOTSUP && sameDevice) {
      *store = Store::None;
      RememberStore(device, Store::None);
    }
    return 0;
  }
  uint32_t word = 0;
  const size_t length = static_cast<size_t>(size);
  const bool known = *store == Store::Ntfs ? ReadNtfsAttrib(value, length, &word)
                                           : ReadDosAttrib(value, length, &word);
  return known ? word & kStoredResetBits : 0;
}

// Writes the entry's stored value back with the four bits cleared, in the
// form it had. It is read afresh rather than kept from the listing: what is
// written must keep what is stored now (Samba may have set the creation time
// since), and a mode reset just made may have made it readable. No value,
// one that cannot be read or one in no known form is left as it is.
bool ClearStored(int dirFd, const char* name, Store store) {
  if (store == Store::None) return true;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  const ssize_t size = ReadValue(dirFd, name, store, small, &value);
  if (size < 0) return true;
  std::string cleared;
  bool changed = false;
  const size_t length = static_cast<size_t>(size);
  const bool known = store == Store::Ntfs ? ClearNtfsAttrib(value, length, &cleared, &changed)
                                          : ClearDosAttrib(value, length, &cleared, &changed);
  if (!known || !changed) return true;
  return SetAt(dirFd, name, KeyOf(store), cleared);
}

// The attribute word of a listed entry, read without following a link. A
// link is a reparse point, with the directory bit when it leads to one; a
// FIFO, socket or device is a plain file that carries nothing to reset. A
// name starting with "." is not hidden: only a stored value says so.
uint32_t EntryAttributes(int dirFd, const char* name, unsigned char type, dev_t listedDevice,
                         Store* store) {
  struct stat status;
  if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return ListedTypeAttributes(type);
  if (S_ISLNK(status.st_mode)) {
    struct stat target;
    const bool toDirectory = fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return kReparsePoint | (toDirectory ? kDirectory : 0);
  }
  // Only regular files and directories carry attributes a reset can clear.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return 0;
  return ModeAttributes(status.st_mode) |
         StoredAttributes(dirFd, name, status.st_dev == listedDevice, status.st_dev, store);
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
  dev_t Device = 0;
  Store Kind = Store::None;  // where its entries keep their attributes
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
// far as the umask lets; a link or a special file is never touched. The
// mode comes first, so that an owner who is not root may then write the
// stored value; both must succeed.
bool ResetAt(int dirFd, const std::string& name, Store store) {
  struct stat status;
  if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  const mode_t mode = status.st_mode & 07777;
  const mode_t added = static_cast<mode_t>((0600 | ((mode & 044) >> 1)) & ~g_umask);
  const mode_t wanted = static_cast<mode_t>(mode | added);
  // A umask that masks every write bit leaves the entry read-only: that is
  // a failure, not a reset.
  if ((wanted & 0222) == 0) return false;
  // glibc refuses to follow a link here rather than change its target.
  if (wanted != mode && fchmodat(dirFd, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return ClearStored(dirFd, name.c_str(), store);
}

}  // namespace

bool ResetAttributes(const std::string& path) {
  if (!Usable(path)) return false;
  const size_t cut = path.rfind('\\');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (g_current != nullptr && cut != std::string::npos && cut + 1 == g_current->Prefix.size() &&
      path.compare(0, cut + 1, g_current->Prefix) == 0) {
    return ResetAt(dirfd(g_current->Dir), name, g_current->Kind);
  }
  const int parent = cut == std::string::npos ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                              : OpenDirectory(path.substr(0, cut), O_PATH);
  if (parent < 0) return false;
  dev_t device = 0;
  const bool reset = ResetAt(parent, name, StoreOfDirectory(parent, &device));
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
    // Out of memory is the end of the run, not a directory passed over.
    if (errno == ENOMEM) EndWithLine(kOutOfMemoryLine, kOutOfMemoryStatus);
    close(fd);
    return nullptr;
  }
  Listing* listing = new Listing;
  listing->Dir = stream;
  listing->Prefix = dir + "\\";
  listing->Kind = StoreOfDirectory(dirfd(stream), &listing->Device);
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
    entry->Attributes =
        EntryAttributes(dirfd(listing->Dir), name, found->d_type, listing->Device, &listing->Kind);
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

// Nothing here may allocate: it ends runs whose memory is gone. The line
// joins the pending block when it fits, so it goes out in the same write.
void EndWithLine(const char* text, int status) {
  const size_t size = std::strlen(text);
  if (g_outputUsed + size + 2 <= kOutputBlock) {
    std::memcpy(g_output + g_outputUsed, text, size);
    std::memcpy(g_output + g_outputUsed + size, "\r\n", 2);
    g_outputUsed += size + 2;
    FlushOutput();
  } else {
    if (g_outputUsed > 0) FlushOutput();
    WriteAll(STDOUT_FILENO, text, size);
    WriteAll(STDOUT_FILENO, "\r\n", 2);
  }
  _exit(status);
}

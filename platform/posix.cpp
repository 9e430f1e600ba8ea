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
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
// Linux 6.6 added fchmodat with flags.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace {

constexpr uint32_t kReadOnly = 1;
constexpr uint32_t kDirectory = 16;
constexpr uint32_t kReparsePoint = 1024;
// STATX_ATTR_MOUNT_ROOT, which older headers lack.
constexpr uint64_t kStatxMountRoot = 0x2000;

int g_argc = 0;
char** g_argv = nullptr;
mode_t g_umask = 022;

// ---------------------------------------------------------------- writing

// Set by a termination signal that came while the output was being written:
// the write in progress then finishes, within bounds, and the process ends.
volatile sig_atomic_t g_writingOut = 0;
volatile sig_atomic_t g_endSignal = 0;

// How long the end of a run waits for a reader to take each piece of the
// last lines: a reader that has stopped must not keep a terminated process.
constexpr int kEndWaitMs = 1000;

// Writes what a reader takes in bounded waits, in pieces a pipe takes
// whole once it has room. Only async-signal-safe calls.
void WriteBounded(int fd, const char* data, size_t size) {
  while (size > 0) {
    pollfd wait = {fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, kEndWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wait.revents & (POLLERR | POLLNVAL)) != 0) return;
    const ssize_t done = write(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
    if (done > 0) {
      data += done;
      size -= static_cast<size_t>(done);
    } else if (done == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return;
    }
  }
}

// Writes every byte, waiting out interruptions and a non-blocking
// descriptor inherited from the caller.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (g_endSignal != 0 && fd == STDOUT_FILENO) {
      WriteBounded(fd, data, size);
      return false;
    }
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

// Ends the process by the signal, as its default action would: the status a
// shell shows is 128 plus its number.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// A terminal gets each line as it comes; a file or pipe gets blocks, since a
// walk writes a line per directory and one write each would dominate. The
// block holds whole lines only: its count moves past a line once the line
// is in place, so that a termination signal can send exactly those.
bool g_stdoutIsTerminal = false;
constexpr size_t kOutputBlock = 64 * 1024;
char g_output[kOutputBlock];
std::atomic<size_t> g_outputUsed{0};
static_assert(std::atomic<size_t>::is_always_lock_free, "read by a signal handler");
// When the oldest line in the block was put there (a coarse monotonic
// clock: one reading per block sent).
timespec g_pendingSince = {0, 0};

void MarkLinesPut(size_t used) {
  if (g_outputUsed.load(std::memory_order_relaxed) == 0) {
    clock_gettime(CLOCK_MONOTONIC_COARSE, &g_pendingSince);
  }
  g_outputUsed.store(used, std::memory_order_release);
}

// Around a write to the standard output: a termination signal that comes
// meanwhile takes effect once the write is done.
void BeginWriteOut() {
  g_writingOut = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void EndWriteOut() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_writingOut = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_endSignal != 0) EndBySignal(g_endSignal);
}

bool WriteOut(const char* data, size_t size) {
  BeginWriteOut();
  const bool written = WriteAll(STDOUT_FILENO, data, size);
  EndWriteOut();
  return written;
}

bool FlushOutput() {
  BeginWriteOut();
  const bool written =
      WriteAll(STDOUT_FILENO, g_output, g_outputUsed.load(std::memory_order_relaxed));
  // The block is dropped even when the write fails, so a failure is reported
  // once and never again by a later line.
  g_outputUsed.store(0, std::memory_order_relaxed);
  EndWriteOut();
  return written;
}

// SIGTERM and SIGHUP: the whole lines not yet written go out, then the
// process ends by the signal. Only async-signal-safe calls, and errno is
// kept for the write the handler may interrupt.
void OnTerminate(int signal) {
  const int saved = errno;
  if (g_writingOut != 0) {
    // The interrupted write knows how far it got; it finishes the block.
    g_endSignal = signal;
    errno = saved;
    return;
  }
  WriteBounded(STDOUT_FILENO, g_output, g_outputUsed.load(std::memory_order_acquire));
  EndBySignal(signal);
}

// A byte for byte translation. Only control bytes, "\" and DEL are ever
// translated, so a word without any of them is passed whole.
struct ByteMap {
  char Of[256];
};

// Every "\" is a separator once it reaches the user, so it is shown as "/".
// Control bytes other than the tab become "?": an argument or a name must
// not be able to send commands to the terminal.
constexpr ByteMap MakeShownMap() {
  ByteMap map{};
  for (int byte = 0; byte < 256; ++byte) {
    char shown = static_cast<char>(byte);
    if (byte == '\\') {
      shown = '/';
    } else if ((byte < 32 && byte != '\t') || byte == 127) {
      shown = '?';
    }
    map.Of[byte] = shown;
  }
  return map;
}

// Bytes the core cannot carry in a name ("\" would split it, controls would
// be unprintable) become "?", which every service refuses without a call.
constexpr ByteMap MakePresentedMap() {
  ByteMap map{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool refused = byte == '\\' || (byte >= 1 && byte <= 31) || byte == 127;
    map.Of[byte] = refused ? '?' : static_cast<char>(byte);
  }
  return map;
}

constexpr ByteMap kShown = MakeShownMap();
constexpr ByteMap kPresented = MakePresentedMap();

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

// Non-zero when a byte of the word is below 32 or DEL (and, for the second,
// "\"): the "some byte is below n" and "some byte is zero" word tricks,
// exact as a yes or no.
uint64_t ControlBytes(uint64_t word) {
  const uint64_t del = word ^ (kOnes * 127);
  return (((word - kOnes * 32) & ~word) | ((del - kOnes) & ~del)) & kHigh;
}

uint64_t ControlOrBackslash(uint64_t word) {
  const uint64_t slash = word ^ (kOnes * '\\');
  return ControlBytes(word) | ((slash - kOnes) & ~slash & kHigh);
}

uint64_t WordAt(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The length of the UTF-8 sequence that starts at text[0], or 0 when it is
// not a whole, shortest-form encoding of a code point; *point gets it.
size_t Utf8Sequence(const unsigned char* text, size_t size, uint32_t* point) {
  const unsigned lead = text[0];
  size_t length = 0;
  uint32_t value = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (length > size) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned byte = text[i];
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  *point = value;
  return length;
}

// Code points a terminal may act on, or that make a path read as another:
// the C1 controls (CSI among them), the zero-width marks and the
// bidirectional controls.
bool Refused(uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// Turns every byte of text that is not part of valid UTF-8, and every byte
// of a refused code point, into "?". One byte stays one byte, so a line
// keeps the length the core gave it.
void ShowHighBytes(char* text, size_t size) {
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(text);
  size_t at = 0;
  while (at < size) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    uint32_t point = 0;
    const size_t length = Utf8Sequence(bytes + at, size - at, &point);
    if (length == 0) {
      bytes[at++] = '?';
      continue;
    }
    if (Refused(point)) std::memset(bytes + at, '?', length);
    at += length;
  }
}

// Copies a line to out as shown: the copy at once, then the "\" turned
// into "/" one by one, and only words holding a control byte mapped, or a
// byte past ASCII checked as UTF-8.
void PutShown(char* out, const char* in, size_t size) {
  std::memcpy(out, in, size);
  char* const end = out + size;
  char* at = out;
  while ((at = static_cast<char*>(std::memchr(at, '\\', static_cast<size_t>(end - at))))) {
    *at++ = '/';
  }
  uint64_t high = 0;
  size_t word = 0;
  for (; word + 8 <= size; word += 8) {
    const uint64_t bytes = WordAt(out + word);
    high |= bytes & kHigh;
    if (ControlBytes(bytes) == 0) continue;
    for (size_t i = word; i < word + 8; ++i) out[i] = kShown.Of[static_cast<unsigned char>(out[i])];
  }
  for (; word < size; ++word) {
    high |= static_cast<unsigned char>(out[word]) & 0x80u;
    out[word] = kShown.Of[static_cast<unsigned char>(out[word])];
  }
  if (high != 0) ShowHighBytes(out, size);
}

// Writes the line as shown, and CR LF, to out, which has room for both.
void PutLine(char* out, const std::string& text) {
  const size_t size = text.size();
  PutShown(out, text.data(), size);
  out[size] = '\r';
  out[size + 1] = '\n';
}

// ------------------------------------------------------------------ paths

// The native spelling of a core path, built into one buffer that is kept
// for its storage; valid until the next call.
std::string g_native;

const char* NativeText(const char* path, size_t size) {
  g_native.assign(path, size);
  for (char& c : g_native) {
    if (c == '\\') c = '/';
  }
  return g_native.c_str();
}

// A wildcard, or a NUL that would cut a path short and name another one.
bool HasWildcardOrNul(const char* text, size_t size) {
  return std::memchr(text, '*', size) != nullptr || std::memchr(text, '?', size) != nullptr ||
         std::memchr(text, '\0', size) != nullptr;
}

// A path the services may hand to the system: not empty, no wildcard, and
// no NUL.
bool Usable(const std::string& path) {
  return !path.empty() && !HasWildcardOrNul(path.data(), path.size());
}

char PresentedByte(char c) { return kPresented.Of[static_cast<unsigned char>(c)]; }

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
  constexpr char kStem[] = "/proc/self/fd/";
  std::memcpy(path.Text, kStem, sizeof kStem - 1);
  char digits[12];
  size_t count = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = sizeof kStem - 1;
  while (count > 0) path.Text[at++] = digits[--count];
  path.Text[at] = '\0';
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
// in no known form, or one that cannot be read. *absent tells that the
// entry has no value at all. A file system that turns out to have no xattrs
// after all is not asked again.
uint32_t StoredAttributes(int dirFd, const char* name, bool sameDevice, dev_t device, Store* store,
                          bool* absent) {
  if (*store == Store::None) return 0;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  const ssize_t size = ReadValue(dirFd, name, *store, small, &value);
  if (size < 0) {
    *absent = errno == ENODATA;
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

// /proc/self/fd, opened once at the first need and kept: where the
// *xattrat calls exist, a value of an opened entry is then reached through
// its descriptor's link by the number alone, rather than by resolving the
// whole /proc path for every read and write.
int g_procFds = -1;
bool g_procFdsTried = false;

int ProcFds() {
  if (!g_procFdsTried) {
    g_procFdsTried = true;
    g_procFds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return g_procFds;
}

constexpr size_t kProcStem = sizeof "/proc/self/fd/" - 1;

// Reads or, with write set, writes (replacing only) a value of the entry
// behind an O_PATH descriptor: the size read or 0 written, or -1 with errno.
ssize_t ValueOfOpened(int fd, const char* key, unsigned char* value, size_t size, bool write) {
  const ProcPath path = ProcPathOf(fd);
  bool refused = false;
  if (g_haveXattrat && ProcFds() >= 0) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                      write ? static_cast<uint32_t>(XATTR_REPLACE) : 0u};
    const long got = syscall(write ? SYS_setxattrat : SYS_getxattrat, g_procFds,
                             path.Text + kProcStem, 0, key, &args, sizeof args);
    if (got >= 0) return static_cast<ssize_t>(got);
    if (errno != ENOSYS && errno != EPERM) return -1;
    // ENOSYS: an older kernel. EPERM may be a seccomp filter refusing a call
    // it does not know: the path through /proc then decides.
    if (errno == ENOSYS) {
      g_haveXattrat = false;
    } else {
      refused = true;
    }
  }
  const ssize_t done = write ? setxattr(path.Text, key, value, size, XATTR_REPLACE)
                             : getxattr(path.Text, key, value, size);
  if (refused && (done >= 0 || errno != EPERM)) g_haveXattrat = false;
  return done;
}

// Writes the stored value of the opened entry back with the four bits
// cleared, in the form it had. It is read here, right before the write and
// on the same descriptor, rather than kept from the listing: what is written
// must keep what is stored now (Samba may have set the creation time since),
// and the window in which a client's write can be lost stays as short as
// xattrs allow. Both go through the descriptor's /proc link, since the
// f*xattr calls refuse an O_PATH descriptor; the name is not looked up
// again. No value, or one in no known form, is left as it is; a value that
// cannot be read is a failure, not a reset.
bool ClearStored(int fd, Store store) {
  if (store == Store::None) return true;
  const char* key = KeyOf(store);
  unsigned char small[kSmallValue];
  const unsigned char* value = small;
  ssize_t size = ValueOfOpened(fd, key, small, sizeof small, false);
  if (size < 0 && errno == ERANGE) {
    value = g_largeValue;
    size = ValueOfOpened(fd, key, g_largeValue, sizeof g_largeValue, false);
  }
  if (size < 0) return errno == ENODATA || errno == ENOTSUP;
  std::string cleared;
  bool changed = false;
  const size_t length = static_cast<size_t>(size);
  const bool known = store == Store::Ntfs ? ClearNtfsAttrib(value, length, &cleared, &changed)
                                          : ClearDosAttrib(value, length, &cleared, &changed);
  if (!known || !changed) return true;
  // Replace only: a value removed since it was read is not brought back.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(cleared.data());
  if (ValueOfOpened(fd, key, bytes, cleared.size(), true) == 0) return true;
  return errno == ENODATA;
}

// What the listing learnt of the entry it gave last, so that a reset of
// that entry, which follows at once, need not ask again.
struct EntrySeen {
  bool Known = false;   // a regular file or directory
  bool Absent = false;  // it had no stored value
};

// Whether a directory is the root of a file system mounted inside the tree.
// The kernel says so exactly where it reports the attribute (Linux 5.8 on);
// elsewhere a change of device is taken for one, which also holds at a btrfs
// subvolume, the one case the attribute tells apart.
bool IsMountRoot(const struct statx& status, dev_t device, dev_t listedDevice) {
  if (status.stx_attributes_mask & kStatxMountRoot)
    return (status.stx_attributes & kStatxMountRoot) != 0;
  return device != listedDevice;
}

// The attribute word of a listed entry, read without following a link. A
// link is a reparse point and nothing more: its target is never looked at,
// since looking could hang on a file system that does not answer. A mount
// point is a reparse point too, as a mounted volume's folder is on Windows:
// reset, but never entered. A FIFO, socket or device is a plain file that
// carries nothing to reset. A name starting with "." is not hidden: only a
// stored value says so.
uint32_t EntryAttributes(int dirFd, const char* name, unsigned char type, dev_t listedDevice,
                         Store* store, EntrySeen* seen) {
  seen->Known = false;
  seen->Absent = false;
  struct statx status;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE,
            &status) != 0)
    return ListedTypeAttributes(type);
  const mode_t mode = status.stx_mode;
  if (S_ISLNK(mode)) return kReparsePoint;
  // Only regular files and directories carry attributes a reset can clear.
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return 0;
  const dev_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
  uint32_t word = ModeAttributes(mode);
  if (S_ISDIR(mode) && IsMountRoot(status, device, listedDevice)) word |= kReparsePoint;
  seen->Known = true;
  return word | StoredAttributes(dirFd, name, device == listedDevice, device, store,
                                 &seen->Absent);
}

// -------------------------------------------------------- opening folders

// The walk's start directory, opened by the first listing of the run. Every
// later directory below it is reached from this descriptor, or from one
// kept below it, without passing any link, so a directory swapped for a
// link between its parent's listing and its own turn cannot lead the walk
// out of the tree. Only the start itself may be a link: the user named it.
// There is no other way in: a directory that cannot be reached so is not
// listed.
int g_startFd = -1;
std::string g_startPath;  // as the core spells it
bool g_listedBefore = false;
bool g_haveOpenat2 = true;

constexpr int kDirectoryFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory below the start kept open, with its path as the core spells
// it and "\". Breadth first, the next directory is often a child of the one
// listed last (always, in a chain), and past the longest path the system
// takes in one call, a directory's children, opened one after another, are
// each as deep as the first: opening from a kept ancestor costs the names
// below it instead of the whole depth. A kept directory is where the walk
// found it; should it be moved since, what lies below it is reached where
// it is now, never through a link.
struct KeptDir {
  int Fd = -1;
  std::string Path;
};
KeptDir g_lastListed;
// The parent of the last directory opened step by step past that length.
KeptDir g_keptParent;

void Forget(KeptDir* kept) {
  if (kept->Fd >= 0) close(kept->Fd);
  kept->Fd = -1;
  kept->Path.clear();
}

void Keep(KeptDir* kept, int fd, const char* path, size_t size) {
  Forget(kept);
  kept->Fd = fd;
  kept->Path.assign(path, size);
}

// The native spelling of a path below the start, in g_native, or false
// when one of its components is empty, "." or "..", which would not name a
// directory below it.
bool SplitBelow(const char* rest, size_t size) {
  g_native.assign(rest, size);
  char* part = g_native.data();
  char* const end = part + size;
  while (true) {
    char* cut = static_cast<char*>(std::memchr(part, '\\', static_cast<size_t>(end - part)));
    const size_t length = static_cast<size_t>((cut != nullptr ? cut : end) - part);
    if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))))
      return false;
    if (cut == nullptr) return true;
    *cut = '/';
    part = cut + 1;
  }
}

// One component at a time from base, where openat2 is missing, refuses the
// path or cannot take its length; g_native is used up. Directories on the
// way need only be searchable, as in a path lookup. With *parent given, the
// last directory on the way is left open there instead of closed (-1 when
// there was none but base).
int OpenStepwise(int base, int access, int* parent) {
  if (parent != nullptr) *parent = -1;
  int fd = base;
  char* part = g_native.data();
  while (true) {
    char* cut = std::strchr(part, '/');
    const bool last = cut == nullptr;
    if (!last) *cut = '\0';
    const int next = openat(fd, part, (last ? access : O_PATH) | kDirectoryFlags);
    if (fd != base) {
      if (last && parent != nullptr && next >= 0) {
        *parent = fd;
      } else {
        const int error = errno;
        close(fd);
        errno = error;
      }
    }
    if (next < 0 || last) return next;
    fd = next;
    part = cut + 1;
  }
}

// Opens dir, below the start, from the deepest kept directory above it, or
// from the start.
int OpenFromKept(const char* dir, size_t size, int access) {
  const KeptDir* base = nullptr;
  for (const KeptDir* kept : {&g_lastListed, &g_keptParent}) {
    const size_t length = kept->Path.size();
    if (kept->Fd >= 0 && length < size && (base == nullptr || length > base->Path.size()) &&
        std::memcmp(dir, kept->Path.data(), length) == 0)
      base = kept;
  }
  const int baseFd = base != nullptr ? base->Fd : g_startFd;
  const size_t restAt = base != nullptr ? base->Path.size() : g_startPath.size() + 1;
  if (!SplitBelow(dir + restAt, size - restAt)) return -1;
  if (g_haveOpenat2 && g_native.size() < PATH_MAX) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(access | kDirectoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, baseFd, g_native.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) g_haveOpenat2 = false;
    // A seccomp filter may refuse the call it does not know with EPERM; the
    // stepwise walk does without it.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  // Only past the longest path is the parent worth keeping: below it, one
  // openat2 call from the start costs about the same.
  const bool deep = g_native.size() >= PATH_MAX;
  int parent = -1;
  const int fd = OpenStepwise(baseFd, access, deep ? &parent : nullptr);
  if (parent >= 0) {
    const char* cut = static_cast<const char*>(memrchr(dir, '\\', size));
    Keep(&g_keptParent, parent, dir, static_cast<size_t>(cut - dir) + 1);
  }
  return fd;
}

// Opens a directory that the core names (not the first listing's) below
// the start directory, or the start itself, without following a link in
// any component below the start. Any other directory is not opened.
int OpenDirectory(const char* dir, size_t size, int access) {
  const size_t start = g_startPath.size();
  if (g_startFd < 0 || size < start || std::memcmp(dir, g_startPath.data(), start) != 0) {
    errno = ENOENT;
    return -1;
  }
  if (size == start) return openat(g_startFd, ".", access | O_DIRECTORY | O_CLOEXEC);
  if (dir[start] != '\\') {
    errno = ENOENT;
    return -1;
  }
  int fd = OpenFromKept(dir, size, access);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
      (g_lastListed.Fd >= 0 || g_keptParent.Fd >= 0)) {
    // Out of descriptors: the ones kept to save work are given up first.
    Forget(&g_lastListed);
    Forget(&g_keptParent);
    fd = OpenFromKept(dir, size, access);
  }
  return fd;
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
// One per clock: the run time reads the exact clock, the title the coarse
// one (the kernel's last tick, read without asking the hardware), which is
// as fine as a seconds digit needs. Kept apart, neither flips the other's
// second back and forth near its end.
LocalSecond g_local;
LocalSecond g_coarse;

void AppendTwoDigits(std::string* text, int value) {
  *text += static_cast<char>('0' + value / 10 % 10);
  *text += static_cast<char>('0' + value % 10);
}

// Reads a clock, refreshing its broken-down time when the second changed;
// gives the milliseconds within the second.
int ReadClock(clockid_t clock, LocalSecond* kept) {
  timespec now = {0, 0};
  clock_gettime(clock, &now);
  if (now.tv_sec != kept->Second) {
    tm local;
    if (localtime_r(&now.tv_sec, &local) != nullptr) {
      kept->Second = now.tv_sec;
      kept->Hour = local.tm_hour;
      kept->Minute = local.tm_min;
      kept->SecondOfMinute = local.tm_sec;
      kept->Text.clear();
      AppendTwoDigits(&kept->Text, local.tm_hour);
      kept->Text += ':';
      AppendTwoDigits(&kept->Text, local.tm_min);
      kept->Text += ':';
      AppendTwoDigits(&kept->Text, local.tm_sec);
    }
  }
  return static_cast<int>(now.tv_nsec / 1000000);
}

// ------------------------------------------------------------------ title

int g_tty = -1;
bool g_ttyTried = false;

}  // namespace

// ----------------------------------------------------------- the services

namespace {
// Room for the entries of one getdents64 call; a directory of a few dozen
// entries comes in one call, and one more says it is done.
constexpr size_t kListingBuffer = 64 * 1024;
}  // namespace

struct Listing {
  int Fd = -1;
  std::string Prefix;  // the directory part and "\", as the core spells it
  dev_t Device = 0;
  Store Kind = Store::None;  // where its entries keep their attributes
  // The entry given last, while its bytes are still in Buffer.
  const char* LastName = nullptr;
  size_t LastNameSize = 0;
  EntrySeen Last;
  size_t Next = 0;    // the next record in Buffer
  size_t Filled = 0;  // bytes the last getdents64 call gave
  alignas(8) char Buffer[kListingBuffer];
};

namespace {
// The listing the core has open; a reset of one of its entries acts through
// it instead of resolving the path a second time.
Listing* g_current = nullptr;
// A closed listing kept, buffer and all, for the next one: the walk lists
// one directory after another.
Listing* g_spareListing = nullptr;

// Whether a listed name holds a byte the core cannot carry, looked at a
// word at a time; most names hold none.
bool NeedsPresenting(const char* name, size_t size) {
  uint64_t found = 0;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) found |= ControlOrBackslash(WordAt(name + at));
  for (; at < size; ++at) found |= kPresented.Of[static_cast<unsigned char>(name[at])] != name[at];
  return found != 0;
}

// struct linux_dirent64, whose name runs to the end of the record.
struct Dirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short Reclen;
  unsigned char Type;
  char Name[1];
};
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
  // The options a Linux user tries first, taken only as the whole text, so
  // that "./--help" or "--help x" is still a path. Help is asked for the
  // way the core knows; the banner is out by now, so --version just ends.
  if (text == "--help" || text == "-h") return "?";
  if (text == "--version") EndProcess(0);
  return text;
}

bool WriteLine(const std::string& text) {
  const size_t size = text.size() + 2;
  bool written = true;
  const size_t used = g_outputUsed.load(std::memory_order_relaxed);
  if (used + size > kOutputBlock) written = FlushOutput();
  if (size >= kOutputBlock) {
    std::string line(size, '\0');
    PutLine(line.data(), text);
    return WriteOut(line.data(), line.size()) && written;
  }
  // Shown straight into the block; a terminal gets it at once.
  const size_t at = g_outputUsed.load(std::memory_order_relaxed);
  PutLine(g_output + at, text);
  MarkLinesPut(at + size);
  if (g_stdoutIsTerminal) return FlushOutput() && written;
  return written;
}

void WritePending(bool overdue) {
  if (g_outputUsed.load(std::memory_order_relaxed) == 0) return;
  if (overdue) {
    timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long long waitedMs = (now.tv_sec - g_pendingSince.tv_sec) * 1000LL +
                               (now.tv_nsec - g_pendingSince.tv_nsec) / 1000000;
    if (waitedMs <= 1000) return;
  }
  FlushOutput();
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
  if (stat(NativeText(path.data(), path.size()), &status) != 0) return false;
  *attributes = ModeAttributes(status.st_mode);
  return true;
}

namespace {

bool g_haveFchmodat2 = true;

// Changes the mode of the opened entry itself. Where fchmodat2 is missing
// (before Linux 6.6), the descriptor's /proc link reaches the same inode;
// fchmod refuses an O_PATH descriptor.
bool ChmodOpened(int fd, mode_t mode) {
  if (g_haveFchmodat2) {
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
    if (errno == ENOSYS) {
      g_haveFchmodat2 = false;
    } else {
      // A seccomp filter may refuse a call it does not know with EPERM, as
      // a mode change by someone not the owner is: the other way decides.
      if (chmod(ProcPathOf(fd).Text, mode) == 0) {
        g_haveFchmodat2 = false;
        return true;
      }
      if (errno != EPERM) g_haveFchmodat2 = false;
      return false;
    }
  }
  return chmod(ProcPathOf(fd).Text, mode) == 0;
}

// The mode a reset leaves, from the mode found on the entry. Only an entry
// with no write bit at all is read-only, and only such an entry gains
// anything: the owner's write bit, and a write bit wherever reading is
// allowed, within the umask; never a read or execute bit. A directory and a
// set-id file gain the owner's write bit alone, whatever the umask: a
// directory that others may write lets them rename and replace what it
// holds, and a set-id program that others may write runs their code with
// its owner's rights. False when the umask masks the owner's write bit,
// which would leave the entry read-only to its owner.
bool ClearedMode(mode_t found, mode_t mask, mode_t* wanted) {
  const mode_t mode = found & 07777;
  *wanted = mode;
  if ((mode & 0222) != 0) return true;
  if ((mask & 0200) != 0) return false;
  mode_t added = 0200;
  if (!S_ISDIR(found) && (mode & (S_ISUID | S_ISGID)) == 0) added |= (mode & 044) >> 1;
  *wanted = static_cast<mode_t>(mode | (added & ~mask));
  return true;
}

// Resets the entry behind an O_PATH descriptor: everything is decided from
// what that descriptor's inode says, and done to that inode, so an entry
// swapped for another between the listing and here is reset with its own
// mode, or not at all. A link or a special file is never touched. Someone
// acting on another's file (root, or a holder of CAP_FOWNER) leaves a file
// with more than one hard link as it is: the other names may lie outside the
// tree, where the owner could have linked a file they may not change. The
// mode comes first, so that an owner who is not root may then write the
// stored value; both must succeed. noValue: the listing found no stored
// value on this name, so none is read.
bool ResetOpened(int fd, Store store, bool noValue) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  if (S_ISREG(status.st_mode) && status.st_nlink > 1 && status.st_uid != geteuid()) return false;
  mode_t wanted = 0;
  if (!ClearedMode(status.st_mode, g_umask, &wanted)) return false;
  if (wanted != (status.st_mode & 07777) && !ChmodOpened(fd, wanted)) return false;
  if (noValue) return true;
  return ClearStored(fd, store);
}

// Opens a listed entry once, without following a link, and resets it
// through that descriptor.
bool ResetAt(int dirFd, const char* name, Store store, const EntrySeen* seen) {
  const int fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool reset = ResetOpened(fd, store, seen != nullptr && seen->Known && seen->Absent);
  close(fd);
  return reset;
}

}  // namespace

bool ResetAttributes(const std::string& path) {
  if (!Usable(path)) return false;
  const size_t cut = path.rfind('\\');
  const size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
  const char* name = path.c_str() + nameAt;
  const size_t nameSize = path.size() - nameAt;
  if (nameSize == 0 || (name[0] == '.' && (nameSize == 1 || (nameSize == 2 && name[1] == '.'))))
    return false;
  Listing* current = g_current;
  if (current != nullptr && cut != std::string::npos && nameAt == current->Prefix.size() &&
      std::memcmp(path.data(), current->Prefix.data(), nameAt) == 0) {
    const bool last = current->LastName != nullptr && current->LastNameSize == nameSize &&
                      std::memcmp(current->LastName, name, nameSize) == 0;
    return ResetAt(current->Fd, name, current->Kind, last ? &current->Last : nullptr);
  }
  const int parent = cut == std::string::npos ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                              : OpenDirectory(path.data(), cut, O_PATH);
  if (parent < 0) return false;
  dev_t device = 0;
  const bool reset = ResetAt(parent, name, StoreOfDirectory(parent, &device), nullptr);
  close(parent);
  return reset;
}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  const bool firstOfRun = !g_listedBefore;
  g_listedBefore = true;
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos) return nullptr;
  // Only the pattern that matches every name is supported.
  if (pattern.compare(cut + 1, std::string::npos, "*.*") != 0 &&
      pattern.compare(cut + 1, std::string::npos, "*") != 0)
    return nullptr;
  const char* dir = pattern.data();
  if (HasWildcardOrNul(dir, cut)) return nullptr;

  int fd = -1;
  if (firstOfRun) {
    // The start's listing reads from the descriptor the walk keeps, so that
    // one descriptor is all a run needs.
    fd = open(cut == 0 ? "/" : NativeText(dir, cut), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      g_startFd = fd;
      g_startPath.assign(dir, cut);
    }
  } else {
    fd = OpenDirectory(dir, cut, O_RDONLY);
  }
  if (fd < 0) return nullptr;
  Listing* listing = g_spareListing;
  g_spareListing = nullptr;
  if (listing == nullptr) listing = new Listing;
  listing->Fd = fd;
  listing->Prefix.assign(dir, cut + 1);
  listing->LastName = nullptr;
  listing->Next = 0;
  listing->Filled = 0;
  listing->Kind = StoreOfDirectory(fd, &listing->Device);
  g_current = listing;
  // Every directory holds "." on Windows, so a listing that opens always
  // has a first entry; the system's own "." and ".." are passed over.
  first->Name.assign(1, '.');
  first->Attributes = kDirectory;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  while (true) {
    if (listing->Next >= listing->Filled) {
      // The buffer is about to be overwritten, and the last name with it.
      listing->LastName = nullptr;
      const long got = syscall(SYS_getdents64, listing->Fd, listing->Buffer, kListingBuffer);
      if (got <= 0) return false;
      listing->Filled = static_cast<size_t>(got);
      listing->Next = 0;
    }
    const Dirent64* found = reinterpret_cast<const Dirent64*>(listing->Buffer + listing->Next);
    listing->Next += found->Reclen;
    const char* name = found->Name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry->Attributes = EntryAttributes(listing->Fd, name, found->Type, listing->Device,
                                        &listing->Kind, &listing->Last);
    const size_t size = std::strlen(name);
    listing->LastName = name;
    listing->LastNameSize = size;
    entry->Name.assign(name, size);
    if (NeedsPresenting(name, size)) {
      for (char& c : entry->Name) c = PresentedByte(c);
    }
    return true;
  }
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (g_current == listing) g_current = nullptr;
  // Kept for the directories below it; the start's is kept anyway.
  if (listing->Fd != g_startFd) {
    Keep(&g_lastListed, listing->Fd, listing->Prefix.data(), listing->Prefix.size());
  }
  listing->Fd = -1;
  listing->LastName = nullptr;
  if (g_spareListing == nullptr) {
    g_spareListing = listing;
  } else {
    delete listing;
  }
}

long double SecondsSinceMidnight() {
  const int milliseconds = ReadClock(CLOCK_REALTIME, &g_local);
  const long long total = g_local.Hour * 3600000LL + g_local.Minute * 60000LL +
                          g_local.SecondOfMinute * 1000LL + milliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  ReadClock(CLOCK_REALTIME_COARSE, &g_coarse);
  return g_coarse.Text;
}

void SetTitle(const std::string& title) {
  if (!g_ttyTried) {
    g_ttyTried = true;
    g_tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (g_tty < 0) return;
  std::string sequence = "\x1b]0;";
  const size_t begin = sequence.size();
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
  ShowHighBytes(sequence.data() + begin, sequence.size() - begin);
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
  if (g_outputUsed.load(std::memory_order_relaxed) > 0) FlushOutput();
  std::exit(status);
}

// Nothing here may allocate: it ends runs whose memory is gone. The line
// joins the pending block when it fits, so it goes out in the same write.
void EndWithLine(const char* text, int status) {
  const size_t size = std::strlen(text);
  const size_t used = g_outputUsed.load(std::memory_order_relaxed);
  if (used + size + 2 <= kOutputBlock) {
    std::memcpy(g_output + used, text, size);
    std::memcpy(g_output + used + size, "\r\n", 2);
    MarkLinesPut(used + size + 2);
    FlushOutput();
  } else {
    if (used > 0) FlushOutput();
    WriteOut(text, size);
    WriteOut("\r\n", 2);
  }
  _exit(status);
}

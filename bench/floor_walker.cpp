// The floor: the least work the kernel allows for what the tool must learn
// and, with --reset, do.
//
// Lists every directory below the start, breadth first, and reads each
// entry's mode and its user.DOSATTRIB value, as cheaply as Linux allows:
// getdents64 into a large buffer, one fstatat per entry, and one getxattrat
// per regular file or directory (a single-component lookup relative to the
// open directory). Prints nothing unless -v is given, and sets no title.
//
//   floor_walker [-v] [--stat=fstatat|statx] [--xattr=at|chdir|none]
//                [--open=openat|openat2] [--secure] [--reset=none|secure|insecure] DIR
//
// --xattr=chdir is the fallback for kernels without getxattrat: fchdir into
// each listed directory and lgetxattr on the bare name. Both forms resolve
// one component per entry; a full path per entry would cost a lookup of
// every component. --open=openat2 opens each directory as flagwipe must,
// refusing links and anything outside the start, to show what that costs.
//
// --secure reads each entry as a listing must that never enters a mount
// made over a name and reads mode and value of one inode: openat2 of the
// name as O_PATH with RESOLVE_NO_XDEV, statx of that descriptor, the value
// through its /proc/self/fd link (getxattrat of the number in /proc/self/fd)
// for a regular file or directory, close.
//
// --reset does what a reset must for every entry with no write bit or with
// one of the four bits in its value: the owner's write bit (and the umask's
// others), and the value rewritten without the four bits. --reset=secure
// makes the secure reset's calls, in their cheapest form: openat2 of the
// name as O_PATH with RESOLVE_NO_XDEV, fstat and the check that it is the
// inode listed, fchmodat2 (AT_EMPTY_PATH) where the mode changes, the value
// read again and rewritten (XATTR_REPLACE) through the /proc/self/fd link,
// close. --reset=insecure does the same by name: fchmodat and setxattrat of
// the listed name, for the price of the rules.
//
// Directories are opened as flagwipe opens them: from the start, or from
// the directory listed last when it is their parent, and one component at
// a time where the path from the start is longer than the system takes in
// one call, so that trees of any depth have a floor.
#include <errno.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dosattrib.h"

namespace {

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

struct XattrArgs {
  uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

constexpr const char* kName = "user.DOSATTRIB";

enum class StatMode { Fstatat, Statx };
enum class XattrMode { At, Chdir, None };
enum class OpenMode { Openat, Openat2 };
enum class ResetMode { None, Secure, Insecure };

struct Modes {
  StatMode Stat = StatMode::Fstatat;
  XattrMode Xattr = XattrMode::At;
  OpenMode Open = OpenMode::Openat;
  bool Secure = false;
  ResetMode Reset = ResetMode::None;
  mode_t Umask = 022;
};

struct Counts {
  uint64_t Dirs = 0;
  uint64_t Entries = 0;
  uint64_t ReadOnly = 0;
  uint64_t WithValue = 0;
  uint64_t Unlistable = 0;
  uint64_t Reset = 0;
  uint64_t ResetFailed = 0;
};

// Every directory found, in the order found, which is the order listed:
// its parent's index and its name. A path is put together only where a
// directory is opened from the start; a child of the directory listed last
// is opened by its name, so that a chain costs its names, not its depth.
struct DirTable {
  std::vector<uint32_t> Parent;
  std::vector<size_t> NameAt;  // offset in Names of each name, NUL-ended
  std::string Names;

  void Push(uint32_t parent, const char* name, size_t size) {
    Parent.push_back(parent);
    NameAt.push_back(Names.size());
    Names.append(name, size).append(1, '\0');
  }
  const char* Name(uint32_t index) const { return Names.c_str() + NameAt[index]; }
  // The path of index relative to the start ("" for the start).
  void PathOf(uint32_t index, std::string* path) const {
    std::vector<uint32_t> up;
    for (uint32_t at = index; at != 0; at = Parent[at]) up.push_back(at);
    path->clear();
    for (size_t i = up.size(); i-- > 0;) {
      if (!path->empty()) path->append(1, '/');
      path->append(Name(up[i]));
    }
  }
};

struct Dirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short Reclen;
  unsigned char Type;
  char Name[1];
};

bool ReadMode(StatMode how, int dirFd, const char* name, mode_t* mode) {
  if (how == StatMode::Statx) {
    struct statx status;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE,
              &status) != 0)
      return false;
    *mode = status.stx_mode;
    return true;
  }
  struct stat status;
  if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *mode = status.st_mode;
  return true;
}

// What the listing learnt of one entry: its mode, inode and value.
struct Seen {
  mode_t Mode = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Valued = false;
  uint32_t Word = 0;
};

int g_procFds = -1;  // /proc/self/fd

// The number of fd, as its /proc/self/fd link is named.
const char* Number(int fd, char (&text)[16]) {
  std::snprintf(text, sizeof text, "%d", fd);
  return text;
}

long ValueAt(bool write, int at, const char* name, int flags, unsigned char* value, size_t size) {
  XattrArgs args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                    write ? static_cast<uint32_t>(XATTR_REPLACE) : 0u};
  return syscall(write ? SYS_setxattrat : SYS_getxattrat, at, name, flags, kName, &args,
                 sizeof args);
}

void NoteValue(const unsigned char* value, long got, Seen* seen, Counts* counts) {
  ++counts->WithValue;
  seen->Valued = true;
  uint32_t word = 0;
  if (got > 0 && ReadDosAttrib(value, static_cast<size_t>(got), &word))
    seen->Word = word & kStoredResetBits;
}

// One read of the value; false when the file system keeps no extended
// attributes at all, so that the walk stops asking.
bool ReadValue(XattrMode* how, int dirFd, const char* name, Seen* seen, Counts* counts) {
  unsigned char value[256];
  long got = -1;
  if (*how == XattrMode::At) {
    got = ValueAt(false, dirFd, name, AT_SYMLINK_NOFOLLOW, value, sizeof value);
    if (got < 0 && errno == ENOSYS) {
      *how = XattrMode::Chdir;
      if (fchdir(dirFd) != 0) return false;
    }
  }
  if (*how == XattrMode::Chdir) got = lgetxattr(name, kName, value, sizeof value);
  if (got >= 0 || errno == ERANGE) {
    NoteValue(value, got, seen, counts);
    return true;
  }
  return errno != ENOTSUP;
}

// A listed name is one component: RESOLVE_NO_XDEV is all it needs, and the
// scoped lookup of RESOLVE_BENEATH would cost more for nothing.
int OpenPath(int dirFd, const char* name) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_XDEV;
  return static_cast<int>(syscall(SYS_openat2, dirFd, name, &how, sizeof how));
}

// The secure listing of one entry: opened once as O_PATH, its own statx,
// its value through the descriptor. False when it cannot be examined.
bool ReadSecurely(XattrMode* how, int dirFd, const char* name, Seen* seen, Counts* counts) {
  const int fd = OpenPath(dirFd, name);
  if (fd < 0) return false;
  struct statx status;
  const bool examined = statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                              STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, &status) == 0;
  if (examined) {
    seen->Mode = status.stx_mode;
    seen->Device = makedev(status.stx_dev_major, status.stx_dev_minor);
    seen->Inode = status.stx_ino;
  }
  if (examined && (S_ISREG(seen->Mode) || S_ISDIR(seen->Mode)) && *how != XattrMode::None) {
    unsigned char value[256];
    char number[16];
    const long got = ValueAt(false, g_procFds, Number(fd, number), 0, value, sizeof value);
    if (got >= 0 || errno == ERANGE)
      NoteValue(value, got, seen, counts);
    else if (errno == ENOTSUP)
      *how = XattrMode::None;
  }
  close(fd);
  return examined;
}

// The value with the four bits cleared, in the form it had; false when it
// needs no write.
bool Cleared(const unsigned char* value, long got, std::string* out) {
  bool changed = false;
  return got > 0 && ClearDosAttrib(value, static_cast<size_t>(got), out, &changed) && changed;
}

mode_t WantedMode(mode_t mode, mode_t umask) {
  if ((mode & 0222) != 0) return mode & 07777;
  const mode_t write = S_ISDIR(mode) ? 0200 : ((mode & 0444) >> 1 & ~umask) | 0200;
  return (mode & 07777) | write;
}

bool ResetSecurely(const Modes& modes, int dirFd, const char* name, const Seen& seen) {
  const int fd = OpenPath(dirFd, name);
  if (fd < 0) return false;
  struct stat status;
  bool done =
      fstat(fd, &status) == 0 && status.st_dev == seen.Device && status.st_ino == seen.Inode;
  const mode_t wanted = WantedMode(status.st_mode, modes.Umask);
  if (done && wanted != (status.st_mode & 07777))
    done = syscall(SYS_fchmodat2, fd, "", wanted, AT_EMPTY_PATH) == 0;
  if (done && seen.Word != 0) {
    unsigned char value[256];
    char number[16];
    const long got = ValueAt(false, g_procFds, Number(fd, number), 0, value, sizeof value);
    std::string cleared;
    if (Cleared(value, got, &cleared))
      done = ValueAt(true, g_procFds, number, 0, reinterpret_cast<unsigned char*>(cleared.data()),
                     cleared.size()) == 0;
  }
  close(fd);
  return done;
}

bool ResetByName(const Modes& modes, XattrMode how, int dirFd, const char* name, const Seen& seen,
                 const unsigned char* value, long got) {
  bool done = true;
  const mode_t wanted = WantedMode(seen.Mode, modes.Umask);
  if (wanted != (seen.Mode & 07777)) done = fchmodat(dirFd, name, wanted, 0) == 0;
  std::string cleared;
  if (done && seen.Word != 0 && Cleared(value, got, &cleared)) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(cleared.data());
    done = how == XattrMode::Chdir
               ? lsetxattr(name, kName, bytes, cleared.size(), XATTR_REPLACE) == 0
               : ValueAt(true, dirFd, name, AT_SYMLINK_NOFOLLOW, bytes, cleared.size()) == 0;
  }
  return done;
}

// Where the walk stands.
struct Walk {
  int StartFd = -1;
  int LastFd = -1;  // the directory listed last, kept for its children
  uint32_t LastIndex = 0;
  std::string Path;  // storage for a path from the start
};

// Opens directory index, below the start, as flagwipe does: from the
// directory listed last when it is the parent, else from the start in one
// call, or one component at a time where the path is too long for one.
int OpenDir(OpenMode mode, Walk* walk, const DirTable& dirs, uint32_t index) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (index == 0) return openat(walk->StartFd, ".", kFlags);
  int base = walk->StartFd;
  const char* rel = dirs.Name(index);
  if (walk->LastFd >= 0 && dirs.Parent[index] == walk->LastIndex) {
    base = walk->LastFd;
  } else {
    dirs.PathOf(index, &walk->Path);
    rel = walk->Path.c_str();
  }
  if (std::strlen(rel) >= PATH_MAX) {
    // One component at a time, each opened as O_PATH on the way.
    std::string path(rel);
    char* part = path.data();
    int fd = base;
    while (true) {
      char* cut = std::strchr(part, '/');
      if (cut != nullptr) *cut = '\0';
      const int next =
          openat(fd, part, cut != nullptr ? O_PATH | O_DIRECTORY | O_NOFOLLOW : kFlags);
      if (fd != base) close(fd);
      if (next < 0 || cut == nullptr) return next;
      fd = next;
      part = cut + 1;
    }
  }
  if (mode == OpenMode::Openat) return openat(base, rel, kFlags);
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_XDEV;
  return static_cast<int>(syscall(SYS_openat2, base, rel, &how, sizeof how));
}

// Whether the listed entry needs a reset: no write bit, or one of the four
// bits in its value.
bool Needs(const Seen& seen) {
  if (!S_ISREG(seen.Mode) && !S_ISDIR(seen.Mode)) return false;
  return (seen.Mode & 0222) == 0 || seen.Word != 0;
}

void ListOne(Modes* modes, Walk* walk, uint32_t index, DirTable* dirs, Counts* counts) {
  const int fd = OpenDir(modes->Open, walk, *dirs, index);
  if (fd < 0) {
    ++counts->Unlistable;
    return;
  }
  ++counts->Dirs;
  if (modes->Xattr == XattrMode::Chdir && fchdir(fd) != 0) modes->Xattr = XattrMode::None;
  alignas(8) static char buffer[64 * 1024];
  while (true) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const Dirent64* entry = reinterpret_cast<const Dirent64*>(buffer + at);
      at += entry->Reclen;
      const char* name = entry->Name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      ++counts->Entries;
      Seen seen;
      unsigned char value[256];
      long valueSize = -1;
      if (modes->Secure) {
        if (!ReadSecurely(&modes->Xattr, fd, name, &seen, counts)) continue;
      } else {
        if (!ReadMode(modes->Stat, fd, name, &seen.Mode)) continue;
        if ((S_ISREG(seen.Mode) || S_ISDIR(seen.Mode)) && modes->Xattr != XattrMode::None) {
          if (modes->Reset == ResetMode::Insecure) {
            // The value is kept for the rewrite by name.
            valueSize = modes->Xattr == XattrMode::Chdir
                            ? lgetxattr(name, kName, value, sizeof value)
                            : ValueAt(false, fd, name, AT_SYMLINK_NOFOLLOW, value, sizeof value);
            if (valueSize >= 0) NoteValue(value, valueSize, &seen, counts);
          } else if (!ReadValue(&modes->Xattr, fd, name, &seen, counts)) {
            modes->Xattr = XattrMode::None;
          }
        }
      }
      if ((seen.Mode & 0222) == 0) ++counts->ReadOnly;
      if (S_ISDIR(seen.Mode)) dirs->Push(index, name, std::strlen(name));
      if (modes->Reset == ResetMode::None || !Needs(seen)) continue;
      const bool done = modes->Reset == ResetMode::Secure
                            ? ResetSecurely(*modes, fd, name, seen)
                            : ResetByName(*modes, modes->Xattr, fd, name, seen, value, valueSize);
      ++(done ? counts->Reset : counts->ResetFailed);
    }
  }
  // Kept for its children, which follow at once where it is the last of
  // its level's parents (always, in a chain).
  if (walk->LastFd >= 0) close(walk->LastFd);
  walk->LastFd = fd;
  walk->LastIndex = index;
}

int Usage() {
  std::fputs(
      "usage: floor_walker [-v] [--stat=fstatat|statx] [--xattr=at|chdir|none]\n"
      "                    [--open=openat|openat2] [--secure] [--reset=none|secure|insecure] DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  Modes modes;
  const char* start = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(arg, "--stat=fstatat") == 0) {
      modes.Stat = StatMode::Fstatat;
    } else if (std::strcmp(arg, "--stat=statx") == 0) {
      modes.Stat = StatMode::Statx;
    } else if (std::strcmp(arg, "--xattr=at") == 0) {
      modes.Xattr = XattrMode::At;
    } else if (std::strcmp(arg, "--xattr=chdir") == 0) {
      modes.Xattr = XattrMode::Chdir;
    } else if (std::strcmp(arg, "--xattr=none") == 0) {
      modes.Xattr = XattrMode::None;
    } else if (std::strcmp(arg, "--open=openat") == 0) {
      modes.Open = OpenMode::Openat;
    } else if (std::strcmp(arg, "--open=openat2") == 0) {
      modes.Open = OpenMode::Openat2;
    } else if (std::strcmp(arg, "--secure") == 0) {
      modes.Secure = true;
    } else if (std::strcmp(arg, "--reset=none") == 0) {
      modes.Reset = ResetMode::None;
    } else if (std::strcmp(arg, "--reset=secure") == 0) {
      modes.Reset = ResetMode::Secure;
    } else if (std::strcmp(arg, "--reset=insecure") == 0) {
      modes.Reset = ResetMode::Insecure;
    } else if (arg[0] != '-' && start == nullptr) {
      start = arg;
    } else {
      return Usage();
    }
  }
  if (start == nullptr) return Usage();
  modes.Umask = umask(0);
  umask(modes.Umask);

  Walk walk;
  walk.StartFd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_procFds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (walk.StartFd < 0 || g_procFds < 0) {
    std::perror(start);
    return 1;
  }
  Counts counts;
  DirTable dirs;
  dirs.Push(0, "", 0);
  for (uint32_t index = 0; index < dirs.Parent.size(); ++index)
    ListOne(&modes, &walk, index, &dirs, &counts);
  if (verbose) {
    std::fprintf(stderr,
                 "dirs %llu entries %llu read-only %llu with-value %llu unlistable %llu reset %llu "
                 "failed %llu\n",
                 static_cast<unsigned long long>(counts.Dirs),
                 static_cast<unsigned long long>(counts.Entries),
                 static_cast<unsigned long long>(counts.ReadOnly),
                 static_cast<unsigned long long>(counts.WithValue),
                 static_cast<unsigned long long>(counts.Unlistable),
                 static_cast<unsigned long long>(counts.Reset),
                 static_cast<unsigned long long>(counts.ResetFailed));
  }
  return counts.ResetFailed == 0 ? 0 : 1;
}

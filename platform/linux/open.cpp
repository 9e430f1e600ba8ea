// Opening directories on Linux without following links: the walk's start by
// the name the user gave, everything below it from a descriptor kept open,
// checked to be the directory its parent's listing gave.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/internal.h"

using namespace linux_platform;

namespace {

// The walk's start directory, opened by name by the walk's first listing of
// it. Every later directory below it is reached from this descriptor, or
// from one kept below it, without passing any link, so a directory swapped
// for a link between its parent's listing and its own turn cannot lead the
// walk out of the tree. Only the start itself may be a link: the user named
// it. There is no other way in: a directory that cannot be reached so is not
// listed, and none is before the start is open.
int g_startFd = -1;
dev_t g_startDevice = 0;   // every directory walked is on it
std::string g_startPath;   // as the core spells it
bool g_startTried = true;  // no walk begun: nothing is opened by name
NewerCall g_openat2;

constexpr int kDirectoryFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The native spelling of the directory being opened, kept for its storage.
std::string g_native;

// What OpenBeneath gives when the older way is to be taken.
constexpr int kOlderWay = -2;

// How a path of several components is resolved: no link passed, nothing
// above base, no other mount entered.
constexpr uint64_t kBeneath = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_XDEV;

// Opens path beneath base with openat2, resolved as resolve says: the
// descriptor, -1 (errno set) when it failed for good, or kOlderWay where
// openat2 is missing or must be decided by the older way.
int OpenBeneath(int base, const char* path, int flags, uint64_t resolve = kBeneath) {
  if (g_openat2.Missing) return kOlderWay;
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  const long fd = syscall(SYS_openat2, base, path, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  return TryOlderWay(&g_openat2) ? kOlderWay : -1;
}

// A cache of a directory below the start kept open, with the key of what it
// is. Breadth first, the next directory is often a child of the one listed
// last (always, in a chain), and past the longest path the system takes in
// one call, a directory's children, opened one after another, are each as
// deep as the first: opening from a kept parent or grandparent, which the
// walk names by their keys, costs the names below it instead of the whole
// depth. A kept directory is where the walk found it; should it be moved
// since, what lies below it is reached where it is now, never through a
// link, and the key of what is opened shows that it is what was listed.
struct KeptDir {
  int Fd = -1;
  DirKey Key;
};
KeptDir g_lastListed;
// The parent of the last directory opened step by step past that length.
KeptDir g_keptParent;

void Forget(KeptDir* kept) {
  if (kept->Fd >= 0) close(kept->Fd);
  kept->Fd = -1;
  kept->Key = DirKey();
}

void Keep(KeptDir* kept, int fd, const DirKey& key) {
  Forget(kept);
  kept->Fd = fd;
  kept->Key = key;
}

// The key of an open directory, as a listing gives it; the zero key when it
// cannot be read, which names no directory but the start.
DirKey KeyOfOpened(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return DirKey();
  return DirKey{status.st_ino, status.st_dev};
}

// The descriptor held open for the directory of the key: the start for the
// zero key, else a kept one; -1 when none is.
int HeldFor(const DirKey& key) {
  if (key == DirKey()) return g_startFd;
  if (key == kUnexaminedKey) return -1;
  for (const KeptDir* kept : {&g_lastListed, &g_keptParent}) {
    if (kept->Fd >= 0 && kept->Key == key) return kept->Fd;
  }
  return -1;
}

// Where the last count components of dir begin: after its count-th "\"
// from the end, or at its start when it has fewer.
size_t LastComponents(const char* dir, size_t size, int count) {
  size_t at = size;
  for (; count > 0 && at > 0; --count) {
    const void* cut = memrchr(dir, '\\', at);
    if (cut == nullptr) return 0;
    at = static_cast<size_t>(static_cast<const char*>(cut) - dir);
  }
  return at + 1;
}

// The native spelling of a path below the start, in *native, or false
// when one of its components is empty, "." or "..", which would not name a
// directory below it.
bool SplitBelow(const char* rest, size_t size, std::string* native) {
  native->assign(rest, size);
  char* part = native->data();
  char* const end = part + size;
  while (true) {
    char* cut = static_cast<char*>(std::memchr(part, '\\', static_cast<size_t>(end - part)));
    const size_t length = static_cast<size_t>((cut != nullptr ? cut : end) - part);
    if (length == 0 || IsDotName(part, length)) return false;
    if (cut == nullptr) return true;
    *cut = '/';
    part = cut + 1;
  }
}

// Whether a descriptor opened as O_PATH from a directory on device reached
// the root of another mount. Only the cached attributes are asked for, so
// a server there that never answers does not hold the call; nothing else
// is asked of it before this says no.
bool CrossedMount(int fd, dev_t device) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &status) != 0) return true;
  return IsMountRoot(status, device);
}

// One component at a time from base, where openat2 is missing, refuses the
// path or cannot take its length; the native path is cut up on the way.
// Each directory on
// the way is opened as O_PATH, which asks its file system nothing, and is
// refused when it is the root of another mount; the last is then opened
// with the access wanted. Directories on the way need only be searchable,
// as in a path lookup. With *parent given, the last directory on the way is
// left open there instead of closed (-1 when there was none but base).
int OpenStepwise(int base, char* native, int access, int* parent) {
  if (parent != nullptr) *parent = -1;
  int fd = base;
  char* part = native;
  while (true) {
    char* cut = std::strchr(part, '/');
    const bool last = cut == nullptr;
    if (!last) *cut = '\0';
    int next = openat(fd, part, O_PATH | kDirectoryFlags);
    if (next >= 0 && CrossedMount(next, g_startDevice)) {
      close(next);
      next = -1;
      errno = EXDEV;
    }
    if (next >= 0 && last && access != O_PATH) {
      const int opened = openat(next, ".", access | kDirectoryFlags);
      CloseKeepingError(next);
      next = opened;
    }
    if (fd != base) {
      if (last && parent != nullptr && next >= 0) {
        *parent = fd;
      } else {
        CloseKeepingError(fd);
      }
    }
    if (next < 0 || last) return next;
    fd = next;
    part = cut + 1;
  }
}

// Opens dir, below the start, from its parent or grandparent where one of
// them is held open, else from the start.
int OpenFromKept(const char* dir, size_t size, const QueuedDir& queued, int access) {
  int baseFd = g_startFd;
  size_t restAt = g_startPath.size() + 1;
  const DirKey* above[] = {&queued.Parent, &queued.Grandparent};
  for (int up = 0; up < 2; ++up) {
    const int held = HeldFor(*above[up]);
    if (held >= 0) {
      baseFd = held;
      restAt = LastComponents(dir, size, up + 1);
      break;
    }
  }
  if (restAt > size || !SplitBelow(dir + restAt, size - restAt, &g_native)) {
    errno = ENOENT;
    return -1;
  }
  // A mount made inside the tree since its parent was listed is not
  // entered: its server may never answer the open.
  const bool deep = g_native.size() >= PATH_MAX;
  if (!deep) {
    const int fd = OpenBeneath(baseFd, g_native.c_str(), access | kDirectoryFlags);
    if (fd != kOlderWay) return fd;
  }
  // Only past the longest path is the parent worth keeping: below it, one
  // openat2 call from the start costs about the same.
  int parent = -1;
  const int fd = OpenStepwise(baseFd, g_native.data(), access, deep ? &parent : nullptr);
  SettleOlderWay(&g_openat2, fd >= 0);
  if (parent >= 0) Keep(&g_keptParent, parent, KeyOfOpened(parent));
  return fd;
}

}  // namespace

namespace linux_platform {

int OpenStart(const char* dir, size_t size, dev_t* device) {
  if (size != g_startPath.size() || std::memcmp(dir, g_startPath.data(), size) != 0) {
    errno = ENOENT;
    return -1;
  }
  // Listed again, it is read from the descriptor the walk keeps.
  if (g_startTried) {
    if (g_startFd < 0) {
      errno = ENOENT;
      return -1;
    }
    *device = g_startDevice;
    return openat(g_startFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  g_startTried = true;
  // The start's listing reads from the descriptor the walk keeps, so that
  // one descriptor is all a run needs.
  g_startFd =
      open(size == 0 ? "/" : NativeText(dir, size, &g_native), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_startFd < 0) return -1;
  // Without its device no mount below it can be told apart: not walked.
  struct stat status;
  if (fstat(g_startFd, &status) != 0) {
    CloseKeepingError(g_startFd);
    g_startFd = -1;
    return -1;
  }
  g_startDevice = status.st_dev;
  *device = g_startDevice;
  return g_startFd;
}

int OpenEntryOnce(int dirFd, const char* name, int flags) {
  // A listed name is one component, never "." or "..": O_NOFOLLOW alone
  // keeps it from being followed, and nothing but a mount can lead it
  // elsewhere. The scoped lookup that RESOLVE_BENEATH makes costs a few
  // percent of a listing for nothing more.
  const int fd = OpenBeneath(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC, RESOLVE_NO_XDEV);
  return fd == kOlderWay ? kNoOpenat2 : fd;
}

int OpenEntryPath(int dirFd, const char* name, bool* unchecked) {
  if (unchecked != nullptr) *unchecked = false;
  int fd = OpenEntryOnce(dirFd, name, O_PATH);
  if (fd != kNoOpenat2) return fd;
  fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  SettleOlderWay(&g_openat2, fd >= 0);
  if (unchecked != nullptr) *unchecked = fd >= 0;
  return fd;
}

int OpenEntry(int dirFd, const char* name, dev_t listedDevice) {
  bool unchecked = false;
  int fd = OpenEntryPath(dirFd, name, &unchecked);
  if (unchecked && CrossedMount(fd, listedDevice)) {
    close(fd);
    fd = -1;
    errno = EXDEV;
  }
  return fd;
}

int OpenQueued(const char* dir, size_t size, const QueuedDir& queued) {
  // Nothing is opened before the start. A directory the listing could not
  // examine has the zero key, which no directory opened matches.
  if (g_startFd < 0) {
    errno = ENOENT;
    return -1;
  }
  int fd = OpenFromKept(dir, size, queued, O_RDONLY);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
      (g_lastListed.Fd >= 0 || g_keptParent.Fd >= 0)) {
    // Out of descriptors: the ones kept to save work are given up first.
    Forget(&g_lastListed);
    Forget(&g_keptParent);
    fd = OpenFromKept(dir, size, queued, O_RDONLY);
  }
  // A directory swapped for another since its parent's listing is not the
  // one the walk found there.
  if (fd >= 0 && !(queued.Key == kUnexaminedKey) && !(KeyOfOpened(fd) == queued.Key)) {
    close(fd);
    fd = -1;
    errno = ESTALE;
  }
  return fd;
}

void KeepListed(int fd, const DirKey& key) {
  // The start's is kept anyway, and so the start listed again is not.
  if (fd == g_startFd) return;
  if (key == DirKey() || key == kUnexaminedKey) {
    close(fd);
    return;
  }
  Keep(&g_lastListed, fd, key);
}

}  // namespace linux_platform

// A walk before this one leaves nothing behind: its start and the
// directories kept below it are closed.
void BeginWalk(const std::string& start, bool) {
  EndWalk();
  g_startPath = start;
  g_startTried = false;
}

void EndWalk() {
  Forget(&g_lastListed);
  Forget(&g_keptParent);
  if (g_startFd >= 0) close(g_startFd);
  g_startFd = -1;
  g_startTried = true;
}

// Opening directories on Linux without following links: the walk's start by
// the name the user gave, everything below it from a descriptor kept open.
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

// A cache of a directory below the start kept open, with its path as the core spells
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

// Closes fd, keeping errno.
void CloseKeepingError(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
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
  if (!SplitBelow(dir + restAt, size - restAt, &g_native)) return -1;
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
  if (parent >= 0) {
    const char* cut = static_cast<const char*>(memrchr(dir, '\\', size));
    Keep(&g_keptParent, parent, dir, static_cast<size_t>(cut - dir) + 1);
  }
  return fd;
}

}  // namespace

namespace linux_platform {

int OpenStart(const char* dir, size_t size) {
  if (g_startTried || size != g_startPath.size() ||
      std::memcmp(dir, g_startPath.data(), size) != 0) {
    errno = ENOENT;
    return -1;
  }
  g_startTried = true;
  // The start's listing reads from the descriptor the walk keeps, so that
  // one descriptor is all a run needs.
  g_startFd =
      open(size == 0 ? "/" : NativeText(dir, size, &g_native), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (g_startFd >= 0 && fstat(g_startFd, &status) == 0) g_startDevice = status.st_dev;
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

int OpenEntry(int dirFd, const char* name) {
  bool unchecked = false;
  int fd = OpenEntryPath(dirFd, name, &unchecked);
  struct stat dir;
  if (unchecked && (fstat(dirFd, &dir) != 0 || CrossedMount(fd, dir.st_dev))) {
    close(fd);
    fd = -1;
    errno = EXDEV;
  }
  return fd;
}

// Opens a directory that the core names below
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

void KeepListed(int fd, const char* path, size_t size) {
  // The start's is kept anyway.
  if (fd != g_startFd) Keep(&g_lastListed, fd, path, size);
}

}  // namespace linux_platform

// A walk before this one leaves nothing behind: its start and the
// directories kept below it are closed.
void BeginWalk(const std::string& start) {
  Forget(&g_lastListed);
  Forget(&g_keptParent);
  if (g_startFd >= 0) close(g_startFd);
  g_startFd = -1;
  g_startPath = start;
  g_startTried = false;
}

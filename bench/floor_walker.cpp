// The floor: the least work the kernel allows for what the tool must learn.
//
// Lists every directory below the start, breadth first, and reads each
// entry's mode and its user.DOSATTRIB value, as cheaply as Linux allows:
// getdents64 into a large buffer, one fstatat per entry, and one getxattrat
// per regular file or directory (a single-component lookup relative to the
// open directory). Prints nothing unless -v is given, and sets no title.
//
//   floor_walker [-v] [--stat=fstatat|statx] [--xattr=at|chdir|none]
//                [--open=openat|openat2] DIR
//
// --xattr=chdir is the fallback for kernels without getxattrat: fchdir into
// each listed directory and lgetxattr on the bare name. Both forms resolve
// one component per entry; a full path per entry would cost a lookup of
// every component. --open=openat2 opens each directory as flagwipe must,
// refusing links and anything outside the start, to show what that costs.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace {

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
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

struct Counts {
  uint64_t Dirs = 0;
  uint64_t Entries = 0;
  uint64_t ReadOnly = 0;
  uint64_t WithValue = 0;
  uint64_t Unlistable = 0;
};

// Directory paths still to be listed, relative to the start, kept as
// NUL-terminated texts in 64 KiB chunks: memory follows the directories
// waiting, and a chunk goes back as soon as its last path is taken.
class PathQueue {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  void Push(const char* prefix, size_t prefixSize, const char* name, size_t nameSize) {
    const size_t need = prefixSize + (prefixSize ? 1 : 0) + nameSize + 1;
    if (chunks_.empty() || writeAt_ + need > kChunk) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      writeAt_ = 0;
    }
    char* out = chunks_.back().get() + writeAt_;
    if (prefixSize) {
      std::memcpy(out, prefix, prefixSize);
      out[prefixSize] = '/';
      out += prefixSize + 1;
    }
    std::memcpy(out, name, nameSize);
    out[nameSize] = '\0';
    writeAt_ += need;
    ++size_;
  }

  bool Empty() const { return size_ == 0; }

  // The front path; valid until the next Pop.
  const char* Front() const { return chunks_.front().get() + readAt_; }

  void Pop() {
    readAt_ += std::strlen(Front()) + 1;
    --size_;
    // A chunk is done when the reader reached where the writer stopped in
    // it, or a path that did not fit sent the writer to the next chunk.
    const bool lastChunk = chunks_.size() == 1;
    if (size_ == 0 || (!lastChunk && (readAt_ >= kChunk || chunks_.front()[readAt_] == '\0'))) {
      if (size_ == 0) {
        chunks_.clear();
        writeAt_ = 0;
      } else {
        chunks_.pop_front();
      }
      readAt_ = 0;
    }
  }

 private:
  std::deque<std::unique_ptr<char[]>> chunks_;
  size_t readAt_ = 0;
  size_t writeAt_ = 0;
  size_t size_ = 0;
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

// One read of the value; false when the file system keeps no extended
// attributes at all, so that the walk stops asking.
bool ReadValue(XattrMode* how, int dirFd, const char* name, Counts* counts) {
  unsigned char value[256];
  long got = -1;
  if (*how == XattrMode::At) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value), sizeof value, 0};
    got = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kName, &args, sizeof args);
    if (got < 0 && errno == ENOSYS) {
      *how = XattrMode::Chdir;
      if (fchdir(dirFd) != 0) return false;
    }
  }
  if (*how == XattrMode::Chdir) got = lgetxattr(name, kName, value, sizeof value);
  if (got >= 0 || errno == ERANGE) {
    ++counts->WithValue;
    return true;
  }
  return errno != ENOTSUP;
}

int OpenDir(OpenMode mode, int startFd, const char* rel) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (mode == OpenMode::Openat || rel[0] == '\0')
    return openat(startFd, rel[0] ? rel : ".", kFlags);
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  return static_cast<int>(syscall(SYS_openat2, startFd, rel, &how, sizeof how));
}

void ListOne(int startFd, const char* rel, OpenMode openMode, StatMode statMode,
             XattrMode* xattrMode, PathQueue* queue, Counts* counts) {
  const int fd = OpenDir(openMode, startFd, rel);
  if (fd < 0) {
    ++counts->Unlistable;
    return;
  }
  ++counts->Dirs;
  if (*xattrMode == XattrMode::Chdir && fchdir(fd) != 0) *xattrMode = XattrMode::None;
  const size_t relSize = std::strlen(rel);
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
      mode_t mode = 0;
      if (!ReadMode(statMode, fd, name, &mode)) continue;
      if ((mode & 0222) == 0) ++counts->ReadOnly;
      if (S_ISDIR(mode)) queue->Push(rel, relSize, name, std::strlen(name));
      if ((S_ISREG(mode) || S_ISDIR(mode)) && *xattrMode != XattrMode::None &&
          !ReadValue(xattrMode, fd, name, counts))
        *xattrMode = XattrMode::None;
    }
  }
  close(fd);
}

int Usage() {
  std::fputs(
      "usage: floor_walker [-v] [--stat=fstatat|statx] [--xattr=at|chdir|none]\n"
      "                    [--open=openat|openat2] DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  StatMode statMode = StatMode::Fstatat;
  XattrMode xattrMode = XattrMode::At;
  OpenMode openMode = OpenMode::Openat;
  const char* start = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(arg, "--stat=fstatat") == 0) {
      statMode = StatMode::Fstatat;
    } else if (std::strcmp(arg, "--stat=statx") == 0) {
      statMode = StatMode::Statx;
    } else if (std::strcmp(arg, "--xattr=at") == 0) {
      xattrMode = XattrMode::At;
    } else if (std::strcmp(arg, "--xattr=chdir") == 0) {
      xattrMode = XattrMode::Chdir;
    } else if (std::strcmp(arg, "--xattr=none") == 0) {
      xattrMode = XattrMode::None;
    } else if (std::strcmp(arg, "--open=openat") == 0) {
      openMode = OpenMode::Openat;
    } else if (std::strcmp(arg, "--open=openat2") == 0) {
      openMode = OpenMode::Openat2;
    } else if (arg[0] != '-' && start == nullptr) {
      start = arg;
    } else {
      return Usage();
    }
  }
  if (start == nullptr) return Usage();

  const int startFd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startFd < 0) {
    std::perror(start);
    return 1;
  }
  Counts counts;
  PathQueue queue;
  queue.Push("", 0, "", 0);
  while (!queue.Empty()) {
    ListOne(startFd, queue.Front(), openMode, statMode, &xattrMode, &queue, &counts);
    queue.Pop();
  }
  if (verbose) {
    std::fprintf(stderr, "dirs %llu entries %llu read-only %llu with-value %llu unlistable %llu\n",
                 static_cast<unsigned long long>(counts.Dirs),
                 static_cast<unsigned long long>(counts.Entries),
                 static_cast<unsigned long long>(counts.ReadOnly),
                 static_cast<unsigned long long>(counts.WithValue),
                 static_cast<unsigned long long>(counts.Unlistable));
  }
  return 0;
}

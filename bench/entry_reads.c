// What each way of reading a listed entry's mode and stored value costs,
// per entry, on the entries of one directory: the candidates for the
// listing's reads, timed side by side and interleaved so that they meet the
// same cache.
//
//   entry_reads [-r ROUNDS] DIR
//
// Each candidate reads every entry of DIR (listed once, up front) in turn;
// the rounds alternate the candidates, and the least time of each over the
// rounds is printed in nanoseconds per entry, with its ratio to the first.
// A candidate the kernel refuses (a call it lacks, or one that refuses an
// O_PATH descriptor) says so and is left out.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

static const char kKey[] = "user.DOSATTRIB";

struct xattr_args_ {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

static int g_dir = -1;
static int g_procFds = -1;
static char** g_names;
static size_t g_count;

static long GetAt(int at, const char* name, int flags, unsigned char* value, size_t size) {
  struct xattr_args_ args = {(uintptr_t)value, (uint32_t)size, 0};
  return syscall(SYS_getxattrat, at, name, flags, kKey, &args, sizeof args);
}

static int StatName(const char* name, struct statx* s) {
  return statx(g_dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
               STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, s);
}

static int StatFd(int fd, struct statx* s) {
  return statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
               STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, s);
}

static int Open2(const char* name, uint64_t resolve) {
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = resolve;
  return (int)syscall(SYS_openat2, g_dir, name, &how, sizeof how);
}

static const uint64_t kAll = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;

// The /proc/self/fd link of fd: "/proc/self/fd/N", and its "N" alone.
static char g_proc[32];
static const char* ProcOf(int fd) {
  snprintf(g_proc, sizeof g_proc, "/proc/self/fd/%d", fd);
  return g_proc;
}
static const char* NumberOf(int fd) { return ProcOf(fd) + sizeof "/proc/self/fd/" - 1; }

// Each candidate reads one entry: 0, or -1 when the kernel refuses it.
typedef int (*Candidate)(const char* name);

static int Worth(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// The listing until now: statx and getxattrat by name.
static int ByName(const char* name) {
  struct statx s;
  unsigned char v[256];
  if (StatName(name, &s) != 0) return 0;
  if (Worth(s.stx_mode) && GetAt(g_dir, name, AT_SYMLINK_NOFOLLOW, v, sizeof v) < 0 &&
      errno == ENOSYS)
    return -1;
  return 0;
}

// The mode alone, by name: what is left without a value to read.
static int StatOnly(const char* name) {
  struct statx s;
  StatName(name, &s);
  return 0;
}

// Opened as O_PATH with the resolve flags given, its own statx, the value
// through the descriptor by one of four ways, then closed.
enum Through { kProcAt, kProcPath, kEmptyPath, kFgetxattr };
static int Opened(const char* name, uint64_t resolve, enum Through through, int useFstat) {
  const int fd = resolve != (uint64_t)-1 ? Open2(name, resolve)
                                         : openat(g_dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOSYS ? -1 : 0;
  mode_t mode;
  if (useFstat) {
    struct stat s;
    fstat(fd, &s);
    mode = s.st_mode;
  } else {
    struct statx s;
    StatFd(fd, &s);
    mode = s.stx_mode;
  }
  int result = 0;
  if (Worth(mode)) {
    unsigned char v[256];
    long got = 0;
    switch (through) {
      case kProcAt: got = GetAt(g_procFds, NumberOf(fd), 0, v, sizeof v); break;
      case kProcPath: got = getxattr(ProcOf(fd), kKey, v, sizeof v); break;
      case kEmptyPath: got = GetAt(fd, "", AT_EMPTY_PATH, v, sizeof v); break;
      case kFgetxattr: got = fgetxattr(fd, kKey, v, sizeof v); break;
    }
    if (got < 0 && (errno == ENOSYS || errno == EBADF)) result = -1;
  }
  close(fd);
  return result;
}

static int Open2ProcAt(const char* n) { return Opened(n, kAll, kProcAt, 0); }
static int Open2ProcPath(const char* n) { return Opened(n, kAll, kProcPath, 0); }
static int Open2EmptyPath(const char* n) { return Opened(n, kAll, kEmptyPath, 0); }
static int Open2Fget(const char* n) { return Opened(n, kAll, kFgetxattr, 0); }
static int Open2XdevOnly(const char* n) { return Opened(n, RESOLVE_NO_XDEV, kProcAt, 0); }
static int Open2Fstat(const char* n) { return Opened(n, kAll, kProcAt, 1); }
static int OpenatProcPath(const char* n) { return Opened(n, (uint64_t)-1, kProcPath, 0); }
static int OpenatProcAt(const char* n) { return Opened(n, (uint64_t)-1, kProcAt, 0); }

// The same, but the descriptors are closed 64 at a time, with close_range.
static int g_batch[64];
static size_t g_batched;
static int Open2Batched(const char* name) {
  const int fd = Open2(name, kAll);
  if (fd < 0) return errno == ENOSYS ? -1 : 0;
  struct statx s;
  StatFd(fd, &s);
  if (Worth(s.stx_mode)) {
    unsigned char v[256];
    GetAt(g_procFds, NumberOf(fd), 0, v, sizeof v);
  }
  g_batch[g_batched++] = fd;
  if (g_batched == 64) {
    syscall(SYS_close_range, g_batch[0], g_batch[63], 0);
    g_batched = 0;
  }
  return 0;
}

// By name first for the type (as before), then opened only where a value is
// to be read.
static int NameThenOpen(const char* name) {
  struct statx s;
  if (StatName(name, &s) != 0 || !Worth(s.stx_mode)) return 0;
  return Opened(name, kAll, kProcAt, 0);
}

struct Row {
  const char* What;
  Candidate Run;
  double Best;
  int Refused;
};

static struct Row g_rows[] = {
    {"statx + getxattrat by name (the listing until now)", ByName, 0, 0},
    {"statx by name only (no value)", StatOnly, 0, 0},
    {"openat2 + statx(fd) + getxattrat(/proc/self/fd, N) + close", Open2ProcAt, 0, 0},
    {"openat2 + statx(fd) + getxattr(/proc/self/fd/N) + close", Open2ProcPath, 0, 0},
    {"openat2 + statx(fd) + getxattrat(fd, \"\", AT_EMPTY_PATH) + close", Open2EmptyPath, 0, 0},
    {"openat2 + statx(fd) + fgetxattr(O_PATH fd) + close", Open2Fget, 0, 0},
    {"openat2 + statx(fd) + getxattrat(proc), close_range per 64 entries", Open2Batched, 0, 0},
    {"openat2 (RESOLVE_NO_XDEV alone) + statx(fd) + getxattrat(proc) + close", Open2XdevOnly,
     0, 0},
    {"openat2 + fstat(fd) + getxattrat(proc) + close", Open2Fstat, 0, 0},
    {"statx by name + openat2 + statx(fd) + getxattrat(proc) + close", NameThenOpen, 0, 0},
    {"openat + statx(fd) + getxattr(/proc/self/fd/N) + close (no openat2)", OpenatProcPath, 0,
     0},
    {"openat + statx(fd) + getxattrat(proc) + close", OpenatProcAt, 0, 0},
};

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  int rounds = 5;
  int opt;
  while ((opt = getopt(argc, argv, "r:")) != -1) {
    if (opt != 'r') return 2;
    rounds = atoi(optarg);
  }
  if (optind + 1 != argc || rounds < 1) {
    fputs("usage: entry_reads [-r ROUNDS] DIR\n", stderr);
    return 2;
  }
  g_dir = open(argv[optind], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_procFds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (g_dir < 0 || g_procFds < 0) {
    perror(argv[optind]);
    return 1;
  }
  DIR* list = fdopendir(dup(g_dir));
  size_t room = 1024;
  g_names = malloc(room * sizeof *g_names);
  struct dirent* entry;
  while ((entry = readdir(list)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (g_count == room) g_names = realloc(g_names, (room *= 2) * sizeof *g_names);
    g_names[g_count++] = strdup(entry->d_name);
  }
  closedir(list);
  if (g_count == 0) return 1;
  const size_t rows = sizeof g_rows / sizeof g_rows[0];
  for (int round = 0; round < rounds; ++round) {
    for (size_t r = 0; r < rows; ++r) {
      struct Row* row = &g_rows[(r + (size_t)round) % rows];
      if (row->Refused) continue;
      const double start = Now();
      for (size_t i = 0; i < g_count && !row->Refused; ++i) row->Refused = row->Run(g_names[i]) < 0;
      const double each = (Now() - start) / (double)g_count;
      if (row->Best == 0 || each < row->Best) row->Best = each;
    }
  }
  printf("%zu entries, least of %d rounds, ns per entry\n", g_count, rounds);
  for (size_t r = 0; r < rows; ++r) {
    if (g_rows[r].Refused)
      printf("%8s %6s  %s\n", "refused", "", g_rows[r].What);
    else
      printf("%8.0f %5.2fx  %s\n", g_rows[r].Best, g_rows[r].Best / g_rows[0].Best, g_rows[r].What);
  }
  return 0;
}

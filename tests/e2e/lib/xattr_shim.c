// Preloaded by the end-to-end tests: logs the xattr calls the binary makes
// (to the file SHIM_LOG names; writes with their outcome) and, with
// SHIM_NO_XATTRAT set, refuses the *xattrat system calls as an older
// kernel does, so the binary takes its fallback. With SHIM_EIO_PROC set, a
// second read of one inode's value through a /proc/self/fd link (the whole
// path, or getxattrat with a descriptor's number alone) fails with an I/O
// error: the listing reads a value once that way, and a reset reads it
// again right before it writes it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "shim.h"

static void note(const char* what) {
  const char* log = getenv("SHIM_LOG");
  if (log == NULL) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0) {}
  close(fd);
}


// Whether the entry behind descriptor number digits was read through its
// /proc link before; notes it as read.
static int read_before(const char* digits) {
  static dev_t devs[64];
  static ino_t inos[64];
  static size_t count;
  struct stat status;
  if (fstat(atoi(digits), &status) != 0) return 0;
  for (size_t i = 0; i < count; ++i)
    if (devs[i] == status.st_dev && inos[i] == status.st_ino) return 1;
  if (count < 64) {
    devs[count] = status.st_dev;
    inos[count++] = status.st_ino;
  }
  return 0;
}
static int is_number(const char* name) {
  return name != NULL && name[0] >= '0' && name[0] <= '9' &&
         strspn(name, "0123456789") == strlen(name);
}

long syscall(long number, ...) {
  SYSCALL_ARGS(number, a);
  const char* name = (const char*)a[1];
  if (number == 464 && getenv("SHIM_EIO_PROC") != NULL && is_number(name) && read_before(name)) {
    note("getxattrat");
    errno = EIO;
    return -1;
  }
  if (number == 463 || number == 464) {
    if (getenv("SHIM_NO_XATTRAT") != NULL) {
      note(number == 464 ? "getxattrat" : "setxattrat failed");
      errno = ENOSYS;
      return -1;
    }
    long got = NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    note(number == 464 ? "getxattrat" : got == 0 ? "setxattrat" : "setxattrat failed");
    return got;
  }
  return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
ssize_t getxattr(const char* p, const char* n, void* v, size_t s) {
  note("getxattr");
  if (getenv("SHIM_EIO_PROC") != NULL && strncmp(p, "/proc/self/fd/", 14) == 0 &&
      read_before(p + 14)) {
    errno = EIO;
    return -1;
  }
  return NEXT(getxattr)(p, n, v, s);
}
ssize_t lgetxattr(const char* p, const char* n, void* v, size_t s) {
  note("lgetxattr");
  return NEXT(lgetxattr)(p, n, v, s);
}
ssize_t fgetxattr(int fd, const char* n, void* v, size_t s) {
  note("fgetxattr");
  return NEXT(fgetxattr)(fd, n, v, s);
}
int setxattr(const char* p, const char* n, const void* v, size_t s, int f) {
  int done = NEXT(setxattr)(p, n, v, s, f);
  note(done == 0 ? "setxattr" : "setxattr failed");
  return done;
}
int lsetxattr(const char* p, const char* n, const void* v, size_t s, int f) {
  int done = NEXT(lsetxattr)(p, n, v, s, f);
  note(done == 0 ? "lsetxattr" : "lsetxattr failed");
  return done;
}
int fsetxattr(int fd, const char* n, const void* v, size_t s, int f) {
  int done = NEXT(fsetxattr)(fd, n, v, s, f);
  note(done == 0 ? "fsetxattr" : "fsetxattr failed");
  return done;
}

// System calls newer than the oldest kernel the program runs on, and what
// the older ways around them share.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/internal.h"

namespace {

// /proc/self/fd, opened once at the first need and kept: where the
// *xattrat calls exist, a value of an opened entry is then reached through
// its descriptor's link by the number alone, rather than by resolving the
// whole /proc path for every read and write.
int g_procFds = -1;
bool g_procFdsTried = false;

}  // namespace

namespace linux_platform {

bool TryOlderWay(NewerCall* call) {
  if (errno == ENOSYS) {
    call->Missing = true;
    return true;
  }
  if (errno != EPERM) return false;
  call->Deciding = true;
  return true;
}

void SettleOlderWay(NewerCall* call, bool done) {
  if (!call->Deciding) return;
  call->Deciding = false;
  if (done || errno != EPERM) call->Missing = true;
}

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

int ProcFds() {
  if (!g_procFdsTried) {
    g_procFdsTried = true;
    g_procFds = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return g_procFds;
}

void CloseKeepingError(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

}  // namespace linux_platform

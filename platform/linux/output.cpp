// The standard output on Linux: what the shared output block is given, and
// the whole lines held sent out when a termination signal ends the run.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/linux/internal.h"
#include "platform/outblock.h"

using namespace linux_platform;

namespace {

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

}  // namespace

namespace linux_platform {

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

void StartOutput() { outblock::g_immediate = isatty(STDOUT_FILENO) == 1; }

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
  WriteBounded(STDOUT_FILENO, outblock::g_block, outblock::g_used.load(std::memory_order_acquire));
  EndBySignal(signal);
}

}  // namespace linux_platform

// ----------------------------------------------- what the block is given

namespace outblock {

bool WriteOut(const char* data, size_t size) { return WriteAll(STDOUT_FILENO, data, size); }

void Show(char* out, const char* in, size_t size) { PutShown(out, in, size); }

// The coarse clock: the kernel's last tick, read without asking the
// hardware, as fine as a second's cadence needs.
uint32_t Milliseconds() {
  timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec / 1000000));
}

// The lock is the bracket a termination signal respects: one that comes
// while the block is in use waits for the release, and a write interrupted
// meanwhile finishes what it was sending within bounds. At the release the
// whole lines still held go out, and the process ends by the signal.
void Lock() {
  g_writingOut = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Unlock() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_writingOut = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_endSignal != 0) {
    WriteBounded(STDOUT_FILENO, g_block, g_used.load(std::memory_order_acquire));
    EndBySignal(g_endSignal);
  }
}

void Exit(int status) { std::exit(status); }

void ExitAtOnce(int status) { _exit(status); }

}  // namespace outblock

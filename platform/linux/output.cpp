// The standard output on Linux: lines shown and held in a block, written
// out on a cadence and at the end, and the whole lines held sent out when a
// termination signal ends the run.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/linux/internal.h"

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

void StartOutput() { g_stdoutIsTerminal = isatty(STDOUT_FILENO) == 1; }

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

}  // namespace linux_platform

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

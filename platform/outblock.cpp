// The output block shared by every platform, and with it every rule of when
// the lines held for a file or pipe go out.
#include "platform/outblock.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace outblock {

char g_block[kBlockSize];
std::atomic<size_t> g_used{0};
static_assert(std::atomic<size_t>::is_always_lock_free, "read by a signal handler");
bool g_immediate = false;
uint32_t g_since = 0;

namespace {

// How long the oldest line held may wait when a directory is about to be
// listed: a listing can take long, and a reader should see each line about
// a second after it was formed at the latest.
constexpr uint32_t kLongestWaitMs = 1000;

}  // namespace

bool FlushHeld() {
  const bool written = WriteOut(g_block, g_used.load(std::memory_order_relaxed));
  g_used.store(0, std::memory_order_relaxed);
  return written;
}

// The line joins the block when it fits, so it goes out in the same write.
void LastLine(const char* text) {
  const size_t size = std::strlen(text);
  Lock();
  const size_t used = g_used.load(std::memory_order_relaxed);
  if (used + size + 2 <= kBlockSize) {
    std::memcpy(g_block + used, text, size);
    std::memcpy(g_block + used + size, "\r\n", 2);
    g_used.store(used + size + 2, std::memory_order_release);
    FlushHeld();
  } else {
    if (used > 0) FlushHeld();
    WriteOut(text, size);
    WriteOut("\r\n", 2);
  }
}

}  // namespace outblock

using namespace outblock;

bool WriteLine(const std::string& text) {
  const size_t size = text.size() + 2;
  // A line longer than the block goes out alone. It is built before the lock
  // is taken: a run whose memory runs out ends through LastLine, which takes
  // the lock too.
  std::string alone;
  if (size > kBlockSize) {
    alone.resize(size);
    Show(alone.data(), text.data(), text.size());
    alone[size - 2] = '\r';
    alone[size - 1] = '\n';
  }
  Lock();
  bool written = true;
  const size_t used = g_used.load(std::memory_order_relaxed);
  if (used > 0 && used + size > kBlockSize) written = FlushHeld();
  if (!alone.empty()) {
    written = WriteOut(alone.data(), alone.size()) && written;
  } else {
    // Shown straight into the block; a terminal gets it at once.
    const size_t at = g_used.load(std::memory_order_relaxed);
    Show(g_block + at, text.data(), text.size());
    g_block[at + text.size()] = '\r';
    g_block[at + text.size() + 1] = '\n';
    if (at == 0 && !g_immediate) g_since = Milliseconds();
    g_used.store(at + size, std::memory_order_release);
    if (g_immediate) written = FlushHeld() && written;
  }
  Unlock();
  return written;
}

// At a new second everything held goes out: the walk reads the clock for the
// title anyway, and a reader then sees each line within about a second, at
// one write a second at most. Before a listing only lines that have waited
// too long go out, since a directory of subdirectories alone never
// refreshes the title.
void WritePending(OutputMoment moment) {
  Lock();
  if (g_used.load(std::memory_order_relaxed) > 0 &&
      (moment == OutputMoment::NewSecond ||
       static_cast<uint32_t>(Milliseconds() - g_since) > kLongestWaitMs)) {
    FlushHeld();
  }
  Unlock();
}

void EndProcess(int status) {
  Lock();
  if (g_used.load(std::memory_order_relaxed) > 0) FlushHeld();
  Unlock();
  Exit(status);
}

// Nothing here may allocate: it ends runs whose memory is gone.
void EndWithLine(const char* text, int status) {
  LastLine(text);
  ExitAtOnce(status);
}

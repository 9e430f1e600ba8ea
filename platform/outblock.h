// The block of output lines that every platform holds for a file or a
// pipe, and the rules for when it goes out: when full, at the moments of a
// walk that WritePending names, and at the end. One implementation
// (outblock.cpp) of WriteLine, WritePending, EndProcess and EndWithLine of
// platform.h, over the few things each platform gives it, declared first
// below. Only the platform implementations, and the tests of the block,
// include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace outblock {

// ---------------------------------------------- given by each platform

// Writes all the bytes to the standard output; false on any failure.
bool WriteOut(const char* data, size_t size);

// Copies a line's bytes to out as the user is to see them.
void Show(char* out, const char* in, size_t size);

// A cheap monotonic clock in milliseconds, which may wrap.
uint32_t Milliseconds();

// Taken around every use of the block: on Windows a console control
// handler runs on a thread of its own; on Linux a termination signal that
// comes meanwhile takes effect at the release. Never taken twice.
void Lock();
void Unlock();

// Ends the process with the status: Exit as a normal end, ExitAtOnce
// without exit handlers or anything else that may allocate.
[[noreturn]] void Exit(int status);
[[noreturn]] void ExitAtOnce(int status);

// ------------------------------------------------------------- shared

// The block's size. A file or pipe gets blocks, since a walk writes a line
// per directory and one write each would dominate: 64 KiB on Linux, a
// pipe's room; 16 KiB on Windows; 1 KiB under the unit tests' fake
// platform, whose builds define FLAGWIPE_FAKE_PLATFORM, so that small trees
// fill it.
#if defined(FLAGWIPE_FAKE_PLATFORM)
inline constexpr size_t kBlockSize = 1024;
#elif defined(_WIN32)
inline constexpr size_t kBlockSize = 16 * 1024;
#else
inline constexpr size_t kBlockSize = 64 * 1024;
#endif
extern char g_block[kBlockSize];

// Bytes of whole lines held. A line counts once it is wholly in place, so
// that what a termination sends out is whole lines only.
extern std::atomic<size_t> g_used;

// A terminal or console, which gets each line at once; set by the
// platform's start.
extern bool g_immediate;

// When the oldest line held was put there, by Milliseconds.
extern uint32_t g_since;

// Writes the block out and empties it, with the lock held. The block is
// dropped even when the write fails, so a failure is reported once and never
// again by a later line. False when the write failed.
bool FlushHeld();

// The last line of a run, written after everything held, without
// allocating. The lock stays taken: nothing may follow it.
void LastLine(const char* text);

}  // namespace outblock

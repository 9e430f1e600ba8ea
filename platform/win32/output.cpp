// Standard output on Windows: what the shared output block is given. A
// console gets one write per line, as it comes; a file or pipe gets blocks,
// since a walk writes a line per directory. The lines held back also go out
// when the console window closes.
#include <cstring>

#include "platform/outblock.h"
#include "platform/win32/internal.h"

namespace win32 {

HANDLE g_stdout = INVALID_HANDLE_VALUE;

namespace {

// The console control handler runs on a thread of its own; it and the
// walk's output take turns through this lock.
SRWLOCK g_outputLock = SRWLOCK_INIT;

}  // namespace

// Closing the console window, logging off or shutting down ends the process
// when the handlers return; the lines held back for a file or pipe go out
// first. The lock stays taken, so no later line can follow them half
// written. Every other event gets the handling it had.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    outblock::Lock();
    if (outblock::g_used.load(std::memory_order_relaxed) > 0) outblock::FlushHeld();
  }
  return FALSE;
}

}  // namespace win32

using namespace win32;

// ----------------------------------------------- what the block is given

namespace outblock {

// One WriteFile, judged by its result, the bytes that went out and the last
// error, under the quiet error mode.
bool WriteOut(const char* data, size_t size) {
  if (size == 0) return true;
  if (size > MAXDWORD) return false;
  const UINT mode = QuietBegin();
  DWORD written = 0;
  Count(kCallWrite);
  const BOOL ok = WriteFile(g_stdout, data, static_cast<DWORD>(size), &written, nullptr);
  return QuietEnd(mode, ok != 0) && written == size;
}

// Bytes go out as they are: the console shows the ANSI code page's
// characters.
void Show(char* out, const char* in, size_t size) { std::memcpy(out, in, size); }

uint32_t Milliseconds() {
  Count(kCallTick);
  return GetTickCount();
}

void Lock() { AcquireSRWLockExclusive(&g_outputLock); }

void Unlock() { ReleaseSRWLockExclusive(&g_outputLock); }

void Exit(int status) { ExitProcess(static_cast<UINT>(status)); }

// TerminateProcess ends the process without running exit handlers or the
// libraries' detach code, either of which may want memory.
void ExitAtOnce(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace outblock

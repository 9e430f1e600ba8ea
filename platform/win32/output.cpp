// Standard output on Windows: a console gets one write per line, as it
// comes; a file or pipe gets blocks, since a walk writes a line per
// directory. The lines held back go out within a second, before the
// process ends, and when the console window closes.
#include <cstring>

#include "platform/win32/internal.h"

namespace win32 {
namespace {

char g_output[kOutputBlock];

// One WriteFile, judged by its result, the bytes that went out and the last
// error, under the quiet error mode.
bool WriteBytes(const char* data, size_t size) {
  if (size == 0) return true;
  if (size > MAXDWORD) return false;
  Count(kCallErrorMode);
  const UINT mode = SetErrorMode(kQuietErrors);
  Count(kCallLastError);
  SetLastError(0);
  DWORD written = 0;
  Count(kCallWrite);
  const BOOL ok = WriteFile(g_stdout, data, static_cast<DWORD>(size), &written, nullptr);
  Count(kCallLastError);
  const DWORD error = GetLastError();
  Count(kCallErrorMode);
  SetErrorMode(mode);
  return ok && error == 0 && written == size;
}

}  // namespace

HANDLE g_stdout = INVALID_HANDLE_VALUE;
bool g_stdoutIsConsole = false;
size_t g_outputUsed = 0;
DWORD g_pendingSince = 0;
// The console control handler runs on a thread of its own; it and the
// walk's output take turns through this lock.
SRWLOCK g_outputLock = SRWLOCK_INIT;

bool FlushOutput() {
  const size_t size = g_outputUsed;
  // The block is dropped even when the write fails, so a failure is reported
  // once and never again by a later line.
  g_outputUsed = 0;
  return WriteBytes(g_output, size);
}

// Closing the console window, logging off or shutting down ends the process
// when the handlers return; the lines held back for a file or pipe go out
// first. The lock stays taken, so no later line can follow them half
// written. Every other event gets the handling it had.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    AcquireSRWLockExclusive(&g_outputLock);
    if (g_outputUsed > 0) FlushOutput();
  }
  return FALSE;
}

}  // namespace win32

// ------------------------------------------------------------ the services

using namespace win32;

bool WriteLine(const std::string& text) {
  // A line that goes out on its own is built before the lock is taken: the
  // end of a run whose memory runs out takes the lock too.
  const size_t size = text.size() + 2;
  const bool alone = g_stdoutIsConsole || size > kOutputBlock;
  std::string line;
  if (alone) {
    line = text;
    line += "\r\n";
  }
  AcquireSRWLockExclusive(&g_outputLock);
  bool written = true;
  if (!g_stdoutIsConsole && g_outputUsed + size > kOutputBlock) written = FlushOutput();
  if (alone) {
    written = WriteBytes(line.data(), line.size()) && written;
  } else {
    if (g_outputUsed == 0) {
      Count(kCallTick);
      g_pendingSince = GetTickCount();
    }
    std::memcpy(g_output + g_outputUsed, text.data(), text.size());
    std::memcpy(g_output + g_outputUsed + text.size(), "\r\n", 2);
    g_outputUsed += size;
  }
  ReleaseSRWLockExclusive(&g_outputLock);
  return written;
}

void WritePending(bool overdue) {
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed > 0) {
    bool due = true;
    if (overdue) {
      Count(kCallTick);
      due = GetTickCount() - g_pendingSince > 1000;
    }
    if (due) FlushOutput();
  }
  ReleaseSRWLockExclusive(&g_outputLock);
}

void EndProcess(int status) {
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed > 0) FlushOutput();
  ReleaseSRWLockExclusive(&g_outputLock);
  ExitProcess(static_cast<UINT>(status));
}

// Nothing here may allocate: it ends runs whose memory is gone. The line
// joins the pending block when it fits, so it goes out in the same write.
// TerminateProcess ends the process without running exit handlers or the
// libraries' detach code, either of which may want memory.
void EndWithLine(const char* text, int status) {
  const size_t size = std::strlen(text);
  // Kept to the end: nothing else is written once this line is.
  AcquireSRWLockExclusive(&g_outputLock);
  if (g_outputUsed + size + 2 <= kOutputBlock) {
    std::memcpy(g_output + g_outputUsed, text, size);
    std::memcpy(g_output + g_outputUsed + size, "\r\n", 2);
    g_outputUsed += size + 2;
    FlushOutput();
  } else {
    if (g_outputUsed > 0) FlushOutput();
    WriteBytes(text, size);
    WriteBytes("\r\n", 2);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

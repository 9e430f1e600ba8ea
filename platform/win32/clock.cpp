// The local clock on Windows.
#include "platform/timetext.h"
#include "platform/win32/internal.h"

// ------------------------------------------------------------ the services

using namespace win32;

// The result falls back to 0 at midnight, so a later reading can be the smaller one.
long double SecondsSinceMidnight() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  // At most 86399999, which fits a 32-bit long; 01:02:03.004 gives 3723004, returned as 3723.004.
  const long total =
      now.wHour * 3600000L + now.wMinute * 60000L + now.wSecond * 1000L + now.wMilliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  std::string text;
  // Milliseconds are dropped, not rounded: 23:59:59.999 passes on 23, 59 and 59.
  AppendTimeOfDay(&text, now.wHour, now.wMinute, now.wSecond);
  return text;
}

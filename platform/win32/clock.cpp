// The local clock on Windows.
#include "platform/win32/internal.h"

namespace win32 {
namespace {

void AppendTwoDigits(std::string* text, unsigned value) {
  *text += static_cast<char>('0' + value / 10 % 10);
  *text += static_cast<char>('0' + value % 10);
}

}  // namespace
}  // namespace win32

// ------------------------------------------------------------ the services

using namespace win32;

long double SecondsSinceMidnight() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  const long total =
      now.wHour * 3600000L + now.wMinute * 60000L + now.wSecond * 1000L + now.wMilliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  SYSTEMTIME now;
  Count(kCallClock);
  GetLocalTime(&now);
  std::string text;
  AppendTwoDigits(&text, now.wHour);
  text += ':';
  AppendTwoDigits(&text, now.wMinute);
  text += ':';
  AppendTwoDigits(&text, now.wSecond);
  return text;
}

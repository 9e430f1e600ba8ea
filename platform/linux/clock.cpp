// The time of day on Linux, read from the system clocks.
#include <time.h>

#include <string>

#include "platform/linux/internal.h"
#include "platform/timetext.h"

namespace {

// A cache of the broken-down local time of the current second, so that the
// title refresh, called once per file, costs one clock reading and a compare.
struct LocalSecond {
  time_t Second = -1;
  int Hour = 0;
  int Minute = 0;
  int SecondOfMinute = 0;
  std::string Text = "00:00:00";
};
// One per clock: the run time reads the exact clock, the title the coarse
// one (the kernel's last tick, read without asking the hardware), which is
// as fine as a seconds digit needs. Kept apart, neither flips the other's
// second back and forth near its end.
LocalSecond g_local;
LocalSecond g_coarse;

// Reads a clock, refreshing its broken-down time when the second changed;
// gives the milliseconds within the second.
int ReadClock(clockid_t clock, LocalSecond* kept) {
  timespec now = {0, 0};
  clock_gettime(clock, &now);
  if (now.tv_sec != kept->Second) {
    tm local;
    if (localtime_r(&now.tv_sec, &local) != nullptr) {
      kept->Second = now.tv_sec;
      kept->Hour = local.tm_hour;
      kept->Minute = local.tm_min;
      kept->SecondOfMinute = local.tm_sec;
      kept->Text.clear();
      AppendTimeOfDay(&kept->Text, static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    }
  }
  return static_cast<int>(now.tv_nsec / 1000000);
}

}  // namespace

long double SecondsSinceMidnight() {
  const int milliseconds = ReadClock(CLOCK_REALTIME, &g_local);
  const long long total = g_local.Hour * 3600000LL + g_local.Minute * 60000LL +
                          g_local.SecondOfMinute * 1000LL + milliseconds;
  return static_cast<long double>(total) / 1000.0L;
}

std::string TimeOfDayText() {
  ReadClock(CLOCK_REALTIME_COARSE, &g_coarse);
  return g_coarse.Text;
}

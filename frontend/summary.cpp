#include "frontend/summary.h"

#include "platform/platform.h"
#include "text/numbers.h"

namespace {

// The run time shown, in seconds, for a walk that began at start seconds
// after midnight and ended at now. A walk that crossed midnight is counted
// across it instead of going negative.
long double ElapsedSeconds(int32_t start, long double now) {
  // The start was rounded to whole seconds, so a short walk can end up to
  // half a second "before" it; only a larger gap means the day rolled over.
  if (now < static_cast<long double>(start) - 1) now += 86400;
  return now - static_cast<long double>(start);
}

}  // namespace

void PrintSummary(const ScanState& state) {
  const long double dirs = static_cast<long double>(state.LastDir) + 1;
  WriteLine(" Found " + FormatMask(state.TotalFiles, "#,") + " file" +
            (state.TotalFiles == 1 ? "" : "s") + " in " + FormatMask(dirs, "#,") + " director" +
            (state.LastDir == 0 ? "y" : "ies") + ".");
  if (state.Changed > 0) {
    WriteLine(" Removed " + FormatMask(state.Changed, "#,") + " attribute" +
              (state.Changed == 1 ? "" : "s"));
  }
  if (state.Errors > 0) {
    WriteLine(" Found " + FormatPlain(state.Errors) + " error" + (state.Errors == 1 ? "" : "s") +
              ". This may be due to active files or directories.");
  }
  const long double elapsed = ElapsedSeconds(state.StartSeconds, SecondsSinceMidnight());
  WriteLine(" Runtime " + TrimLeading(FormatMask(elapsed, "0.0"), "-") + " seconds.");
}

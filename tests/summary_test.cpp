// The run summary: counts, plurals and the run time, on the fake platform.
#include "frontend/summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/scanstate.h"
#include "tests/fake_platform.h"

namespace {

struct SummaryCase {
  // LastDir is an index counted from 0, so the summary prints one more: 0 gives 1 directory, and
  // 2147483647 gives 2,147,483,648, which no longer fits an int32_t. Start is in seconds, NowMs in
  // milliseconds.
  int32_t TotalFiles, LastDir, Changed, Errors, Start;
  int64_t NowMs;
  std::vector<std::string> Lines;
};

// A clock of 12500 and a start of 10 give 2.5 seconds. For 500 and 86399 the difference is
// -86398.5, and adding 86400 gives 1.5. The slight -0.3 from 9700 and 10 prints as 0.3, with no
// day added.
TEST(SummaryTest, CountsPluralsAndRunTime) {
  const std::string kActive = ". This may be due to active files or directories.";
  const std::vector<SummaryCase> cases = {
      {1, 0, 0, 0, 10, 10000, {" Found 1 file in 1 directory.", " Runtime 0.0 seconds."}},
      {1234,
       1,
       1,
       1,
       10,
       12500,
       {" Found 1,234 files in 2 directories.", " Removed 1 attribute", " Found 1 error" + kActive,
        " Runtime 2.5 seconds."}},
      {0,
       2147483647,
       2500,
       1234,
       10,
       9700,
       {" Found 0 files in 2,147,483,648 directories.", " Removed 2,500 attributes",
        " Found 1234 errors" + kActive, " Runtime 0.3 seconds."}},
      // Across midnight the day is added rather than a negative time shown.
      {2, 5, 0, 0, 86399, 500, {" Found 2 files in 6 directories.", " Runtime 1.5 seconds."}},
      {2,
       5,
       0,
       0,
       86000,
       86399900,
       {" Found 2 files in 6 directories.", " Runtime 399.9 seconds."}},
  };
  for (const SummaryCase& c : cases) {
    FakeReset();
    Fake.ClockMs = c.NowMs;
    ScanState state;
    state.TotalFiles = c.TotalFiles;
    state.LastDir = c.LastDir;
    state.Changed = c.Changed;
    state.Errors = c.Errors;
    state.StartSeconds = c.Start;
    PrintSummary(state);
    // Comparing the whole list also checks that zero changes or errors print no line.
    EXPECT_EQ(FakeLines(), c.Lines);
  }
}

}  // namespace

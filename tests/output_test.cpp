// When the walk has the output lines held back written out, on the fake
// platform: at the title's new second, and before a listing once the oldest
// held line has waited more than a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/scanstate.h"
#include "scanner/walk.h"
#include "tests/fake_platform.h"

namespace {

// Where the output stands just after the directory line of path.
size_t After(const std::string& path) {
  const size_t at = Fake.Output.find("+ " + path + " ");
  EXPECT_NE(at, std::string::npos) << path;
  return at == std::string::npos ? 0 : Fake.Output.find("\r\n", at) + 2;
}

class OutputTest : public testing::Test {
 protected:
  // T: d1 and d2 (directories); T\d1: f1; T\d2: f2.
  void SetUp() override {
    FakeReset();
    FakeAdd("C:\\T", 16);
    FakeAdd("C:\\T\\d1", 16);
    FakeAdd("C:\\T\\d2", 16);
    FakeAdd("C:\\T\\d1\\f1", 0);
    FakeAdd("C:\\T\\d2\\f2", 0);
  }
  ScanState state;
};

TEST_F(OutputTest, TheTitlesNewSecondWritesOutEveryLineFormedSoFar) {
  // Readings: the start, the first title (before and after), f1 in the same
  // second, f2 in the next one (before and after).
  Fake.ClockScript = {1000, 1000, 1000, 1500, 2100, 2100};
  Walk("C:\\T", true, &state);
  // The run's first title is no new second and writes nothing out.
  EXPECT_EQ(Fake.WrittenOut, (std::vector<size_t>{After("C:\\T\\d1")}));
}

TEST_F(OutputTest, AListingOpensOnlyAfterLinesThatWaitedASecondWentOut) {
  // f1 is read ten seconds on: the same units digit, so the title stays,
  // but the lines of T and d1 have waited long before d2 is listed.
  Fake.ClockScript = {1000, 1000, 1000, 11000};
  Walk("C:\\T", true, &state);
  EXPECT_EQ(Fake.WrittenOut, (std::vector<size_t>{After("C:\\T\\d1")}));
  EXPECT_EQ(Fake.Titles.size(), 1u);
}

TEST_F(OutputTest, LinesYoungerThanASecondWaitForTheBlock) {
  Fake.ClockScript = {1000, 1000, 1000, 1400, 1900};
  Walk("C:\\T", true, &state);
  EXPECT_TRUE(Fake.WrittenOut.empty());
}

}  // namespace

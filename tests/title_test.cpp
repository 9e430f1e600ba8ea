// The progress title's refresh rule and texts, under a scripted clock.
#include "scanner/title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/scanstate.h"
#include "scanner/walk.h"
#include "tests/fake_platform.h"

namespace {

class TitleTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeReset();
    PlaceDir(&state, "C:\\Data");
  }
  ScanState state;
};

TEST_F(TitleTest, RefreshesOnlyWhenTheSecondsDigitChanges) {
  // Each refresh reads the clock twice; a call that changes nothing once.
  Fake.ClockScript = {
      1000,  1100,   // first call: always refreshes, remembers "1"
      1900,          // same digit: nothing
      11000,         // ten seconds on, same digit: nothing
      12000, 12000,  // another digit: refresh
      12500,         // nothing
  };
  for (int i = 0; i < 5; ++i) UpdateTitle(&state);
  EXPECT_EQ(Fake.Titles.size(), 2u);
  EXPECT_EQ(Fake.ClockReads, 7);
  EXPECT_EQ(state.LastTick, "2");
}

TEST_F(TitleTest, TheSecondReadingIsWhatTheNextCallComparesAgainst) {
  Fake.ClockScript = {1000, 2000, 2000, 3000, 3100};
  UpdateTitle(&state);  // refresh, remembers "2"
  UpdateTitle(&state);  // "2": nothing
  UpdateTitle(&state);  // "3": refresh
  EXPECT_EQ(Fake.Titles.size(), 2u);
}

struct StatusCase {
  int32_t LastDir, TotalFiles, Changed;
  std::string Status;
};

TEST_F(TitleTest, StatusTexts) {
  const std::vector<StatusCase> cases = {
      {0, 0, 0, " (Found 1 dir, 0 files)"},
      {1, 1, 0, " (Found 2 dirs, 1 file)"},
      {0, 2, 0, " (Found 1 dir, 2 files)"},
      {2, 10, 2, " (Found 3 dirs, 10 files, Changed 2)"},
      {0, 1, 1, " (Found 1 dir, 1 file, Changed 1)"},
      {2147483647, 2147483647, 2147483647,
       " (Found 2147483648 dirs, 2147483647 files, Changed 2147483647)"},
  };
  for (const StatusCase& c : cases) {
    Fake.Titles.clear();
    Fake.ClockMs += 1000;
    state.LastDir = c.LastDir;
    state.TotalFiles = c.TotalFiles;
    state.Changed = c.Changed;
    UpdateTitle(&state);
    EXPECT_EQ(state.TitleStatus, c.Status);
    ASSERT_EQ(Fake.Titles.size(), 1u);
    if (c.Status.size() < 40) {
      EXPECT_EQ(Fake.Titles[0], "FLAGWIPE C:\\Data" + c.Status);
    }
  }
}

TEST_F(TitleTest, LongPathShrinksAsTheCountsGrow) {
  const std::string path = "D:\\Projects\\Alpha\\Source\\Modules\\Network\\Protocols";
  state = ScanState();
  PlaceDir(&state, path);
  state.LastDir = 99;
  state.TotalFiles = 12345;
  state.Changed = 0;
  UpdateTitle(&state);
  // " (Found 100 dirs, 12345 files)" is 30 characters, leaving 30: t = 10.
  ASSERT_EQ(Fake.Titles.size(), 1u);
  EXPECT_EQ(Fake.Titles[0], "FLAGWIPE D:\\Proj..." + path.substr(path.size() - 19) +
                                " (Found 100 dirs, 12345 files)");
  state.Changed = 1234567;
  Fake.ClockMs += 1000;
  UpdateTitle(&state);
  // 17 more characters of status leave 13: t = 4, the "~" form.
  ASSERT_EQ(Fake.Titles.size(), 2u);
  EXPECT_EQ(Fake.Titles[1], "FLAGWIPE D:\\~" + path.substr(path.size() - 7) +
                                " (Found 100 dirs, 12345 files, Changed 1234567)");
}

TEST_F(TitleTest, FailedTitleIsIgnoredAndStillRemembered) {
  FakeFailAt(FakeCall::Title, 1);
  Fake.ClockScript = {1000, 1000, 1500};
  UpdateTitle(&state);
  UpdateTitle(&state);
  EXPECT_TRUE(Fake.Titles.empty());
  EXPECT_EQ(state.LastTick, "1");
  EXPECT_EQ(Fake.Calls[static_cast<int>(FakeCall::Title)], 1);
}

TEST(WalkTitleTest, FollowsFilesNotDirectories) {
  FakeReset();
  FakeAdd("C:\\T", 16);
  for (int i = 0; i < 5; ++i) FakeAdd("C:\\T\\d" + std::to_string(i), 16 | 2);
  FakeAdd("C:\\T\\d0\\f", 1);
  Fake.ClockStepMs = 1000;  // every reading finds another second
  ScanState state;
  Walk("C:\\T", true, &state);
  // One title before the first listing, one after the single file; the
  // directory entries and their resets never refresh it.
  ASSERT_EQ(Fake.Titles.size(), 2u);
  EXPECT_EQ(Fake.Titles[0], "FLAGWIPE C:\\T (Found 1 dir, 0 files)");
  EXPECT_EQ(Fake.Titles[1], "FLAGWIPE C:\\T\\d0 (Found 6 dirs, 1 file, Changed 6)");
}

}  // namespace

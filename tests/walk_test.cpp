// The walk and a whole run through it, on the fake platform.
#include "scanner/walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/run.h"
#include "scanner/scanstate.h"
#include "tests/expected.h"
#include "tests/fake_platform.h"

namespace {

// The lines between "Scanning..." and the summary.
std::vector<std::string> WalkLines(const std::string& start, bool recurse, ScanState* state) {
  Fake.Output.clear();
  Walk(start, recurse, state);
  std::vector<std::string> lines = FakeLines();
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines[0], "Scanning...");
    lines.erase(lines.begin());
  }
  EXPECT_EQ(Fake.OpenListings, 0);
  // Ended, so that the fake checked that every directory due was listed.
  EXPECT_FALSE(Fake.WalkBegun);
  return lines;
}

class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeReset();
    // T: a (dir), f1 (hidden file), b (read-only dir)
    // T\a: a1 (dir), fa (file);  T\b: b1 (dir);  T\a\a1: x (archive file)
    FakeAdd("C:\\T", 16);
    FakeAdd("C:\\T\\a", 16);
    FakeAdd("C:\\T\\f1", 2);
    FakeAdd("C:\\T\\b", 16 | 1);
    FakeAdd("C:\\T\\a\\a1", 16);
    FakeAdd("C:\\T\\a\\fa", 0);
    FakeAdd("C:\\T\\b\\b1", 16);
    FakeAdd("C:\\T\\a\\a1\\x", 32);
  }
  ScanState state;
};

TEST_F(WalkTest, RecursionListsBreadthFirst) {
  const std::vector<std::string> lines = WalkLines("C:\\T\\", true, &state);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       DirLine("C:\\T", " 1 file "),
                       DirLine("C:\\T\\a", " 1 file "),
                       DirLine("C:\\T\\b", " 0 files"),
                       DirLine("C:\\T\\a\\a1", " 1 file "),
                       DirLine("C:\\T\\b\\b1", " 0 files"),
                   }));
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(Fake.Resets, (std::vector<std::string>{"C:\\T\\f1", "C:\\T\\b", "C:\\T\\a\\a1\\x"}));
  EXPECT_EQ(state.TotalFiles, 3);
  EXPECT_EQ(state.LastDir, 4);
  EXPECT_EQ(state.Changed, 3);
  EXPECT_EQ(state.Errors, 0);
  // The start directory's own attributes are never touched.
  EXPECT_EQ(Fake.Attributes["C:\\T"], 16u);
}

TEST_F(WalkTest, WithoutRecursionOnlyTheStartIsListed) {
  const std::vector<std::string> lines = WalkLines("C:\\T", false, &state);
  EXPECT_EQ(lines, (std::vector<std::string>{DirLine("C:\\T", " 1 file ")}));
  // The read-only subdirectory is reset all the same; its contents are not visited.
  EXPECT_EQ(Fake.Resets, (std::vector<std::string>{"C:\\T\\f1", "C:\\T\\b"}));
  EXPECT_EQ(state.LastDir, 0);
}

TEST_F(WalkTest, ADirectorySwappedBeforeItsTurnIsPassedOverWithAllBelowIt) {
  // Once T's listing closed, b is swapped for another directory: its
  // listing is refused, so nothing below it is found; the rest is walked.
  Fake.SwapAfterListing = {{"C:\\T", "C:\\T\\b"}};
  const std::vector<std::string> lines = WalkLines("C:\\T", true, &state);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       DirLine("C:\\T", " 1 file "),
                       DirLine("C:\\T\\a", " 1 file "),
                       DirLine("C:\\T\\a\\a1", " 1 file "),
                   }));
  EXPECT_EQ(state.LastDir, 3);
  EXPECT_EQ(state.Errors, 0);
}

TEST_F(WalkTest, AWalkThatHasCountedInt32MaxDirectoriesEntersNoMore) {
  // Begun with all but three of the directories a count can hold counted,
  // the walk enters a and b, the last two, and neither a1 nor b1; it ends
  // after the last index instead of running past it.
  StartDirsAt(&state, INT32_MAX - 2);
  Fake.WalkRoom = 2;
  Fake.Output.clear();
  WalkCounted("C:\\T", true, &state);
  std::vector<std::string> lines = FakeLines();
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       DirLine("C:\\T", " 1 file "),
                       DirLine("C:\\T\\a", " 1 file "),
                       DirLine("C:\\T\\b", " 0 files"),
                   }));
  EXPECT_EQ(state.LastDir, INT32_MAX);
  EXPECT_EQ(state.CurDir, INT32_MAX);
  EXPECT_EQ(state.TotalFiles, 2);
  EXPECT_EQ(Fake.OpenListings, 0);
}

TEST_F(WalkTest, FailedResetIsCountedAndReportedBeforeItsDirectoryLine) {
  Fake.FailingResets = {"C:\\T\\b"};
  FakeAdd("C:\\T\\h", 1);
  const std::vector<std::string> lines = WalkLines("C:\\T", true, &state);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error: failed to change \"C:\\T\\b\"");
  EXPECT_EQ(lines[1], DirLine("C:\\T", " 2 files"));
  // The next reset that works counts as a success, and the directory whose
  // reset failed is still listed.
  EXPECT_EQ(state.Errors, 1);
  EXPECT_EQ(state.Changed, 3);
  EXPECT_EQ(Fake.Listed[2], "C:\\T\\b\\*.*");
}

TEST_F(WalkTest, UnlistableDirectoryIsPassedOverButCounted) {
  FakeFailAt(FakeCall::OpenListing, 2);  // C:\T\a
  const std::vector<std::string> lines = WalkLines("C:\\T", true, &state);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       DirLine("C:\\T", " 1 file "),
                       DirLine("C:\\T\\b", " 0 files"),
                       DirLine("C:\\T\\b\\b1", " 0 files"),
                   }));
  EXPECT_EQ(state.LastDir, 3);
}

TEST_F(WalkTest, LinksAreResetButNeverEntered) {
  // A junction back to the start would loop for ever if it were followed.
  FakeAdd("C:\\T\\loop", 16 | 1024 | 2);
  FakeAdd("C:\\T\\loop\\inside", 2);
  WalkLines("C:\\T", true, &state);
  for (const std::string& pattern : Fake.Listed) EXPECT_NE(pattern, "C:\\T\\loop\\*.*");
  EXPECT_EQ(Fake.Attributes["C:\\T\\loop"], 16u | 1024u);
  EXPECT_EQ(Fake.Attributes["C:\\T\\loop\\inside"], 2u);
  EXPECT_EQ(state.LastDir, 4);
}

TEST(WalkListTest, ManySubdirectoriesKeepTheirOrderAsTheListGrows) {
  FakeReset();
  FakeAdd("C:\\M", 16);
  std::vector<std::string> expected = {DirLine("C:\\M", " 0 files")};
  for (int i = 0; i < 250; ++i) {
    const std::string dir = "C:\\M\\d" + std::to_string(i);
    FakeAdd(dir, 16);
    FakeAdd(dir + "\\f", 1);
    expected.push_back(DirLine(dir, " 1 file "));
  }
  ScanState state;
  EXPECT_EQ(WalkLines("C:\\M", true, &state), expected);
  EXPECT_EQ(state.LastDir, 250);
  EXPECT_EQ(state.TotalFiles, 250);
  EXPECT_EQ(state.Changed, 250);
  // Every listed directory's text has been released, and the start's node
  // with the last of its children.
  const DirListHeld held = DirListHolds(state.Dirs);
  EXPECT_EQ(held.Count, 0);
  EXPECT_EQ(held.Chunks, 0u);
  EXPECT_EQ(held.Parents, 0u);
}

// Every count of the walk stops at the largest 32-bit value, the count of
// directories too: a directory found then is reset but not queued.
TEST(WalkCountTest, CountsStopAtTheLargest32BitValue) {
  constexpr int32_t kMax = INT32_MAX;
  struct CountCase {
    int32_t From;
    std::string Queued;  // what the largest index holds afterwards
  };
  const std::vector<CountCase> cases = {{kMax - 1, "C:\\T\\d"}, {kMax, "C:\\T"}};
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.From);
    FakeReset();
    FakeAdd("C:\\T", 16);
    FakeAdd("C:\\T\\f", 2);
    FakeAdd("C:\\T\\g", 1);
    FakeAdd("C:\\T\\d", 16 | 1);
    Fake.FailingResets = {"C:\\T\\g"};
    // The directory being listed is the last one there is room for so far:
    // every one before it has been listed and emptied.
    ScanState state;
    state.Recurse = true;
    StartDirsAt(&state, c.From);
    ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
    state.DirPrefix = "C:\\T\\";
    state.ItemPath = state.DirPrefix;
    state.FilesHere = state.TotalFiles = state.Changed = state.Errors = c.From;

    // f, a file reset; g, a file whose reset fails; d, a directory, reset
    // and queued.
    FindEntry entry;
    Listing* listing = FakeListUpTo("C:\\T\\f", &entry);
    ASSERT_NE(listing, nullptr);
    do {
      HandleEntry(entry, listing, &state);
    } while (NextEntry(listing, &entry));
    CloseListing(listing);
    EXPECT_EQ(state.FilesHere, kMax);
    EXPECT_EQ(state.TotalFiles, kMax);
    EXPECT_EQ(state.Changed, kMax);
    EXPECT_EQ(state.Errors, kMax);
    EXPECT_EQ(state.LastDir, kMax);
    EXPECT_EQ(DirEntry(state, kMax), c.Queued);
    EXPECT_EQ(Fake.Resets, (std::vector<std::string>{"C:\\T\\f", "C:\\T\\d"}));
    EXPECT_EQ(FakeLines(), (std::vector<std::string>{"Error: failed to change \"C:\\T\\g\""}));
  }
}

struct LineCase {
  std::string Path;
  int32_t Files;
  std::string Expected;
};

TEST(DirectoryLineTest, PadsCutsAndAbbreviatesTo79Characters) {
  const std::string longPath = "C:\\" + std::string(40, 'a') + "\\" + std::string(40, 'b');
  const std::vector<LineCase> cases = {
      {"C:", 0, "+ C:" + std::string(67, ' ') + " 0 files"},
      {"C:\\x", 1, "+ C:\\x" + std::string(65, ' ') + " 1 file "},
      {"C:\\x", 1234, "+ C:\\x" + std::string(62, ' ') + " 1234 files"},
      // Tail " 8 files" leaves 69: 20 characters, "...", the last 45, a blank.
      {longPath, 8,
       "+ " + longPath.substr(0, 20) + "..." + longPath.substr(longPath.size() - 45) + " " +
           " 8 files"},
  };
  for (const LineCase& c : cases) {
    std::string tail;
    const std::string line = DirectoryLine(c.Path, c.Files, &tail);
    EXPECT_EQ(line, c.Expected);
    EXPECT_EQ(line.size(), 79u);
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
}

TEST(WalkClockTest, StartSecondsRoundHalfToEven) {
  const std::vector<std::pair<int64_t, int32_t>> cases = {
      {100500, 100}, {101500, 102}, {100499, 100}, {100501, 101}, {0, 0}, {86399999, 86400}};
  for (const auto& [ms, seconds] : cases) {
    FakeReset();
    FakeAdd("C:\\E", 16);
    Fake.ClockMs = ms;
    ScanState state;
    Walk("C:\\E", false, &state);
    EXPECT_EQ(state.StartSeconds, seconds) << ms;
  }
}

TEST(RunWalkTest, TypicalRunFromBannerToSummary) {
  FakeReset();
  FakeAdd("C:\\Data", 16);
  FakeAdd("C:\\Data\\h.txt", 2);
  FakeAdd("C:\\Data\\Sub", 16 | 1);
  Fake.Arguments = "C:\\Data /S";
  Fake.ClockMs = 3600000;
  EXPECT_EQ(::Run(), 0);
  EXPECT_EQ(FakeLines(), (std::vector<std::string>{
                             kBanner,
                             "Scanning...",
                             DirLine("C:\\Data", " 1 file "),
                             DirLine("C:\\Data\\Sub", " 0 files"),
                             " Found 1 file in 2 directories.",
                             " Removed 2 attributes",
                             " Runtime 0.0 seconds.",
                         }));
}

}  // namespace

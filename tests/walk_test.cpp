// The walk, the attribute reset and the run summary, on the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/run.h"
#include "frontend/summary.h"
#include "scanner/clear.h"
#include "scanner/scanstate.h"
#include "scanner/walk.h"
#include "tests/fake_platform.h"

namespace {

std::string Line(const std::string& path, const std::string& tail) {
  std::string shown = path;
  shown.resize(77 - tail.size(), ' ');
  return "+ " + shown + tail;
}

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
                       Line("C:\\T", " 1 file "),
                       Line("C:\\T\\a", " 1 file "),
                       Line("C:\\T\\b", " 0 files"),
                       Line("C:\\T\\a\\a1", " 1 file "),
                       Line("C:\\T\\b\\b1", " 0 files"),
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
  EXPECT_EQ(lines, (std::vector<std::string>{Line("C:\\T", " 1 file ")}));
  // The read-only subdirectory is reset all the same; its contents are not visited.
  EXPECT_EQ(Fake.Resets, (std::vector<std::string>{"C:\\T\\f1", "C:\\T\\b"}));
  EXPECT_EQ(state.LastDir, 0);
}

TEST_F(WalkTest, FailedResetIsCountedAndReportedBeforeItsDirectoryLine) {
  Fake.FailingResets = {"C:\\T\\b"};
  FakeAdd("C:\\T\\h", 1);
  const std::vector<std::string> lines = WalkLines("C:\\T", true, &state);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error: failed to change \"C:\\T\\b\"");
  EXPECT_EQ(lines[1], Line("C:\\T", " 2 files"));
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
                       Line("C:\\T", " 1 file "),
                       Line("C:\\T\\b", " 0 files"),
                       Line("C:\\T\\b\\b1", " 0 files"),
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
  std::vector<std::string> expected = {Line("C:\\M", " 0 files")};
  for (int i = 0; i < 250; ++i) {
    const std::string dir = "C:\\M\\d" + std::to_string(i);
    FakeAdd(dir, 16);
    FakeAdd(dir + "\\f", 1);
    expected.push_back(Line(dir, " 1 file "));
  }
  ScanState state;
  EXPECT_EQ(WalkLines("C:\\M", true, &state), expected);
  EXPECT_EQ(state.LastDir, 250);
  EXPECT_EQ(state.TotalFiles, 250);
  EXPECT_EQ(state.Changed, 250);
  EXPECT_EQ(state.Dirs.HighestIndex, 313);
  // Every listed directory's text has been released, and the start's node
  // with the last of its children.
  EXPECT_EQ(state.Dirs.Count, 0);
  EXPECT_TRUE(state.Dirs.Chunks.empty());
  EXPECT_EQ(state.Dirs.FreeNodes.size(), state.Dirs.Nodes.size());
}

TEST(ScanStateTest, IndexRoomGrowsByAHundredBeyondTheOneNeeded) {
  ScanState state;
  std::vector<int64_t> highest;
  for (int32_t i = 0; i <= 320; ++i) {
    state.LastDir = i;
    ASSERT_TRUE(PlaceDir(&state, "d" + std::to_string(i)));
    if (highest.empty() || highest.back() != state.Dirs.HighestIndex)
      highest.push_back(state.Dirs.HighestIndex);
  }
  EXPECT_EQ(highest, (std::vector<int64_t>{10, 111, 212, 313, 414}));
  EXPECT_EQ(DirEntry(state, 0), "d0");
  EXPECT_EQ(DirEntry(state, 111), "d111");
  EXPECT_EQ(DirEntry(state, 320), "d320");
  EXPECT_EQ(DirEntry(state, 321), "");
  EmptyDir(&state, 0);
  EmptyDir(&state, 1);
  EXPECT_EQ(DirEntry(state, 1), "");
  EXPECT_EQ(DirEntry(state, 2), "d2");
  EXPECT_EQ(state.Dirs.Count, 319);
}

TEST(ScanStateTest, TextsComeBackExactlyWhateverTheirForm) {
  // Entry 0 is the start; the others are kept below it where they can be.
  const std::vector<std::string> paths = {
      "C:\\T",
      "C:\\T\\a",
      "C:\\Tx\\a",          // shares the start's bytes but is not below it
      "C:\\T",                // the start again
      "C:\\T\\",            // below it, with an empty name
      "D:\\other",
      "",
      "C:\\T\\" + std::string(70000, 'n'),  // longer than a chunk
      "C:\\T\\b\\c",
      std::string("C:\\T\\nul\0in", 12),
  };
  ScanState state;
  for (size_t i = 0; i < paths.size(); ++i) {
    state.LastDir = static_cast<int32_t>(i);
    ASSERT_TRUE(PlaceDir(&state, paths[i]));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(DirEntry(state, static_cast<int32_t>(i)), paths[i]) << i;
  }
  // In any order of asking, too.
  EXPECT_EQ(DirEntry(state, 8), paths[8]);
  EXPECT_EQ(DirEntry(state, 1), paths[1]);
  // An index placed once cannot be placed again.
  state.LastDir = 5;
  EXPECT_FALSE(PlaceDir(&state, "C:\\T\\again"));
  EXPECT_EQ(DirEntry(state, 5), paths[5]);
  // An entry emptied out of turn reads empty, and the front moves past it
  // when its turn comes.
  EmptyDir(&state, 2);
  EXPECT_EQ(DirEntry(state, 2), "");
  EmptyDir(&state, 0);
  EXPECT_EQ(state.Dirs.FirstIndex, 1);
  EmptyDir(&state, 1);
  EXPECT_EQ(state.Dirs.FirstIndex, 3);
  EXPECT_EQ(DirEntry(state, 3), paths[3]);
}

TEST(ScanStateTest, GapsHoldTheEmptyTextAndAreDroppedWithTheFront) {
  ScanState state;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
  state.LastDir = 4;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T\\d"));
  EXPECT_EQ(DirEntry(state, 2), "");
  EXPECT_EQ(state.Dirs.Count, 5);
  EmptyDir(&state, 0);
  EXPECT_EQ(state.Dirs.FirstIndex, 4);
  EXPECT_EQ(DirEntry(state, 4), "C:\\T\\d");
}

// Nodes still in use: parents that something waiting below refers to.
size_t LiveNodes(const DirList& dirs) { return dirs.Nodes.size() - dirs.FreeNodes.size(); }

// Lists entry CurDir as the walk does: its text, then its children.
void ListAs(ScanState* state, const std::vector<std::string>& children) {
  for (const std::string& name : children) {
    ++state->LastDir;
    ASSERT_TRUE(PlaceChild(state, name));
  }
  EmptyDir(state, state->CurDir);
  ++state->CurDir;
}

TEST(ScanStateTest, ChildrenComeBackBelowTheirParentWhateverItsForm) {
  ScanState state;
  const std::vector<std::string> whole = {"C:\\T", "C:\\T\\a", "C:\\T\\b", "", "D:\\o"};
  for (size_t i = 0; i < whole.size(); ++i) {
    state.LastDir = static_cast<int32_t>(i);
    ASSERT_TRUE(PlaceDir(&state, whole[i]));
  }
  struct Child {
    int32_t Parent;
    std::string Name;
    std::string Text;
  };
  const std::vector<Child> children = {
      {1, "x", "C:\\T\\a\\x"},
      {1, "", "C:\\T\\a\\"},
      {3, "z", "\\z"},
      {4, "y", "D:\\o\\y"},
      {4, std::string(300, 'l'), "D:\\o\\" + std::string(300, 'l')},
  };
  for (const Child& child : children) {
    state.CurDir = child.Parent;
    ++state.LastDir;
    ASSERT_TRUE(PlaceChild(&state, child.Name)) << child.Text;
  }
  // Children of children, the next link of a chain.
  state.CurDir = 5;
  state.LastDir = 10;
  ASSERT_TRUE(PlaceChild(&state, "deeper"));
  // Asked for in an order that keeps the last text, then one that does not.
  const std::vector<int32_t> order = {5, 6, 10, 8, 9, 7, 5, 10, 0, 6};
  for (int32_t index : order) {
    const std::string expected = index < 5     ? whole[static_cast<size_t>(index)]
                                 : index == 10 ? "C:\\T\\a\\x\\deeper"
                                               : children[static_cast<size_t>(index - 5)].Text;
    EXPECT_EQ(DirEntry(state, index), expected) << index;
  }
  // Below an emptied entry nothing can be placed; nor at an index held.
  EmptyDir(&state, 2);
  state.CurDir = 2;
  state.LastDir = 11;
  EXPECT_FALSE(PlaceChild(&state, "gone"));
  state.CurDir = 1;
  state.LastDir = 9;
  EXPECT_FALSE(PlaceChild(&state, "again"));
  EXPECT_EQ(DirEntry(state, 9), children[4].Text);
}

TEST(ScanStateTest, WaitingDirectoriesCostTheirNamesNotTheirDepth) {
  // A chain 200 deep of 255-byte names, 2,000 directories at its bottom,
  // and below every other one of those, one more: the old way of holding
  // whole paths would take 2,000 times 51 KB.
  const size_t depth = 200;
  const int32_t wide = 2000;
  auto name = [](char c, size_t i) {
    std::string text = std::to_string(i);
    text.resize(255, c);
    return text;
  };
  ScanState state;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
  std::string path = "C:\\T";
  for (size_t d = 1; d <= depth; ++d) {
    ASSERT_EQ(DirEntry(state, state.CurDir), path);
    ListAs(&state, {name('c', d)});
    path += "\\" + name('c', d);
  }
  EXPECT_EQ(LiveNodes(state.Dirs), depth);
  std::vector<std::string> bottom;
  for (int32_t i = 0; i < wide; ++i) bottom.push_back(name('w', static_cast<size_t>(i)));
  ASSERT_EQ(DirEntry(state, state.CurDir), path);
  ListAs(&state, bottom);
  const size_t held = DirListBytes(state.Dirs);
  EXPECT_LT(held, size_t{wide} * 260 + depth * 400 + 6 * 65536);
  for (int32_t i = 0; i < wide; ++i) {
    ASSERT_EQ(DirEntry(state, state.CurDir), path + "\\" + bottom[static_cast<size_t>(i)]);
    if (i % 2 == 0) {
      ListAs(&state, {"g"});
    } else {
      ListAs(&state, {});
    }
  }
  // The chain and the directories with something waiting below them stay;
  // those without are gone.
  EXPECT_EQ(LiveNodes(state.Dirs), depth + 1 + wide / 2);
  for (int32_t i = 0; i < wide; i += 2) {
    ASSERT_EQ(DirEntry(state, state.CurDir),
              path + "\\" + bottom[static_cast<size_t>(i)] + "\\g");
    ListAs(&state, {});
  }
  EXPECT_EQ(state.CurDir, state.LastDir + 1);
  EXPECT_EQ(state.Dirs.Count, 0);
  EXPECT_TRUE(state.Dirs.Chunks.empty());
  EXPECT_EQ(LiveNodes(state.Dirs), 0u);
}

struct BitCase {
  uint32_t Attributes;
  bool Resets;
};

TEST(ClearAttributesTest, OnlyTheFourBitsTriggerOneWrite) {
  const std::vector<BitCase> cases = {
      {0, false},          {16, false},        {128, false},         {256, false},
      {2048, false},       {0x80000000u, false}, {1024 | 16, false}, {1, true},
      {2, true},           {4, true},          {32, true},           {1 | 2 | 4 | 32, true},
      {16 | 1, true},      {0x80000000u | 32, true}, {0xFFFFFFFFu, true},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    FakeReset();
    FakeAdd("C:\\x", c.Attributes);
    ScanState state;
    state.ItemPath = "C:\\x";
    ClearAttributes(c.Attributes, &state);
    EXPECT_EQ(Fake.Resets.size(), c.Resets ? 1u : 0u);
    EXPECT_EQ(state.Changed, c.Resets ? 1 : 0);
    EXPECT_EQ(state.Errors, 0);
    EXPECT_TRUE(Fake.Output.empty());
  }
}

TEST(ClearAttributesTest, FailureLineShowsTheWholePath) {
  FakeReset();
  const std::string path = "C:\\" + std::string(300, 'n');
  ScanState state;
  state.ItemPath = path;
  ClearAttributes(2, &state);  // not in the fake: the write fails
  EXPECT_EQ(state.Errors, 1);
  EXPECT_EQ(state.Changed, 0);
  EXPECT_EQ(Fake.Output, "Error: failed to change \"" + path + "\"\r\n");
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
      {longPath, 8, "+ " + longPath.substr(0, 20) + "..." + longPath.substr(longPath.size() - 45) +
                        " " + " 8 files"},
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

struct SummaryCase {
  int32_t TotalFiles, LastDir, Changed, Errors, Start;
  int64_t NowMs;
  std::vector<std::string> Lines;
};

TEST(SummaryTest, CountsPluralsAndRunTime) {
  const std::string kActive = ". This may be due to active files or directories.";
  const std::vector<SummaryCase> cases = {
      {1, 0, 0, 0, 10, 10000, {" Found 1 file in 1 directory.", " Runtime 0.0 seconds."}},
      {1234, 1, 1, 1, 10, 12500,
       {" Found 1,234 files in 2 directories.", " Removed 1 attribute", " Found 1 error" + kActive,
        " Runtime 2.5 seconds."}},
      {0, 2147483647, 2500, 1234, 10, 9700,
       {" Found 0 files in 2,147,483,648 directories.", " Removed 2,500 attributes",
        " Found 1234 errors" + kActive, " Runtime 0.3 seconds."}},
      // Across midnight the day is added rather than a negative time shown.
      {2, 5, 0, 0, 86399, 500,
       {" Found 2 files in 6 directories.", " Runtime 1.5 seconds."}},
      {2, 5, 0, 0, 86000, 86399900,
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
    EXPECT_EQ(FakeLines(), c.Lines);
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
                             "FLAGWIPE version 20070819",
                             "Scanning...",
                             Line("C:\\Data", " 1 file "),
                             Line("C:\\Data\\Sub", " 0 files"),
                             " Found 1 file in 2 directories.",
                             " Removed 2 attributes",
                             " Runtime 0.0 seconds.",
                         }));
}

}  // namespace

// Every platform call of a run made to fail in turn: the 1st, the 2nd, ...
// call of one kind, until a run no longer reaches the failure. Each failed
// run must end normally and differ from the clean run exactly as that
// failure means, and in nothing else.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frontend/run.h"
#include "tests/expected.h"
#include "tests/fake_platform.h"

namespace {

// Ways for one entry to fail by what the world holds rather than by a call
// count; a run with one is the reference a failed call is held against.
struct WorldFault {
  std::string FailingReset;
  std::string Unlistable;
  std::string CutDir;  // its listing ends after its first CutKeep children
  size_t CutKeep = 0;
};

// C:\T            a.txt (read-only), Sub (hidden dir), Empty (dir), e.txt,
//                 Link (read-only link, never entered)
// C:\T\Sub        b.txt, c.txt (archive), Deep (dir)
// C:\T\Sub\Deep   d.txt (system)
// C:\Out, beside the tree, must never be touched.
void BuildWorld(const WorldFault& twist) {
  FakeReset();
  Fake.Arguments = ". /S";
  Fake.CurrentDir = "C:\\T";
  Fake.ClockMs = 36000000;
  // The seconds digit changes every three or four readings, so some title
  // calls refresh and some do not, and the run time depends on how many
  // readings the run made.
  Fake.ClockStepMs = 300;
  FakeAdd("C:\\T", 16);
  FakeAdd("C:\\T\\a.txt", 1);
  FakeAdd("C:\\T\\Sub", 16 | 2);
  FakeAdd("C:\\T\\Empty", 16);
  FakeAdd("C:\\T\\e.txt", 0);
  FakeAdd("C:\\T\\Link", 16 | 1024 | 1);
  FakeAdd("C:\\T\\Link\\in", 2);
  FakeAdd("C:\\T\\Sub\\b.txt", 0);
  FakeAdd("C:\\T\\Sub\\c.txt", 32);
  FakeAdd("C:\\T\\Sub\\Deep", 16);
  FakeAdd("C:\\T\\Sub\\Deep\\d.txt", 4);
  FakeAdd("C:\\Out", 16);
  FakeAdd("C:\\Out\\x", 1 | 2 | 4 | 32);
  if (!twist.FailingReset.empty()) Fake.FailingResets.push_back(twist.FailingReset);
  if (!twist.Unlistable.empty()) Fake.Unlistable.push_back(twist.Unlistable);
  if (!twist.CutDir.empty()) Fake.Children[twist.CutDir].resize(twist.CutKeep);
}

struct Outcome {
  int Status = -1;
  std::vector<std::string> Lines;
  std::vector<std::string> Titles;
  std::vector<std::string> Resets;
  std::vector<std::string> Listed;
  int OpenListings = 0;
};

void ExpectSame(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.Status, expected.Status);
  EXPECT_EQ(actual.Lines, expected.Lines);
  EXPECT_EQ(actual.Titles, expected.Titles);
  EXPECT_EQ(actual.Resets, expected.Resets);
  EXPECT_EQ(actual.Listed, expected.Listed);
  EXPECT_EQ(actual.OpenListings, expected.OpenListings);
}

// Runs the tool on the world with the n-th call of kind failing (n = 0:
// none). *hit tells whether the run made that many calls of the kind.
Outcome RunWorld(const WorldFault& twist, FakeCall kind = FakeCall::Count, int n = 0,
                 bool* hit = nullptr) {
  BuildWorld(twist);
  if (n > 0) FakeFailAt(kind, n);
  Outcome outcome;
  outcome.Status = ::Run();
  outcome.Lines = FakeLines();
  outcome.Titles = Fake.Titles;
  outcome.Resets = Fake.Resets;
  outcome.Listed = Fake.Listed;
  outcome.OpenListings = Fake.OpenListings;
  if (hit != nullptr) *hit = n > 0 && Fake.Calls[static_cast<int>(kind)] >= n;
  EXPECT_EQ(Fake.Attributes["C:\\Out\\x"], 1u | 2u | 4u | 32u);
  EXPECT_EQ(Fake.Attributes["C:\\T\\Link\\in"], 2u);
  return outcome;
}

// A listed directory and its file count: the clean walk in the terms that
// a failure changes.
struct Row {
  std::string Dir;
  int Files;
};

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// The whole output of a walk over rows that found dirs directories, made
// changed resets and failed errors of them; error lines go right before the
// line of the directory whose listing met them.
std::vector<std::string> WalkOutput(const std::vector<Row>& rows, int dirs, int changed,
                                    const std::vector<std::string>& failed,
                                    const std::string& runtime) {
  std::vector<std::string> lines = {kBanner, "Scanning..."};
  int files = 0;
  for (const Row& row : rows) {
    for (const std::string& path : failed) {
      if (path.substr(0, path.rfind('\\')) == row.Dir) {
        lines.push_back("Error: failed to change \"" + path + "\"");
      }
    }
    lines.push_back(DirLine(row.Dir, FilesTail(row.Files)));
    files += row.Files;
  }
  lines.push_back(" Found " + Plural(files, " file", " files") + " in " +
                  Plural(dirs, " directory.", " directories."));
  if (changed > 0) lines.push_back(" Removed " + Plural(changed, " attribute", " attributes"));
  if (!failed.empty()) {
    lines.push_back(" Found " + Plural(static_cast<int>(failed.size()), " error", " errors") +
                    ". This may be due to active files or directories.");
  }
  lines.push_back(runtime);
  return lines;
}

std::string ListedDir(const std::string& pattern) {
  return pattern.substr(0, pattern.size() - std::string("\\*.*").size());
}

const std::vector<Row> kCleanRows = {
    {"C:\\T", 2}, {"C:\\T\\Sub", 2}, {"C:\\T\\Empty", 0}, {"C:\\T\\Sub\\Deep", 1}};

class SweepTest : public testing::Test {
 protected:
  void SetUp() override {
    clean_ = RunWorld(WorldFault());
    // The clean run, exactly; every expectation below is derived from it.
    ASSERT_FALSE(clean_.Lines.empty());
    ASSERT_EQ(clean_.Lines, WalkOutput(kCleanRows, 4, 5, {}, clean_.Lines.back()));
    ASSERT_EQ(clean_.Lines.back(), " Runtime 3.0 seconds.");
    ASSERT_EQ(clean_.Resets,
              (std::vector<std::string>{"C:\\T\\a.txt", "C:\\T\\Sub", "C:\\T\\Link",
                                        "C:\\T\\Sub\\c.txt", "C:\\T\\Sub\\Deep\\d.txt"}));
    ASSERT_EQ(clean_.Listed,
              (std::vector<std::string>{"C:\\T\\*.*", "C:\\T\\Sub\\*.*", "C:\\T\\Empty\\*.*",
                                        "C:\\T\\Sub\\Deep\\*.*"}));
    ASSERT_EQ(clean_.Titles, (std::vector<std::string>{
                                 "FLAGWIPE C:\\T (Found 1 dir, 0 files)",
                                 "FLAGWIPE C:\\T (Found 3 dirs, 2 files, Changed 2)",
                                 "FLAGWIPE C:\\T\\Sub (Found 3 dirs, 4 files, Changed 4)",
                             }));
    ASSERT_EQ(clean_.Status, 0);
  }

  // The clean run less what gone() marks: no listing, reset or line for
  // it. rows are the directory lines left; unlisted directories count in
  // the summary without a line.
  template <typename Gone>
  Outcome Without(const std::vector<Row>& rows, int unlisted, Gone gone,
                  const Outcome& reference) const {
    Outcome expected;
    expected.Status = 0;
    for (const std::string& path : clean_.Resets) {
      if (!gone(path)) expected.Resets.push_back(path);
    }
    for (const std::string& pattern : clean_.Listed) {
      if (!gone(ListedDir(pattern))) expected.Listed.push_back(pattern);
    }
    expected.Lines = WalkOutput(rows, static_cast<int>(rows.size()) + unlisted,
                                static_cast<int>(expected.Resets.size()), {},
                                reference.Lines.empty() ? "" : reference.Lines.back());
    expected.Titles = reference.Titles;
    return expected;
  }

  // What failing the n-th call of kind must give, from the clean run and,
  // for what the clock decides (titles, run time), from a reference run in
  // which the same entry fails by a property of the world instead.
  Outcome Expected(FakeCall kind, int n) {
    Outcome expected = clean_;
    const size_t at = static_cast<size_t>(n - 1);
    switch (kind) {
      case FakeCall::Write:
        // The line is missing; the run goes on as if it had been written.
        expected.Lines.erase(expected.Lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case FakeCall::Title:
        // Ignored, and the refresh still counts as done.
        expected.Titles.erase(expected.Titles.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case FakeCall::CurrentDirectory:
        // "." has nothing to stand for: the run asks for a path.
        expected = Outcome();
        expected.Status = 0;
        expected.Lines = {kBanner, kMustProvide};
        break;
      case FakeCall::ReadAttributes:
        expected = Outcome();
        expected.Status = 1;
        expected.Lines = {kBanner, "Error: path (C:\\T) not found."};
        break;
      case FakeCall::ResetAttributes: {
        // Counted and reported; a directory whose reset failed is still
        // listed.
        WorldFault twist;
        twist.FailingReset = clean_.Resets[at];
        const Outcome reference = RunWorld(twist);
        expected.Resets.erase(expected.Resets.begin() + static_cast<std::ptrdiff_t>(at));
        expected.Lines = WalkOutput(kCleanRows, 4, static_cast<int>(expected.Resets.size()),
                                    {twist.FailingReset}, clean_.Lines.back());
        expected.Titles = reference.Titles;
        ExpectSame(reference, expected);
        break;
      }
      case FakeCall::OpenListing: {
        // Passed over: no line, its entries untouched and unfound, but the
        // directory itself still counted.
        const std::string dir = ListedDir(clean_.Listed[at]);
        WorldFault twist;
        twist.Unlistable = dir;
        const Outcome reference = RunWorld(twist);
        std::vector<Row> rows;
        for (const Row& row : kCleanRows) {
          if (row.Dir != dir && !Under(row.Dir, dir)) rows.push_back(row);
        }
        expected = Without(
            rows, 1, [&](const std::string& path) { return Under(path, dir); }, reference);
        ExpectSame(reference, expected);
        break;
      }
      case FakeCall::NextEntry: {
        // Ends that listing early: the entries it would still have given
        // are not handled, and directories among them are never found.
        BuildWorld(WorldFault());
        const std::map<std::string, std::vector<std::string>> children = Fake.Children;
        const std::map<std::string, uint32_t> attributes = Fake.Attributes;
        size_t call = at;
        std::string dir;
        // The opening gives entry 0 ("."); next call j of a listing gives
        // entry j: "..", then each child, then the end.
        size_t entry = 0;
        for (const std::string& pattern : clean_.Listed) {
          dir = ListedDir(pattern);
          const auto it = children.find(dir);
          const size_t calls = (it == children.end() ? 0 : it->second.size()) + 2;
          if (call < calls) {
            entry = call + 1;
            break;
          }
          call -= calls;
        }
        WorldFault twist;
        twist.CutDir = dir;
        twist.CutKeep = entry < 2 ? 0 : entry - 2;
        const Outcome reference = RunWorld(twist);
        std::vector<std::string> dropped;
        int dropped_files = 0;
        const auto it = children.find(dir);
        if (it != children.end()) {
          for (size_t i = twist.CutKeep; i < it->second.size(); ++i) {
            const std::string path = dir + "\\" + it->second[i];
            dropped.push_back(path);
            if ((attributes.at(path) & 16) == 0) ++dropped_files;
          }
        }
        const auto gone = [&](const std::string& path) {
          for (const std::string& d : dropped) {
            if (path == d || Under(path, d)) return true;
          }
          return false;
        };
        std::vector<Row> rows;
        for (Row row : kCleanRows) {
          if (gone(row.Dir)) continue;
          if (row.Dir == dir) row.Files -= dropped_files;
          rows.push_back(row);
        }
        expected = Without(rows, 0, gone, reference);
        ExpectSame(reference, expected);
        break;
      }
      case FakeCall::Count:
        ADD_FAILURE() << "no such kind";
        break;
    }
    return expected;
  }

  // Fails call 1, 2, ... of kind until a run does not reach it; returns how
  // many positions failed a call.
  int Sweep(FakeCall kind) {
    int failed = 0;
    for (int n = 1; n < 1000; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      bool hit = false;
      const Outcome actual = RunWorld(WorldFault(), kind, n, &hit);
      if (!hit) {
        // Past the last call the run is the clean one again.
        ExpectSame(actual, clean_);
        break;
      }
      ++failed;
      ExpectSame(actual, Expected(kind, n));
    }
    return failed;
  }

  Outcome clean_;
};

struct KindCase {
  FakeCall Kind;
  const char* Name;
  int Calls;  // calls of the kind in the clean run, each failed once
};

TEST_F(SweepTest, EveryCallOfEveryKindFailsAsItMeans) {
  // Writes: banner, "Scanning...", 4 directory lines, 3 summary lines.
  // Listings: "." comes with the opening; then ".." and each child, and the
  // call that reports the end: 7 + 5 + 2 + 3.
  const KindCase cases[] = {
      {FakeCall::Write, "write", 9},
      {FakeCall::Title, "title", static_cast<int>(clean_.Titles.size())},
      {FakeCall::ResetAttributes, "reset", 5},
      {FakeCall::OpenListing, "listing", 4},
      {FakeCall::NextEntry, "next entry", 17},
      {FakeCall::CurrentDirectory, "current directory", 1},
      {FakeCall::ReadAttributes, "attribute read", 1},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Sweep(c.Kind), c.Calls);
  }
}

TEST_F(SweepTest, FailedWriteOfAnErrorLineLeavesTheErrorCounted) {
  // With one reset failing for good, the clean run has an error line and an
  // error count; losing that line (or any other) changes nothing else.
  WorldFault failing;
  failing.FailingReset = "C:\\T\\Sub\\c.txt";
  const Outcome base = RunWorld(failing);
  ASSERT_EQ(base.Lines, WalkOutput(kCleanRows, 4, 4, {failing.FailingReset}, base.Lines.back()));
  int failed = 0;
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    bool hit = false;
    const Outcome actual = RunWorld(failing, FakeCall::Write, n, &hit);
    Outcome expected = base;
    if (hit) {
      ++failed;
      expected.Lines.erase(expected.Lines.begin() + n - 1);
    }
    ExpectSame(actual, expected);
    if (!hit) break;
  }
  EXPECT_EQ(failed, static_cast<int>(base.Lines.size()));
}

}  // namespace

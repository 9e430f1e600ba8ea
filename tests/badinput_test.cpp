// Hostile input to a whole run on the fake platform: argument texts with NUL
// and control bytes, invalid UTF-8 and 10,000 bytes, and paths of thousands
// of bytes. The core must take every text as bytes, whole: never cut at a
// NUL, never shorten a path it acts on, never let one byte change another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/run.h"
#include "tests/expected.h"
#include "tests/fake_platform.h"

namespace {

using namespace std::string_literals;

std::string NotFound(const std::string& path) {
  return kBanner + "\r\nError: path (" + path + ") not found.\r\n";
}

// A path longer than a directory line holds, as the line shows it before
// padding: 20 bytes, "..." and the last 45 bytes.
std::string Shortened(const std::string& path) {
  return path.substr(0, 20) + "..." + path.substr(path.size() - 45);
}

struct ArgumentCase {
  std::string Name;
  std::string Arguments;
  int Status;
  std::string Output;  // every byte, CR LF included
};

// C:\Data and a directory whose name is not UTF-8, each with one
// subdirectory, so that a recursing run shows two lines.
void BuildWorld() {
  FakeReset();
  for (const std::string& dir : {"C:\\Data"s, "C:\\\xff\xfe"s}) {
    FakeAdd(dir, 16);
    FakeAdd(dir + "\\R", 16);
  }
}

TEST(BadArgumentTest, EveryByteIsKeptAndNothingIsTouched) {
  const std::string a10000(10000, 'a');
  std::string switches;
  for (int i = 0; i < 5000; ++i) switches += "/S";
  std::string backslashed;
  for (int i = 0; i < 4999; ++i) backslashed += "\\S";
  const std::vector<ArgumentCase> cases = {
      // A NUL would cut a C string to "C:\Data", an existing directory.
      {"NUL inside", "C:\\Data\0junk"s, 1, NotFound("C:\\Data\0junk"s)},
      {"NUL before the switch", "C:\\Data\0 /S"s, 1, NotFound("C:\\Data\0"s)},
      // Control bytes pass through the core unchanged; what a terminal
      // sees is the platform's concern. Only blanks are trimmed.
      {"control bytes", "\x01\x1b[2J\r\nC:\\Data\x7f", 1, NotFound("\x01\x1b[2J\r\nC:\\Data\x7f")},
      {"line break before the switch", "C:\\Data\r\n/s", 1, NotFound("C:\\Data\r\n")},
      {"tab and NUL around the switch", "\t/S\0"s, 1, NotFound("\t\0"s)},
      {"invalid UTF-8", "C:\\\xc3(\xa0\xff", 1, NotFound("C:\\\xc3(\xa0\xff")},
      // 10,000 bytes: shown whole, never shortened.
      {"10,000 bytes", a10000, 1, NotFound(a10000)},
      {"10,000 bytes with a final ?", a10000.substr(1) + "?", 0, ""},
      {"10,000 blanks around the switch", std::string(4999, ' ') + "/S" + std::string(4999, ' '), 0,
       kBanner + "\r\n" + kMustProvide + "\r\n"},
      // Only the last of 5,000 switches is cut; the rest become a path.
      {"5,000 switches", switches, 1, NotFound(backslashed)},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.Name);
    BuildWorld();
    Fake.Arguments = c.Arguments;
    EXPECT_EQ(::Run(), c.Status);
    if (c.Output.empty()) {
      // The help text: nine lines after the banner, nothing else.
      const std::vector<std::string> lines = FakeLines();
      ASSERT_EQ(lines.size(), 10u);
      EXPECT_EQ(lines[0], kBanner);
      EXPECT_EQ(lines[9], kHelp.back());
    } else {
      EXPECT_EQ(Fake.Output, c.Output);
    }
    EXPECT_TRUE(Fake.Listed.empty());
    EXPECT_TRUE(Fake.Resets.empty());
  }
}

TEST(BadArgumentTest, ANameThatIsNotUtf8IsWalkedAsItsBytes) {
  // Upper-casing for the switch search must leave the high bytes alone,
  // and the cut must fall on the switch, not a byte beside it.
  BuildWorld();
  Fake.Arguments = "C:\\\xff\xfe /s";
  EXPECT_EQ(::Run(), 0);
  EXPECT_EQ(Fake.Listed, (std::vector<std::string>{"C:\\\xff\xfe\\*.*", "C:\\\xff\xfe\\R\\*.*"}));
  const std::vector<std::string> lines = FakeLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], DirLine("C:\\\xff\xfe", " 0 files"));
  EXPECT_EQ(lines[3], DirLine("C:\\\xff\xfe\\R", " 0 files"));
}

TEST(LongPathTest, A10000ByteStartIsWalkedAndShownShortened) {
  FakeReset();
  const std::string start = "C:\\" + std::string(9997, 'p');
  FakeAdd(start, 16);
  FakeAdd(start + "\\ro.txt", 1);
  Fake.Arguments = start + " /S";
  EXPECT_EQ(::Run(), 0);
  EXPECT_EQ(Fake.Listed, (std::vector<std::string>{start + "\\*.*"}));
  EXPECT_EQ(Fake.Resets, (std::vector<std::string>{start + "\\ro.txt"}));
  const std::vector<std::string> lines = FakeLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], DirLine(Shortened(start), " 1 file "));
  EXPECT_EQ(lines[3], " Found 1 file in 1 directory.");
  EXPECT_EQ(lines[4], " Removed 1 attribute");
  // The first title: 60 - 23 = 37 for the path, so t = 12: 9 bytes, "...",
  // the last 23.
  ASSERT_FALSE(Fake.Titles.empty());
  EXPECT_EQ(Fake.Titles[0], "FLAGWIPE " + start.substr(0, 9) + "..." +
                                start.substr(start.size() - 23) + " (Found 1 dir, 0 files)");
}

TEST(LongPathTest, PathsOfThousandsOfBytesAreListedAndResetWhole) {
  // 17 levels of 255-byte names: past the 4,096 bytes a Linux system call
  // takes, which is no concern of the core's.
  FakeReset();
  FakeAdd("C:\\R", 16);
  std::vector<std::string> dirs = {"C:\\R"};
  for (int level = 0; level < 17; ++level) {
    dirs.push_back(dirs.back() + "\\" + std::string(255, static_cast<char>('a' + level)));
    FakeAdd(dirs.back(), 16 | 1);
  }
  const std::string deepest = dirs.back() + "\\" + std::string(250, 'z') + ".txt";
  FakeAdd(deepest, 2);
  ASSERT_GT(dirs.back().size(), 4096u);
  Fake.Arguments = "C:\\R /S";
  EXPECT_EQ(::Run(), 0);

  std::vector<std::string> listed, resets;
  std::vector<std::string> expected = {kBanner, "Scanning..."};
  for (size_t i = 0; i < dirs.size(); ++i) {
    listed.push_back(dirs[i] + "\\*.*");
    if (i > 0) resets.push_back(dirs[i]);
    const std::string tail = i + 1 == dirs.size() ? " 1 file " : " 0 files";
    expected.push_back(DirLine(i == 0 ? dirs[i] : Shortened(dirs[i]), tail));
  }
  resets.push_back(deepest);
  expected.insert(expected.end(), {" Found 1 file in 18 directories.", " Removed 18 attributes",
                                   " Runtime 0.0 seconds."});
  EXPECT_EQ(Fake.Listed, listed);
  EXPECT_EQ(Fake.Resets, resets);
  EXPECT_EQ(FakeLines(), expected);
}

}  // namespace

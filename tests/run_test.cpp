// The argument handling of a whole run, on the fake platform.
#include "frontend/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/expected.h"
#include "tests/fake_platform.h"

namespace {

// Every directory a case may walk holds one subdirectory R, so a run that
// recursed lists two directories and one that did not lists one.
void BuildWorld(const std::string& cwd) {
  FakeReset();
  Fake.CurrentDir = cwd;
  // Drives are added both bare and with their backslash, since a bare drive without its root, like
  // E: in the IsDirectory test, is refused. C:\Dataub is needed because the argument C:/Data/Sub
  // contains the text /S: cutting that out leaves C:/Dataub, which must exist for the walk to
  // start.
  for (const char* dir :
       {"C:", "C:\\", "D:", "D:\\", ".", "C:\\Data", "C:\\Data\\Files", "C:\\Data\\Sub",
        "C:\\Dataub", "C:\\A", "C:\\A\\S", "C:\\A\\S\\B", "C:\\Work"}) {
    FakeAdd(dir, 16);
    FakeAdd(std::string(dir) + (std::string(dir).back() == '\\' ? "R" : "\\R"), 16);
  }
  // Lacks the directory bit, 16, so the path exists and must still be refused as not found.
  FakeAdd("C:\\file.txt", 32);
}

std::vector<std::string> With(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

struct RefusedCase {
  std::string Arguments;
  int Status;
  std::vector<std::string> Lines;
};

// Status 0 covers both help and a missing path, while 1 means that a path was given but is no
// directory. The status alone cannot tell the first two apart, so each case compares the whole
// output as well.
TEST(RunTest, HelpErrorsAndStatusAreExact) {
  const std::vector<RefusedCase> cases = {
      {"", 0, {kBanner, kMustProvide}},
      {"/?", 0, With({kBanner}, kHelp)},
      {"?", 0, With({kBanner}, kHelp)},
      {"-?", 0, With({kBanner}, kHelp)},
      {"C:\\a?b", 0, With({kBanner}, kHelp)},
      // "?" is tested before the switch is cut.
      {"C:\\Data /S?", 0, With({kBanner}, kHelp)},
      {"/S", 0, {kBanner, kMustProvide}},
      {"   /s   ", 0, {kBanner, kMustProvide}},
      {"\"C:\\Data\"", 1, {kBanner, "Error: path (\"C:\\Data\") not found."}},
      {"\\", 1, {kBanner, "Error: path (\\) not found."}},
      {"C:\\file.txt", 1, {kBanner, "Error: path (C:\\file.txt) not found."}},
      // Without a switch nothing is trimmed; with one, only blanks are.
      {"C:\\Data  ", 1, {kBanner, "Error: path (C:\\Data  ) not found."}},
      {"\tC:\\Nope /S ", 1, {kBanner, "Error: path (\tC:\\Nope) not found."}},
      {"C:/Nope", 1, {kBanner, "Error: path (C:\\Nope) not found."}},
      {"C:\\*", 1, {kBanner, "Error: path (C:\\*) not found."}},
  };
  for (const RefusedCase& c : cases) {
    // The brackets make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("arguments: [" + c.Arguments + "]");
    BuildWorld("C:\\Work");
    // Set after BuildWorld, which begins with FakeReset.
    Fake.Arguments = c.Arguments;
    EXPECT_EQ(::Run(), c.Status);
    EXPECT_EQ(FakeLines(), c.Lines);
    // A refused run has to stop before the walk, so nothing may be listed or reset, whatever was
    // printed.
    EXPECT_TRUE(Fake.Listed.empty());
    EXPECT_TRUE(Fake.Resets.empty());
  }
}

// Cwd matters only where the argument is exactly "."; the case ".\" keeps its own text and lists
// .\*.* instead.
struct WalkCase {
  std::string Arguments;
  std::string Cwd;
  std::string FirstListing;
  bool Recurse;
};

// The switch counts wherever it stands and in either letter case. With two candidates, as in
// C:\A/S\B /S, the trailing one is cut and the earlier one stays in the path, giving C:\A\S\B.
TEST(RunTest, AcceptedPathsAreWalkedAsNormalised) {
  const std::vector<WalkCase> cases = {
      {"C:\\Data", "C:\\Work", "C:\\Data\\*.*", false},
      {"C:\\Data /s", "C:\\Work", "C:\\Data\\*.*", true},
      {"/S C:\\Data", "C:\\Work", "C:\\Data\\*.*", true},
      {"C:\\A/S\\B /S", "C:\\Work", "C:\\A\\S\\B\\*.*", true},
      {"C:/Data/Files", "C:\\Work", "C:\\Data\\Files\\*.*", false},
      {"C:/Data/Sub", "C:\\Work", "C:\\Dataub\\*.*", true},
      {"C:/Data/Sub /S", "C:\\Work", "C:\\Data\\Sub\\*.*", true},
      {".", "C:\\Work", "C:\\Work\\*.*", false},
      {". /S", "C:\\Work", "C:\\Work\\*.*", true},
      {".", "C:\\", "C:\\*.*", false},
      {".\\", "C:\\Work", ".\\*.*", false},
      {"D:", "C:\\Work", "D:\\*.*", false},
      {"C:\\Data\\", "C:\\Work", "C:\\Data\\*.*", false},
      {"C:\\Data\\\\\\", "C:\\Work", "C:\\Data\\*.*", false},
      {"C:\\", "C:\\Work", "C:\\*.*", false},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE("arguments: [" + c.Arguments + "]");
    BuildWorld(c.Cwd);
    Fake.Arguments = c.Arguments;
    EXPECT_EQ(::Run(), 0);
    const std::vector<std::string> lines = FakeLines();
    // ASSERT rather than EXPECT, because the lines below index into the vector; a failure here
    // ends the whole test, later cases included.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[1], "Scanning...");
    ASSERT_FALSE(Fake.Listed.empty());
    EXPECT_EQ(Fake.Listed[0], c.FirstListing);
    if (c.Recurse) {
      // At least two, not exactly two, since C:\Data has Files and Sub below it besides R.
      EXPECT_GE(Fake.Listed.size(), 2u);
    } else {
      EXPECT_EQ(Fake.Listed.size(), 1u);
    }
  }
}

TEST(RunTest, AVersionQueryEndsAfterTheBannerThroughRunsReturn) {
  // Asked for, it ends the run whatever the text; not asked for, the same
  // text is a path.
  for (const bool asks : {true, false}) {
    SCOPED_TRACE(asks);
    BuildWorld("C:\\Work");
    Fake.Arguments = "--version";
    Fake.AsksForVersion = asks;
    EXPECT_EQ(::Run(), asks ? 0 : 1);
    // Both arms spell out the vector type because a braced list cannot be an operand of the
    // conditional operator.
    const std::vector<std::string> expected =
        asks ? std::vector<std::string>{kBanner}
             : std::vector<std::string>{kBanner, "Error: path (--version) not found."};
    EXPECT_EQ(FakeLines(), expected);
    EXPECT_TRUE(Fake.Listed.empty());
  }
}

// With "." as the argument, the path comes from the current directory. When that read fails no
// path is left, so the run ends like one with empty arguments: same message, status 0.
TEST(RunTest, FailedCurrentDirectoryReadAsksForAPath) {
  BuildWorld("C:\\Work");
  Fake.Arguments.assign(1, '.');
  FakeFailAt(FakeCall::CurrentDirectory, 1);
  EXPECT_EQ(::Run(), 0);
  EXPECT_EQ(FakeLines(), (std::vector<std::string>{kBanner, kMustProvide}));
}

struct DirectoryCase {
  std::string Path;
  bool Expected;
};

TEST(IsDirectoryTest, TrailingBackslashesDotsAndDrives) {
  BuildWorld("C:\\Work");
  FakeAdd("E:", 16);  // a drive whose root cannot be read
  const std::vector<DirectoryCase> cases = {
      {".", true},         {".\\", true},        {".\\\\", true},     {"..", false},
      {"C:\\Data", true},  {"C:\\Data\\", true}, {"C:\\data", false}, {"C:\\file.txt", false},
      {"D:", true},        {"E:", false},        {"", false},         {"\\", false},
      {"C:\\Da?a", false}, {"C:\\Da*", false},
  };
  for (const DirectoryCase& c : cases) {
    EXPECT_EQ(IsDirectory(c.Path), c.Expected) << "[" << c.Path << "]";
  }
  // The "." answer comes without asking the file system.
  const int reads = Fake.Calls[static_cast<int>(FakeCall::ReadAttributes)];
  // The world also holds ".", so a lookup could answer true as well; only the unchanged call count
  // shows that none was made.
  EXPECT_TRUE(IsDirectory(".\\"));
  EXPECT_EQ(Fake.Calls[static_cast<int>(FakeCall::ReadAttributes)], reads);
}

}  // namespace

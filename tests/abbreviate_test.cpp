/*
 * Checks shortened paths against literal results and against the length rule 3t - 1, where t is
 * width / 3 but at least 1. One 50-character path runs through falling widths, then come made-up
 * paths one character too long for a directory line and a title, and last very short paths whose
 * pieces shrink to almost nothing.
 */
#include "scanner/abbreviate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

const std::string kPath = "D:\\Projects\\Alpha\\Source\\Modules\\Network\\Protocols";

TEST(AbbreviatePathTest, WorkedWidthsOfAFiftyCharacterPath) {
  ASSERT_EQ(kPath.size(), 50u);
  struct Case {
    int width;
    const char* expected;
  };
  // Width 40 gives t = 13: 10 front characters, "..." and the last 25, 38 in all. Widths 18 to 20
  // share t = 6 and so one text; 17 drops to t = 5 and to "~".
  const Case cases[] = {
      {INT_MAX, "D:\\Projects\\Alpha\\Source\\Modules\\Network\\Protocols"},
      {60, "D:\\Projects\\Alpha\\Source\\Modules\\Network\\Protocols"},
      {50, "D:\\Projects\\Alpha\\Source\\Modules\\Network\\Protocols"},
      {49, "D:\\Projects\\A...ource\\Modules\\Network\\Protocols"},
      {40, "D:\\Project...Modules\\Network\\Protocols"},
      {21, "D:\\P...ork\\Protocols"},
      {20, "D:\\...k\\Protocols"},
      {19, "D:\\...k\\Protocols"},
      {18, "D:\\...k\\Protocols"},
      {17, "D:\\P~Protocols"},
      {16, "D:\\P~Protocols"},
      {15, "D:\\P~Protocols"},
      {10, "D:~ocols"},
      {6, "D~ols"},
      {5, "~s"},
      {4, "~s"},
      {3, "~s"},
      {2, "~s"},
      {1, "~s"},
      {0, "~s"},
      {-4, "~s"},
      {-5, "~s"},
      {INT_MIN, "~s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbbreviatePath(kPath, c.width), c.expected) << "width " << c.width;
  }
}

// The loop stops at 49 because width 50 returns the path whole; below 3, t is held at 1 instead of
// being width / 3.
TEST(AbbreviatePathTest, ShortenedLengthIsThreeTimesTMinusOne) {
  // For widths of 3 and more the result is 3t - 1 characters, never longer
  // than the width, and the marker depends on the width alone.
  for (int width = 3; width < 50; ++width) {
    const std::string shown = AbbreviatePath(kPath, width);
    const int third = width / 3;
    EXPECT_EQ(static_cast<int>(shown.size()), 3 * third - 1) << width;
    EXPECT_LE(static_cast<int>(shown.size()), width) << width;
    // kPath itself holds neither "..." nor "~", so finding one means it was inserted.
    const bool dots = shown.find("...") != std::string::npos;
    EXPECT_EQ(dots, width >= 18) << shown;
    EXPECT_EQ(shown.find('~') != std::string::npos, width < 18) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 1), "s") << shown;
  }
}

TEST(AbbreviatePathTest, CallerWidthsKeepTheDocumentedPieces) {
  // Directory line with an 8-character tail: W = 69, t = 23.
  std::string line_path;
  // The characters '0' to 'Z' repeat only every 43 places, so a piece cut one place off would
  // differ.
  for (int i = 0; i < 70; ++i) line_path += static_cast<char>('0' + i % 43);
  EXPECT_EQ(AbbreviatePath(line_path, 69), line_path.substr(0, 20) + "..." + line_path.substr(25));
  EXPECT_EQ(AbbreviatePath(line_path, 69).size(), 68u);
  EXPECT_EQ(AbbreviatePath(line_path.substr(0, 69), 69), line_path.substr(0, 69));

  // Title with a 24-character status: W = 36, t = 12.
  const std::string title_path = line_path.substr(0, 37);
  EXPECT_EQ(AbbreviatePath(title_path, 36),
            title_path.substr(0, 9) + "..." + title_path.substr(14));
}

TEST(AbbreviatePathTest, ShortAndEmptyPaths) {
  struct Case {
    const char* path;
    int width;
    const char* expected;
  };
  // An empty path fits width 0 but not -1. "abcd" in width 3 has t = 1, which leaves no front
  // piece, just "~" and one character.
  const Case cases[] = {
      {"", 0, ""},        {"", 5, ""},       {"", INT_MAX, ""}, {"", -1, "~"},
      {"", INT_MIN, "~"}, {"a", 0, "~a"},    {"a", 1, "a"},     {"ab", 1, "~b"},
      {"abc", 2, "~c"},   {"abc", 3, "abc"}, {"abcd", 3, "~d"}, {"abcdef", 5, "~f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbbreviatePath(c.path, c.width), c.expected)
        << "\"" << c.path << "\" width " << c.width;
  }
}

}  // namespace

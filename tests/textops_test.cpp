#include "text/textops.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(TextOpsTest, FindLastGivesTheRightmostStart) {
  EXPECT_EQ(FindLast("C:\\A/S\\B /S", "/S"), 10);
  EXPECT_EQ(FindLast("/S", "/S"), 1);
  EXPECT_EQ(FindLast("aaa", "aa"), 2);  // overlapping: the rightmost start
  EXPECT_EQ(FindLast("abc", "x"), 0);
  EXPECT_EQ(FindLast("", "x"), 0);
  EXPECT_EQ(FindLast("abc", ""), 0);
}

TEST(TextOpsTest, SubstringClampsStartAndCount) {
  struct Case {
    int start;
    int count;
    const char* expected;
  };
  const std::string text = "abcdef";
  const Case cases[] = {
      {1, 3, "abc"},        {4, 3, "def"},
      {4, 100, "def"},      {6, 1, "f"},
      {7, 1, ""},           {1, 0, ""},
      {2, -1, ""},          {0, 2, "ab"},
      {-5, 2, "ab"},        {INT_MIN, INT_MAX, "abcdef"},
      {3, INT_MAX, "cdef"}, {INT_MAX, INT_MAX, ""},
      {1, INT_MIN, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substring(text, c.start, c.count), c.expected)
        << "start " << c.start << " count " << c.count;
  }
  EXPECT_EQ(Substring("", 1, 5), "");
}

TEST(TextOpsTest, TrimBlanksTouchesOnlyOuterSpaces) {
  EXPECT_EQ(TrimBlanks("  C:\\My Data  "), "C:\\My Data");
  EXPECT_EQ(TrimBlanks("\tC:\\Data \t "), "\tC:\\Data \t");  // tabs stay
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanks(""), "");
}

TEST(TextOpsTest, StripTrailingRemovesRepetitionsAtTheEndOnly) {
  EXPECT_EQ(StripTrailing("C:\\Data\\\\\\", "\\"), "C:\\Data");
  EXPECT_EQ(StripTrailing("\\\\server\\", "\\"), "\\\\server");
  EXPECT_EQ(StripTrailing("\\\\", "\\"), "");
  EXPECT_EQ(StripTrailing("xababab", "ab"), "x");
  EXPECT_EQ(StripTrailing("aab", "ab"), "a");
  EXPECT_EQ(StripTrailing("bab", "ab"), "b");
  EXPECT_EQ(StripTrailing("b", "ab"), "b");
  EXPECT_EQ(StripTrailing("abc", ""), "abc");
}

TEST(TextOpsTest, ReplaceAllScansLeftToRightWithoutOverlap) {
  EXPECT_EQ(ReplaceAll("C:/Data/Sub", "/", "\\"), "C:\\Data\\Sub");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("aba", "a", "aa"), "aabaa");  // no second pass
  EXPECT_EQ(ReplaceAll("abc", "b", ""), "ac");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
}

}  // namespace

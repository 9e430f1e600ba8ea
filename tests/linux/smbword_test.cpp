// The SMB client's attribute word: how it is read, what a reset writes, what
// says that a mount gives none, and which mount options ask for a fresh one.
#include "platform/linux/smbword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using linux_platform::ClearedSmbWord;
using linux_platform::GivesNoWord;
using linux_platform::NeedsFreshWord;
using linux_platform::ReadSmbWord;

TEST(SmbWordTest, TheResetClearsTheFourBitsKeepsTheRestAndNeverWritesZero) {
  const struct {
    uint32_t Found;
    uint32_t Written;
  } cases[] = {
      // Files: nothing left is "normal", since 0 would change nothing.
      {0x01, 0x80},
      {0x02, 0x80},
      {0x04, 0x80},
      {0x20, 0x80},
      {0x27, 0x80},
      {0xA7, 0x80},  // normal beside the four, as some servers answer
      // Every other bit is kept: offline, not content indexed, sparse,
      // temporary, compressed, encrypted, bit 31.
      {0x1021, 0x1000},
      {0x2002, 0x2000},
      {0x0225, 0x0200},
      {0x0101, 0x0100},
      {0x0820, 0x0800},
      {0x4004, 0x4000},
      {0x80000020, 0x80000000},
      // Folders keep the directory bit, and so never become "normal".
      {0x11, 0x10},
      {0x37, 0x10},
      {0x2036, 0x2010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.Found);
    EXPECT_EQ(ClearedSmbWord(c.Found), c.Written);
  }
}

TEST(SmbWordTest, OnlyFourBytesAreAWord) {
  const uint32_t stored = 0x2021;
  unsigned char bytes[8] = {};
  std::memcpy(bytes, &stored, sizeof stored);
  uint32_t word = 7;
  ASSERT_TRUE(ReadSmbWord(bytes, 4, &word));
  EXPECT_EQ(word, 0x2021u);
  const size_t sizes[] = {0, 1, 3, 5, 8};
  for (const size_t size : sizes) {
    word = 7;
    EXPECT_FALSE(ReadSmbWord(bytes, size, &word)) << size;
    EXPECT_EQ(word, 7u) << size;
  }
}

TEST(SmbWordTest, AFolderWithoutTheDirectoryBitMeansTheMountGivesNone) {
  EXPECT_TRUE(GivesNoWord(0));
  EXPECT_TRUE(GivesNoWord(0x20));
  EXPECT_TRUE(GivesNoWord(0x80));
  EXPECT_FALSE(GivesNoWord(0x10));
  EXPECT_FALSE(GivesNoWord(0x37));
}

TEST(SmbWordTest, OnlyThePosixOptionItselfAsksForAFreshWord) {
  const struct {
    const char* Options;
    bool Fresh;
  } cases[] = {
      {"rw,vers=3.1.1,posix,cache=strict", true},
      {"posix", true},
      {"rw,posix", true},
      {"posix,rw", true},
      {"rw,vers=3.1.1,cache=strict,username=u", false},
      {"rw,vers=1.0,unix,posixpaths", false},
      {"rw,noposix", false},
      {"rw,posix=1", false},
      {"", false},
      {",", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsFreshWord(c.Options, std::strlen(c.Options)), c.Fresh) << c.Options;
  }
  // Only the given size is read: the option after it does not count.
  const std::string cut = "rw,posix";
  EXPECT_FALSE(NeedsFreshWord(cut.data(), 3));
}

}  // namespace

#include "platform/dosattrib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The values are laid out here byte by byte, little-endian, so that a
// wrong offset in the code cannot hide behind a shared helper.
std::string Zeros(size_t count) { return std::string(count, '\0'); }

// Shifts the value right by eight bits more on each pass and keeps the low byte, so Le(0x1234, 2)
// gives 34 12. Bits above the requested width are dropped. The count must stay at 8 or below,
// because shifting a 64-bit value by 64 is undefined.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
std::string U16(uint64_t value) { return Le(value, 2); }
std::string U32(uint64_t value) { return Le(value, 4); }
std::string U64(uint64_t value) { return Le(value, 8); }

// Version and level, equal as Samba writes them.
std::string VersionAndLevel(uint16_t version) { return U16(version) + U16(version); }

// Distinct values in every other field, so a moved or dropped byte shows.
constexpr uint64_t kCreate = 0x01DA2B3C4D5E6F70;
constexpr uint64_t kChange = 0x01D9111122223333;

// The attribute word comes first here, with no flags in front of it, unlike in the other records.
// The fields add up to 40 bytes (two of 4, four of 8), so the short case, which keeps 32, loses
// exactly the last field.
std::string Info1(uint32_t attrib) {
  return U32(attrib) + U32(0x0A0B0C0D) + U64(0x1111) + U64(0x2000) + U64(kCreate) + U64(kChange);
}
// The fixed part is 52 bytes, with the attribute word at offset 4, followed by the name and its
// NUL. These sizes set the limit cases: a 4-byte text, 4 bytes of version and level, 52 fixed
// bytes, 195 of name and the NUL make 256, which is accepted, while a name of 196 makes 257 and is
// refused. Changing a field's width here shifts those cases off the limit.
std::string Info2(uint32_t attrib, const std::string& name) {
  return U32(0x1) + U32(attrib) + U32(0x0A0B0C0D) + U64(0x1111) + U64(0x2000) + U64(kCreate) +
         U64(kChange) + U64(0x01D8444455556666) + name + '\0';
}
// Takes the flags from the caller, because the cases vary bit 0x1 (0x11 against 0x10) to show that
// the word is read and cleared either way. The record is 44 bytes long, with no name behind it.
std::string Info3(uint32_t valid, uint32_t attrib) {
  return U32(valid) + U32(attrib) + U32(0x0A0B0C0D) + U64(0x1111) + U64(0x2000) + U64(kCreate) +
         U64(kChange);
}
// The record is 24 bytes. Behind a lone NUL, one padding byte, version, level and two more padding
// bytes it starts at offset 8, which puts its attribute word at 12.
std::string Info4(uint32_t valid, uint32_t attrib) {
  return U32(valid) + U32(attrib) + U64(0x01D7777788889999) + U64(kCreate);
}
// The shortest record, 16 bytes, which makes the usual blob 24 bytes long. The case that is one
// byte short therefore keeps 23.
std::string Info5(uint32_t valid, uint32_t attrib) {
  return U32(valid) + U32(attrib) + U64(kCreate);
}

// The value in a heap block of exactly its size, so that a sanitizer build
// catches any read past the end.
class Exact {
 public:
  explicit Exact(const std::string& value)
      : size_(value.size()), data_(std::make_unique<unsigned char[]>(value.size())) {
    // An empty value has nothing to copy, and its block must not be touched.
    if (size_ > 0) std::memcpy(data_.get(), value.data(), size_);
  }
  // An empty value is passed as a null pointer with size 0, so the empty cases also check that the
  // code under test looks at the size before it reads a byte. The pointer is valid only while this
  // object lives.
  const unsigned char* data() const { return size_ > 0 ? data_.get() : nullptr; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// Spells out bytes for comparison, so that a failed check shows NULs and unprintable bytes that
// would be lost in plain text.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Two digits, a blank and the terminating NUL fill the four bytes exactly.
  char cell[4];
  for (char c : bytes) {
    // Without the cast, a byte such as 0xFF could be sign-extended where char is signed, and would
    // print as ffffffff cut to three characters.
    std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned char>(c));
    out += cell;
  }
  return out;
}

// One stored value with what reading and clearing it must give. For a value that is not
// recognised, word and cleared are placeholders that no test looks at.
struct DosCase {
  const char* what;
  std::string value;
  bool recognised;
  // Where a record is present this is the record's word, not the text's: the text 0x30 in front of
  // a version 1 record holding 0x21 gives 0x21.
  uint32_t word;
  // The exact bytes after clearing the bits 0x27. A minus sign stays, so the digits hold the
  // negated result: -0x1 reads as 0xFFFFFFFF, clears to 0xFFFFFFD8, and is written as -0x28.
  std::string cleared;
};

// A recognised case whose cleared bytes equal its value needs no write.
std::vector<DosCase> DosCases() {
  const std::string sample_v5 =
      "\x00\x00\x05\x00\x05\x00\x00\x00\x11\x00\x00\x00\x20\x00\x00\x00"s + U64(kCreate);
  const std::string sample_v5_clear =
      "\x00\x00\x05\x00\x05\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00"s + U64(kCreate);
  return {
      // Hex text alone.
      {"hex without NUL", "0x22"s, true, 0x22, "0x0"s},
      {"hex with NUL", "0x22\0"s, true, 0x22, "0x0\0"s},
      {"upper-case digits", "0xA7"s, true, 0xA7, "0x80"s},
      {"mixed-case digits with NUL", "0xaB\0"s, true, 0xAB, "0x88\0"s},
      {"eight digits, high bits kept", "0x8000002F"s, true, 0x8000002F, "0x80000008"s},
      {"upper-case digits stay upper case", "0xFFFFFFFF\0"s, true, 0xFFFFFFFF, "0xFFFFFFD8\0"s},
      {"mixed case becomes lower case", "0xFfFfFfFf"s, true, 0xFFFFFFFF, "0xffffffd8"s},
      {"upper-case prefix", "0X22"s, true, 0x22, "0X0"s},
      {"upper-case prefix and digits", "0X2F\0"s, true, 0x2F, "0X8\0"s},
      {"upper-case prefix, letters appear", "-0X99"s, true, 0xFFFFFF67, "-0XC0"s},
      {"leading zeros keep the digit count", "0x00000020"s, true, 0x20, "0x00000000"s},
      {"padded upper case", "0X0000FFFF"s, true, 0xFFFF, "0X0000FFD8"s},
      {"nine digits, padded", "0x000000020"s, true, 0x20, "0x000000000"s},
      {"no prefix", "22"s, true, 0x22, "0"s},
      {"blanks in front", " \t0x22"s, true, 0x22, " \t0x0"s},
      {"every blank of the C locale in front", "\n\v\f\r 0x22"s, true, 0x22, "\n\v\f\r 0x0"s},
      {"plus sign", "+0x27\0"s, true, 0x27, "+0x0\0"s},
      {"minus sign stays", "-0x1"s, true, 0xFFFFFFFF, "-0x28"s},
      {"minus, cleared to zero", "-0xFFFFFFD9"s, true, 0x27, "-0x0"s},
      {"bytes behind the digits kept", "0x22 "s, true, 0x22, "0x0 "s},
      {"line end behind", "0x22\n\0"s, true, 0x22, "0x0\n\0"s},
      {"bad digit ends the digits", "0x2g"s, true, 0x2, "0x0g"s},
      {"a zero before x stays no prefix", "1x27"s, true, 0x1, "00x27"s},
      {"past 32 bits: the low word", "0x123456789"s, true, 0x23456789, "0x23456788"s},
      {"past 64 bits: all ones", "0x1ffffffffffffffff"s, true, 0xFFFFFFFF, "0xffffffd8"s},
      {"minus past 64 bits: all ones", "-0x10000000000000001"s, true, 0xFFFFFFFF, "-0x28"s},
      {"sign after the prefix reads zero", "0x-1"s, true, 0, "0x-1"s},
      {"directory bit only", "0x10"s, true, 0x10, "0x10"s},
      {"clear word keeps its spelling", "0x00000080\0"s, true, 0x80, "0x00000080\0"s},
      {"zero", "0x0"s, true, 0, "0x0"s},
      {"empty", ""s, false, 0, ""},
      {"NUL alone", "\0"s, false, 0, ""},
      {"prefix alone reads zero", "0x"s, true, 0, "0x"s},
      {"prefix alone with NUL", "0X\0"s, true, 0, "0X\0"s},
      {"blanks alone", "  "s, false, 0, ""},
      {"sign alone", "-"s, false, 0, ""},
      {"sign twice", "+-1"s, false, 0, ""},
      {"x without the zero", "x27"s, false, 0, ""},
      {"one raw byte 0x22", "\x22"s, false, 0, ""},
      {"NUL then a stray byte", "0x22\0\0"s, false, 0, ""},
      {"garbage", "\xff\xfe\x01\x80"s, false, 0, ""},

      // Version 1: the text's length moves everything behind it.
      {"v1, text shrinks: version 6->4, record 12->8",
       "0x20\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x20), true, 0x20,
       "0x0\0"s + VersionAndLevel(1) + Info1(0)},
      {"v1, a clear text stays as it is", "0x0\0"s + VersionAndLevel(1) + Info1(0x10000022), true,
       0x10000022, "0x0\0"s + VersionAndLevel(1) + Info1(0x10000000)},
      {"v1, text keeps its own other bits",
       "0x30\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x21), true, 0x21,
       "0x10\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0)},
      {"v1, same text length: patched in place", "0x3\0"s + VersionAndLevel(1) + Info1(0x3), true,
       0x3, "0x0\0"s + VersionAndLevel(1) + Info1(0)},
      {"v1, only the stale text shows bits", "0x2\0"s + VersionAndLevel(1) + Info1(0x10), true,
       0x10, "0x0\0"s + VersionAndLevel(1) + Info1(0x10)},
      {"v1, clear", "0x10\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x10), true, 0x10,
       "0x10\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x10)},
      {"v1 without text", "\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x20), true,
       0x20, "\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0)},
      {"v1 record short",
       "0x20\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x20).substr(0, 32), false, 0,
       ""},

      // Version 2 keeps its name.
      {"v2, text shrinks",
       "0x26\0"s + Zeros(1) + VersionAndLevel(2) + Zeros(2) + Info2(0x26, "report.doc"), true, 0x26,
       "0x0\0"s + VersionAndLevel(2) + Info2(0, "report.doc")},
      {"v2, odd name length", "0x7\0"s + VersionAndLevel(2) + Info2(0x7, "a"), true, 0x7,
       "0x0\0"s + VersionAndLevel(2) + Info2(0, "a")},
      {"v2, empty name", "0x7\0"s + VersionAndLevel(2) + Info2(0x7, ""), true, 0x7,
       "0x0\0"s + VersionAndLevel(2) + Info2(0, "")},
      {"v2 name running to the end", "0x7\0"s + VersionAndLevel(2) + Info2(0x7, "ab").substr(0, 54),
       true, 0x7, "0x0\0"s + VersionAndLevel(2) + Info2(0, "ab").substr(0, 54)},
      {"v2 byte after the name kept", "0x7\0"s + VersionAndLevel(2) + Info2(0x7, "a") + "b", true,
       0x7, "0x0\0"s + VersionAndLevel(2) + Info2(0, "a") + "b"},
      {"v2 as large as Samba reads",
       "0x7\0"s + VersionAndLevel(2) + Info2(0x7, std::string(195, 'n')), true, 0x7,
       "0x0\0"s + VersionAndLevel(2) + Info2(0, std::string(195, 'n'))},
      {"v2 larger than Samba reads",
       "0x7\0"s + VersionAndLevel(2) + Info2(0x7, std::string(196, 'n')), false, 0, ""},
      {"record that would grow past 256 bytes keeps its text",
       " -1\0"s + VersionAndLevel(2) + Info2(0x7, std::string(195, 'n')), true, 0x7,
       " -1\0"s + VersionAndLevel(2) + Info2(0, std::string(195, 'n'))},
      {"record that grows within 256 bytes",
       " -1\0"s + VersionAndLevel(2) + Info2(0x7, std::string(191, 'n')), true, 0x7,
       " -28\0\0"s + VersionAndLevel(2) + Zeros(2) + Info2(0, std::string(191, 'n'))},
      {"text larger than Samba reads", "0x2"s + std::string(254, '0'), false, 0, ""},
      {"v2 without a name", "0x7\0"s + VersionAndLevel(2) + Info2(0x7, "").substr(0, 52), false, 0,
       ""},

      // Version 3: the text is there exactly when valid_flags has the attrib bit.
      {"v3 with text", "0x21\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x11, 0x21),
       true, 0x21, "0x0\0"s + VersionAndLevel(3) + Info3(0x11, 0)},
      {"v3 without attrib bit: the field still counts",
       "\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x10, 0x2), true, 0x2,
       "\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x10, 0)},
      {"v3 attrib bit but no text",
       "\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x11, 0x21), true, 0x21,
       "\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x11, 0)},
      {"v3 text without attrib bit", "0x2\0"s + VersionAndLevel(3) + Info3(0x10, 0x2), true, 0x2,
       "0x0\0"s + VersionAndLevel(3) + Info3(0x10, 0)},

      // Versions 4 and 5: just the NUL, the word at offset 12.
      {"v4", "\0"s + Zeros(1) + VersionAndLevel(4) + Zeros(2) + Info4(0x51, 0x23), true, 0x23,
       "\0"s + Zeros(1) + VersionAndLevel(4) + Zeros(2) + Info4(0x51, 0)},
      {"v4 behind a hex text",
       "0x23\0"s + Zeros(1) + VersionAndLevel(4) + Zeros(2) + Info4(0x51, 0x23), true, 0x23,
       "0x0\0"s + VersionAndLevel(4) + Info4(0x51, 0)},
      {"v4 behind an upper-case text",
       "0X23\0"s + Zeros(1) + VersionAndLevel(4) + Zeros(2) + Info4(0x51, 0x23), true, 0x23,
       "0X0\0"s + VersionAndLevel(4) + Info4(0x51, 0)},
      {"v4 behind a padded text: nothing moves",
       "0x00000023\0\x7f"s + VersionAndLevel(4) + Info4(0x51, 0x23), true, 0x23,
       "0x00000000\0\x7f"s + VersionAndLevel(4) + Info4(0x51, 0)},
      {"v5 real sample", sample_v5, true, 0x20, sample_v5_clear},
      {"v5 high bits kept",
       "\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x80000027), true, 0x80000027,
       "\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x80000000)},
      {"v5 directory only", "\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x10),
       true, 0x10, "\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x10)},
      {"v5 padding bytes kept in place",
       "\0\x7f"s + VersionAndLevel(5) + "\x7f\x7f"s + Info5(0x11, 0x22), true, 0x22,
       "\0\x7f"s + VersionAndLevel(5) + "\x7f\x7f"s + Info5(0x11, 0)},
      {"v5 behind a hex text",
       "0x20\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x20), true, 0x20,
       "0x0\0"s + VersionAndLevel(5) + Info5(0x11, 0)},
      {"v5 behind a text that is no number",
       "zz\0"s + Zeros(1) + VersionAndLevel(5) + Info5(0x11, 0x20), true, 0x20,
       "zz\0"s + Zeros(1) + VersionAndLevel(5) + Info5(0x11, 0)},
      {"v5 one byte short", sample_v5.substr(0, 23), false, 0, ""},
      {"v5 bytes behind the record kept", sample_v5 + "\0tail"s, true, 0x20,
       sample_v5_clear + "\0tail"s},
      {"v5 moved, bytes behind kept",
       "0x20\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x20) + "t", true, 0x20,
       "0x0\0"s + VersionAndLevel(5) + Info5(0x11, 0) + "t"},
      {"level differs from version",
       "\0"s + Zeros(1) + U16(5) + U16(4) + Zeros(2) + Info5(0x11, 0x20), false, 0, ""},
      {"version 0", "\0"s + Zeros(1) + VersionAndLevel(0) + Zeros(2) + Info5(0x11, 0x20), false, 0,
       ""},
      {"version 6", "\0"s + Zeros(1) + VersionAndLevel(6) + Zeros(2) + Info5(0x11, 0x20), false, 0,
       ""},
      {"version 0xFFFF", "\0"s + Zeros(1) + VersionAndLevel(0xFFFF) + Zeros(2) + Info5(0x11, 0x20),
       false, 0, ""},
      {"ends inside the level", "\0\0\x05\x00\x05"s, false, 0, ""},
      {"ends before the record", "\0"s + Zeros(1) + VersionAndLevel(5), false, 0, ""},
  };
}

// Runs both functions on each case. A refused value must leave all the outputs as they were, which
// is why they start with values that stand out.
TEST(DosAttribTest, ReadsAndClearsEveryStoredForm) {
  for (const DosCase& c : DosCases()) {
    SCOPED_TRACE(c.what);
    const Exact value(c.value);
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(ReadDosAttrib(value.data(), value.size(), &word), c.recognised);
    std::string out = "untouched";
    // Starts as true so that a refusal which writes false is caught below.
    bool changed = true;
    EXPECT_EQ(ClearDosAttrib(value.data(), value.size(), &out, &changed), c.recognised);
    if (!c.recognised) {
      EXPECT_EQ(word, 0xDEADBEEF);
      EXPECT_EQ(out, "untouched");
      EXPECT_TRUE(changed);
      continue;
    }
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(Hex(out), Hex(c.cleared));
    // The flag must be true exactly when the bytes differ, since a caller can skip the write
    // otherwise.
    EXPECT_EQ(changed, c.cleared != c.value);
  }
}

// Checks that the cleared bytes are themselves a valid value and a fixed point of clearing. This
// guards the respelling of the text: "1x27" must become "00x27", because a plain "0x27" would read
// back as 0x27 instead of 0.
TEST(DosAttribTest, ClearedValueReadsBackWithoutTheFourBitsAndStaysPut) {
  for (const DosCase& c : DosCases()) {
    if (!c.recognised) continue;
    SCOPED_TRACE(c.what);
    const Exact value(c.value);
    std::string cleared;
    bool changed = false;
    ASSERT_TRUE(ClearDosAttrib(value.data(), value.size(), &cleared, &changed));
    // A fresh block of the new size, as the cleared value may be shorter or longer than the one it
    // came from.
    const Exact again(cleared);
    uint32_t word = 0;
    ASSERT_TRUE(ReadDosAttrib(again.data(), again.size(), &word));
    EXPECT_EQ(word, c.word & ~kStoredResetBits);
    std::string twice;
    // Reuses the flag, which the first clearing has usually left true, so the second must set it
    // to false itself.
    ASSERT_TRUE(ClearDosAttrib(again.data(), again.size(), &twice, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Hex(twice), Hex(cleared));
  }
}

// A blob cut short of its record's fixed part is no longer one; bytes
// behind a whole record are Samba's to ignore and the rewrite's to keep.
TEST(DosAttribTest, BlobCutShortIsNotRecognisedAndBytesBehindAreKept) {
  const std::string blobs[] = {
      "0x20\0"s + Zeros(1) + VersionAndLevel(1) + Zeros(2) + Info1(0x20),
      "0x7\0"s + VersionAndLevel(2) + Info2(0x7, ""),
      "0x21\0"s + Zeros(1) + VersionAndLevel(3) + Zeros(2) + Info3(0x11, 0x21),
      "\0"s + Zeros(1) + VersionAndLevel(4) + Zeros(2) + Info4(0x51, 0x23),
      "0X22\0"s + Zeros(1) + VersionAndLevel(5) + Zeros(2) + Info5(0x11, 0x22),
  };
  for (const std::string& value : blobs) {
    SCOPED_TRACE(Hex(value));
    const size_t nul = value.find('\0');
    for (size_t length = nul + 2; length < value.size(); ++length) {
      const Exact cut(value.substr(0, length));
      uint32_t word = 0;
      EXPECT_FALSE(ReadDosAttrib(cut.data(), cut.size(), &word)) << "cut to " << length;
    }
    const Exact exact(value);
    std::string cleared;
    bool changed = false;
    ASSERT_TRUE(ClearDosAttrib(exact.data(), exact.size(), &cleared, &changed));
    for (const std::string& extra : {"\0"s, "x"s, "\0\0\0\0\xff"s}) {
      const Exact longer(value + extra);
      std::string out;
      ASSERT_TRUE(ClearDosAttrib(longer.data(), longer.size(), &out, &changed));
      EXPECT_EQ(Hex(out), Hex(cleared + extra));
    }
  }
}

// This form is exactly four bytes, most significant first, with no text or version; zero, three
// and five bytes are refused.
TEST(NtfsAttribTest, BigEndianWordLosesOnlyTheFourBits) {
  struct Case {
    std::string value;
    bool recognised;
    uint32_t word;
    std::string cleared;
  };
  // The value 01 00 00 00 pins down the byte order: read from the wrong end it would be 0x1 and
  // lose a bit that has to stay. The mixed case 0x826 becomes 0x800, which shows that bits outside
  // 0x27 survive in a neighbouring byte.
  const Case cases[] = {
      {"\x00\x00\x00\x27"s, true, 0x27, "\x00\x00\x00\x00"s},
      {"\x00\x00\x08\x26"s, true, 0x826, "\x00\x00\x08\x00"s},  // compressed kept
      {"\x10\x00\x00\x01"s, true, 0x10000001, "\x10\x00\x00\x00"s},
      {"\x01\x00\x00\x00"s, true, 0x01000000, "\x01\x00\x00\x00"s},  // not read-only
      {"\x00\x00\x00\x80"s, true, 0x80, "\x00\x00\x00\x80"s},
      {""s, false, 0, ""},
      {"\x00\x00\x27"s, false, 0, ""},
      {"\x00\x00\x00\x27\x00"s, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.value));
    const Exact value(c.value);
    // Not a word that any case expects, so a read that reports success without storing a result
    // fails the check below.
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(ReadNtfsAttrib(value.data(), value.size(), &word), c.recognised);
    std::string out = "untouched";
    bool changed = true;
    EXPECT_EQ(ClearNtfsAttrib(value.data(), value.size(), &out, &changed), c.recognised);
    if (!c.recognised) {
      EXPECT_EQ(word, 0xDEADBEEF);
      EXPECT_EQ(out, "untouched");
      continue;
    }
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(Hex(out), Hex(c.cleared));
    // 0x80 has none of the cleared bits and must report no change, while 0x27 becomes zero and
    // must report one.
    EXPECT_EQ(changed, c.cleared != c.value);
  }
}

}  // namespace

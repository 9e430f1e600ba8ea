// The stored attribute readers and rewriters on any bytes. A value is
// recognised by the reader exactly when the rewriter takes it; a rewritten
// value reads back with the four bits clear and every other bit kept,
// rewriting it again changes nothing, and no byte outside the word (and the
// hex text that repeats it) moves or changes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dosattrib.h"
#include "tests/fuzz/check.h"

namespace {

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

uint32_t Le32(const std::string& text, size_t at) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) {
    word |= static_cast<uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
  }
  return word;
}

size_t Align(size_t at, size_t to) { return (at + to - 1) / to * to; }

std::string LowerHex(uint32_t word) {
  const char* const digits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[word & 0xF]);
    word >>= 4;
  } while (word != 0);
  return "0x" + text;
}

// Where a blob's parts lie, found from its text's NUL alone.
struct Layout {
  size_t TextLength;
  size_t VersionAt;
  size_t RecordAt;
  size_t WordAt;
};

Layout LayoutOf(const std::string& blob) {
  Layout layout;
  layout.TextLength = blob.find('\0');
  layout.VersionAt = Align(layout.TextLength + 1, 2);
  layout.RecordAt = Align(layout.VersionAt + 4, 4);
  const unsigned version =
      static_cast<unsigned char>(blob[layout.VersionAt]) |
      static_cast<unsigned>(static_cast<unsigned char>(blob[layout.VersionAt + 1])) << 8;
  layout.WordAt = layout.RecordAt + (version == 1 ? 0 : 4);
  return layout;
}

bool IsTextForm(const std::string& value) {
  const size_t nul = value.find('\0');
  return nul == std::string::npos || nul + 1 == value.size();
}

// data and size are the fuzzer's own block, of exactly the input's size, so
// that a read past its end is seen.
void CheckDos(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  uint32_t word = 0xDEADBEEF;
  const bool read = ReadDosAttrib(data, size, &word);
  std::string out = "untouched";
  bool changed = true;
  const bool cleared = ClearDosAttrib(data, size, &out, &changed);
  FUZZ_CHECK(read == cleared);
  if (!read) {
    FUZZ_CHECK(word == 0xDEADBEEF && out == "untouched" && changed);
    return;
  }
  const uint32_t want = word & ~kStoredResetBits;
  FUZZ_CHECK(changed == (out != value));

  uint32_t again = 0;
  FUZZ_CHECK(ReadDosAttrib(Bytes(out), out.size(), &again));
  FUZZ_CHECK(again == want);
  std::string twice;
  bool changed_twice = true;
  FUZZ_CHECK(ClearDosAttrib(Bytes(out), out.size(), &twice, &changed_twice));
  FUZZ_CHECK(!changed_twice && twice == out);

  if (IsTextForm(value)) {
    FUZZ_CHECK(IsTextForm(out));
    if ((word & kStoredResetBits) == 0) {
      FUZZ_CHECK(!changed);
    } else {
      const bool nul = value.back() == '\0';
      FUZZ_CHECK(out == LowerHex(want) + (nul ? std::string(1, '\0') : std::string()));
    }
    return;
  }

  FUZZ_CHECK(!IsTextForm(out));
  const Layout in = LayoutOf(value);
  const Layout re = LayoutOf(out);
  if (!changed) {
    FUZZ_CHECK((word & kStoredResetBits) == 0);
    return;
  }
  // The text repeats the word or is absent, as it was.
  if (in.TextLength == 0) {
    FUZZ_CHECK(re.TextLength == 0);
  } else {
    FUZZ_CHECK(out.compare(0, re.TextLength, LowerHex(want)) == 0 &&
               re.TextLength == LowerHex(want).size());
  }
  // Version and level, the record beside the word, and the padding when
  // nothing moved, all as they were.
  FUZZ_CHECK(out.compare(re.VersionAt, 4, value, in.VersionAt, 4) == 0);
  FUZZ_CHECK(out.size() - re.RecordAt == value.size() - in.RecordAt);
  FUZZ_CHECK(out.compare(re.RecordAt, re.WordAt - re.RecordAt, value, in.RecordAt,
                         in.WordAt - in.RecordAt) == 0);
  FUZZ_CHECK(Le32(out, re.WordAt) == want);
  FUZZ_CHECK(out.compare(re.WordAt + 4, std::string::npos, value, in.WordAt + 4) == 0);
  for (size_t at = re.TextLength; at < re.VersionAt; ++at) {
    const char kept = in.TextLength == re.TextLength ? value[at] : '\0';
    FUZZ_CHECK(out[at] == kept);
  }
  for (size_t at = re.VersionAt + 4; at < re.RecordAt; ++at) {
    const char kept = in.TextLength == re.TextLength ? value[at] : '\0';
    FUZZ_CHECK(out[at] == kept);
  }
}

void CheckNtfs(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  uint32_t word = 0xDEADBEEF;
  const bool read = ReadNtfsAttrib(data, size, &word);
  std::string out = "untouched";
  bool changed = true;
  const bool cleared = ClearNtfsAttrib(data, size, &out, &changed);
  FUZZ_CHECK(read == cleared);
  FUZZ_CHECK(read == (value.size() == 4));
  if (!read) {
    FUZZ_CHECK(word == 0xDEADBEEF && out == "untouched" && changed);
    return;
  }
  uint32_t big_endian = 0;
  for (char c : value) big_endian = big_endian << 8 | static_cast<unsigned char>(c);
  FUZZ_CHECK(word == big_endian);
  uint32_t again = 0;
  FUZZ_CHECK(ReadNtfsAttrib(Bytes(out), out.size(), &again));
  FUZZ_CHECK(again == (word & ~kStoredResetBits));
  FUZZ_CHECK(changed == (out != value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDos(data, size);
  CheckNtfs(data, size);
  return 0;
}

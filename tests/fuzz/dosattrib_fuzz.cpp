// The stored attribute readers and rewriters on any bytes. A value is
// recognised by the reader exactly when the rewriter takes it; a rewritten
// value reads back with the four bits clear and every other bit kept,
// rewriting it again changes nothing, and no byte outside the word (and the
// digits of a hex text) changes; a blob's parts move only with its text.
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

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The two texts differ only in one run of hex digits, in the case they had:
// the blanks, sign, prefix and whatever follows the digits stay as they were.
bool OnlyDigitsDiffer(const std::string& before, const std::string& after) {
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  for (size_t at = head; at < before.size() - tail; ++at) {
    if (!IsHexDigit(before[at])) return false;
  }
  // The case is the whole digit run's, which may reach past the change.
  size_t run = head;
  while (run > 0 && IsHexDigit(before[run - 1])) --run;
  bool lower = false;
  bool upper = false;
  for (; run < before.size() && IsHexDigit(before[run]); ++run) {
    lower |= before[run] >= 'a';
    upper |= before[run] >= 'A' && before[run] <= 'F';
  }
  for (size_t at = head; at < after.size() - tail; ++at) {
    if (!IsHexDigit(after[at])) return false;
    if (upper && !lower && after[at] >= 'a') return false;
    if (lower && after[at] >= 'A' && after[at] <= 'F') return false;
  }
  return true;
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
  if (out.size() > 256) {
    // Only a text alone whose digits grew comes out longer than Samba
    // reads; then nothing reads it, which shows no attribute either.
    FUZZ_CHECK(IsTextForm(value) && IsTextForm(out) && out.size() > value.size());
    FUZZ_CHECK(!ReadDosAttrib(Bytes(out), out.size(), &word));
    FUZZ_CHECK(OnlyDigitsDiffer(value, out));
    return;
  }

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
      FUZZ_CHECK(!value.empty() && !out.empty() && (value.back() == '\0') == (out.back() == '\0'));
      FUZZ_CHECK(OnlyDigitsDiffer(value, out));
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
  FUZZ_CHECK(OnlyDigitsDiffer(value.substr(0, in.TextLength), out.substr(0, re.TextLength)));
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

#include "platform/dosattrib.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint16_t kVersionMax = 5;
// Samba reads the value into a buffer of this size and gives up on a
// larger one, so no client sees what a larger value says.
constexpr size_t kSambaValueMax = 256;

// A hex text as Samba reads it, with sscanf's "%x" on a 64-bit server:
// blanks, a sign, "0x" or "0X", then hex digits up to the first other byte;
// whatever follows them is ignored. Offsets count from the start of the text.
struct HexText {
  size_t DigitsAt = 0;
  size_t DigitsEnd = 0;
  bool Negative = false;
  bool Prefixed = false;  // "0x" or "0X" before the digits
  bool Upper = false;     // digits written in upper case
  bool Padded = false;    // a leading zero: the digit count is kept
  uint32_t Word = 0;
};

// Where one value's parts stand. Offsets count from the start of the value.
struct DosValue {
  size_t TextLength = 0;  // the text without its NUL
  bool TextIsHex = false;
  HexText Text;
  bool Blob = false;
  bool TextNul = false;  // text alone: a NUL follows it
  size_t VersionAt = 0;
  size_t RecordAt = 0;
  size_t WordInRecord = 0;
  uint32_t Word = 0;
};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint32_t value, char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Bytes from at to the next multiple of align.
size_t PadTo(size_t at, size_t align) { return (align - at % align) % align; }

int DigitOf(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The C locale's blanks, which "%x" skips.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// False where sscanf would match nothing: Samba then reads an undefined
// word, so the value is left alone.
bool ParseHexText(const unsigned char* text, size_t length, HexText* hex) {
  HexText h;
  size_t at = 0;
  while (at < length && IsBlank(text[at])) ++at;
  if (at < length && (text[at] == '+' || text[at] == '-')) h.Negative = text[at++] == '-';
  bool prefix_upper = false;
  if (at + 1 < length && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    prefix_upper = text[at + 1] == 'X';
    h.Prefixed = true;
    at += 2;
  } else if (at >= length || DigitOf(text[at]) < 0) {
    return false;
  }
  h.DigitsAt = at;
  // Beyond 64 bits the 64-bit conversion saturates, and so does the word.
  uint64_t value = 0;
  bool overflow = false;
  bool lower = false;
  bool upper = false;
  for (; at < length; ++at) {
    const int digit = DigitOf(text[at]);
    if (digit < 0) break;
    if (text[at] >= 'a') lower = true;
    if (text[at] >= 'A' && text[at] <= 'F') upper = true;
    if (value >> 60 != 0) overflow = true;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  h.DigitsEnd = at;
  const size_t count = h.DigitsEnd - h.DigitsAt;
  if (overflow) {
    h.Word = 0xFFFFFFFF;
  } else {
    h.Word = static_cast<uint32_t>(h.Negative ? 0 - value : value);
  }
  h.Upper = lower || upper ? upper && !lower : prefix_upper;
  h.Padded = count > 1 && text[h.DigitsAt] == '0';
  *hex = h;
  return true;
}

// The text with its word cleared, in its own spelling: only the digits
// change, in their case, their count kept when it was padded. A negative
// text stays negative.
std::string ClearedText(const unsigned char* text, size_t length, const HexText& hex) {
  const uint32_t cleared = hex.Word & ~kStoredResetBits;
  uint32_t digits_value = hex.Negative ? 0 - cleared : cleared;
  const char* const set = hex.Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[8];
  size_t count = 0;
  do {
    digits[count++] = set[digits_value & 0xF];
    digits_value >>= 4;
  } while (digits_value != 0);
  const char* bytes = reinterpret_cast<const char*>(text);
  std::string out(bytes, hex.DigitsAt);
  const size_t width = hex.DigitsEnd - hex.DigitsAt;
  if (hex.Padded && width > count) out.append(width - count, '0');
  // A lone "0" before an "x" would turn into a prefix and read what follows.
  if (!hex.Prefixed && count == 1 && digits[0] == '0' && out.size() == hex.DigitsAt &&
      hex.DigitsEnd < length && (text[hex.DigitsEnd] | 0x20) == 'x') {
    out += '0';
  }
  while (count > 0) out += digits[--count];
  out.append(bytes + hex.DigitsEnd, length - hex.DigitsEnd);
  return out;
}

// The bytes a version's record needs from record on, where the value has
// size bytes left; 0 when they are not there. Bytes behind the record are
// allowed: Samba reads the record and ignores them.
size_t RecordSize(uint16_t version, const unsigned char* record, size_t size) {
  size_t needed = 0;
  switch (version) {
    case 1:
      needed = 40;
      break;
    case 2: {
      // The record ends with a name that runs to its NUL or to the end.
      constexpr size_t kNameAt = 52;
      if (size <= kNameAt) return 0;
      const void* nul = std::memchr(record + kNameAt, 0, size - kNameAt);
      needed = nul == nullptr
                   ? size
                   : static_cast<size_t>(static_cast<const unsigned char*>(nul) - record) + 1;
      break;
    }
    case 3:
      needed = 44;
      break;
    case 4:
      needed = 24;
      break;
    case 5:
      needed = 16;
      break;
    default:
      return 0;
  }
  return size >= needed ? needed : 0;
}

bool ParseDosValue(const unsigned char* data, size_t size, DosValue* value) {
  if (data == nullptr || size == 0 || size > kSambaValueMax) return false;
  DosValue v;
  const void* nul = std::memchr(data, 0, size);
  v.TextLength =
      nul == nullptr ? size : static_cast<size_t>(static_cast<const unsigned char*>(nul) - data);
  v.TextIsHex = ParseHexText(data, v.TextLength, &v.Text);

  if (nul == nullptr || v.TextLength + 1 == size) {
    if (!v.TextIsHex) return false;
    v.TextNul = nul != nullptr;
    v.Word = v.Text.Word;
    *value = v;
    return true;
  }

  // Remaining sizes are compared rather than offsets added, so that no sum
  // can wrap.
  const size_t after_text = v.TextLength + 1;
  const size_t version_pad = PadTo(after_text, 2);
  if (size - after_text < version_pad + 4) return false;
  v.VersionAt = after_text + version_pad;
  const uint16_t version = Le16(data + v.VersionAt);
  if (version == 0 || version > kVersionMax || Le16(data + v.VersionAt + 2) != version) {
    return false;
  }
  const size_t after_level = v.VersionAt + 4;
  const size_t record_pad = PadTo(after_level, 4);
  if (size - after_level < record_pad) return false;
  v.RecordAt = after_level + record_pad;
  if (RecordSize(version, data + v.RecordAt, size - v.RecordAt) == 0) return false;
  v.WordInRecord = version == 1 ? 0 : 4;
  v.Blob = true;
  v.Word = Le32(data + v.RecordAt + v.WordInRecord);
  *value = v;
  return true;
}

}  // namespace

bool ReadDosAttrib(const unsigned char* data, size_t size, uint32_t* attributes) {
  DosValue value;
  if (!ParseDosValue(data, size, &value)) return false;
  *attributes = value.Word;
  return true;
}

bool ClearDosAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed) {
  DosValue v;
  if (!ParseDosValue(data, size, &v)) return false;
  const char* bytes = reinterpret_cast<const char*>(data);
  const uint32_t cleared = v.Word & ~kStoredResetBits;
  // A blob's text is Samba's copy of the word for older readers; it loses
  // its own four bits, so that no reader of the text sees one afterwards.
  const bool text_shows = v.TextIsHex && (v.Text.Word & kStoredResetBits) != 0;
  std::string text =
      text_shows ? ClearedText(data, v.TextLength, v.Text) : std::string(bytes, v.TextLength);
  if (v.Blob && text.size() > v.TextLength) {
    // A record that its longer text would push past what Samba reads keeps
    // its text, which Samba does not read anyway.
    size_t grown = text.size() + 1;
    grown += PadTo(grown, 2) + 4;
    grown += PadTo(grown, 4) + (size - v.RecordAt);
    if (grown > kSambaValueMax) text.assign(bytes, v.TextLength);
  }
  if (cleared == v.Word && text.compare(0, std::string::npos, bytes, v.TextLength) == 0) {
    out->assign(bytes, size);
    *changed = false;
    return true;
  }
  std::string result;
  if (!v.Blob) {
    result = text;
    if (v.TextNul) result += '\0';
  } else if (text.size() == v.TextLength) {
    // Nothing moves: patch in place, keeping even the padding bytes.
    result.assign(bytes, size);
    result.replace(0, text.size(), text);
    PutLe32(cleared, &result[v.RecordAt + v.WordInRecord]);
  } else {
    // The text's length moves version, level and record to new alignments;
    // the record and whatever follows it go along unchanged.
    result = text;
    result += '\0';
    result.append(PadTo(result.size(), 2), '\0');
    result.append(bytes + v.VersionAt, 4);
    result.append(PadTo(result.size(), 4), '\0');
    const size_t record_at = result.size();
    result.append(bytes + v.RecordAt, size - v.RecordAt);
    PutLe32(cleared, &result[record_at + v.WordInRecord]);
  }
  *out = std::move(result);
  *changed = true;
  return true;
}

bool ReadNtfsAttrib(const unsigned char* data, size_t size, uint32_t* attributes) {
  if (data == nullptr || size != 4) return false;
  *attributes = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                static_cast<uint32_t>(data[2]) << 8 | static_cast<uint32_t>(data[3]);
  return true;
}

bool ClearNtfsAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed) {
  uint32_t word;
  if (!ReadNtfsAttrib(data, size, &word)) return false;
  const uint32_t cleared = word & ~kStoredResetBits;
  std::string result(4, '\0');
  for (size_t i = 0; i < 4; ++i) result[i] = static_cast<char>(cleared >> (24 - 8 * i) & 0xFF);
  *out = std::move(result);
  *changed = cleared != word;
  return true;
}

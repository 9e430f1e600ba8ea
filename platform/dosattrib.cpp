#include "platform/dosattrib.h"

#include <cstring>
#include <utility>

namespace {

// Eight digits hold the whole word; a longer text, even one padded with
// zeros, is not something Samba or Wine writes.
constexpr size_t kHexDigitsMax = 8;
constexpr uint32_t kValidAttrib = 0x01;

// Where one blob's parts stand. Offsets count from the start of the value.
struct DosValue {
  size_t TextLength = 0;  // hex text without its NUL; 0 when empty
  uint32_t TextWord = 0;
  bool Blob = false;
  bool TextNul = false;  // hex text alone: a NUL follows it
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

bool ParseHexText(const unsigned char* text, size_t length, uint32_t* word) {
  if (length < 3 || length > 2 + kHexDigitsMax || text[0] != '0' || text[1] != 'x') return false;
  uint32_t value = 0;
  for (size_t i = 2; i < length; ++i) {
    const unsigned char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  *word = value;
  return true;
}

// Samba's "0x%x": lower case, no leading zeros.
std::string HexText(uint32_t word) {
  char digits[kHexDigitsMax];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[word & 0xF];
    word >>= 4;
  } while (word != 0);
  std::string text = "0x";
  while (count > 0) text += digits[--count];
  return text;
}

// Checks that the record of a version fills the rest of the value exactly
// and that the hex text is present where Samba writes one.
bool CheckRecord(uint16_t version, const unsigned char* record, size_t size, bool has_text,
                 size_t* word_in_record) {
  size_t expected = 0;
  bool wants_text = false;
  switch (version) {
    case 1:
      expected = 40;
      wants_text = true;
      break;
    case 2: {
      // The record ends with a NUL-terminated name; the NUL must be the
      // value's last byte.
      constexpr size_t kNameAt = 52;
      if (size <= kNameAt) return false;
      const void* nul = std::memchr(record + kNameAt, 0, size - kNameAt);
      if (nul == nullptr) return false;
      expected = static_cast<size_t>(static_cast<const unsigned char*>(nul) - record) + 1;
      wants_text = true;
      break;
    }
    case 3:
      expected = 44;
      wants_text = size >= 4 && (Le32(record) & kValidAttrib) != 0;
      break;
    case 4:
      expected = 24;
      break;
    case 5:
      expected = 16;
      break;
    default:
      return false;
  }
  if (size != expected || has_text != wants_text) return false;
  *word_in_record = version == 1 ? 0 : 4;
  return true;
}

bool ParseDosValue(const unsigned char* data, size_t size, DosValue* value) {
  if (data == nullptr || size == 0) return false;
  DosValue v;
  const void* nul = std::memchr(data, 0, size);
  v.TextLength =
      nul == nullptr ? size : static_cast<size_t>(static_cast<const unsigned char*>(nul) - data);
  if (v.TextLength > 0 && !ParseHexText(data, v.TextLength, &v.TextWord)) return false;

  if (nul == nullptr || v.TextLength + 1 == size) {
    if (v.TextLength == 0) return false;
    v.TextNul = nul != nullptr;
    v.Word = v.TextWord;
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
  if (Le16(data + v.VersionAt + 2) != version) return false;
  const size_t after_level = v.VersionAt + 4;
  const size_t record_pad = PadTo(after_level, 4);
  if (size - after_level < record_pad) return false;
  v.RecordAt = after_level + record_pad;
  if (!CheckRecord(version, data + v.RecordAt, size - v.RecordAt, v.TextLength > 0,
                   &v.WordInRecord)) {
    return false;
  }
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
  // A blob's text can disagree with its record; it is rewritten when either
  // still shows a bit, so that no reader of the text sees one afterwards.
  const bool text_shows = v.TextLength > 0 && (v.TextWord & kStoredResetBits) != 0;
  if (cleared == v.Word && !text_shows) {
    out->assign(bytes, size);
    *changed = false;
    return true;
  }
  const std::string text = v.TextLength > 0 ? HexText(cleared) : std::string();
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
    // The text's length moves version, level and record to new alignments.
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

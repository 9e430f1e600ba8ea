// Names between the core and Linux: a core path's native spelling, a
// native name presented so that the core cannot misread it, and a line
// shown so that it can neither send commands to the terminal nor read as
// another.
#include <cstring>

#include "platform/linux/internal.h"

using namespace linux_platform;

namespace {

// A byte for byte translation. Only control bytes, "\" and DEL are ever
// translated, so a word without any of them is passed whole.
struct ByteMap {
  char Of[256];
};

// Every "\" is a separator once it reaches the user, so it is shown as "/".
// Control bytes other than the tab become "?": an argument or a name must
// not be able to send commands to the terminal.
constexpr ByteMap MakeShownMap() {
  ByteMap map{};
  for (int byte = 0; byte < 256; ++byte) {
    char shown = static_cast<char>(byte);
    if (byte == '\\') {
      shown = '/';
    } else if ((byte < 32 && byte != '\t') || byte == 127) {
      shown = '?';
    }
    map.Of[byte] = shown;
  }
  return map;
}

// Bytes the core cannot carry in a name ("\" would split it, controls would
// be unprintable) become "?", which every service refuses without a call.
constexpr ByteMap MakePresentedMap() {
  ByteMap map{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool refused = byte == '\\' || (byte >= 1 && byte <= 31) || byte == 127;
    map.Of[byte] = refused ? '?' : static_cast<char>(byte);
  }
  return map;
}

constexpr ByteMap kShown = MakeShownMap();
constexpr ByteMap kPresented = MakePresentedMap();

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

// Non-zero when a byte of the word is below 32 or DEL (and, for the second,
// "\"): the "some byte is below n" and "some byte is zero" word tricks,
// exact as a yes or no.
uint64_t ControlBytes(uint64_t word) {
  const uint64_t del = word ^ (kOnes * 127);
  return (((word - kOnes * 32) & ~word) | ((del - kOnes) & ~del)) & kHigh;
}

uint64_t ControlOrBackslash(uint64_t word) {
  const uint64_t slash = word ^ (kOnes * '\\');
  return ControlBytes(word) | ((slash - kOnes) & ~slash & kHigh);
}

uint64_t WordAt(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The length of the UTF-8 sequence that starts at text[0], or 0 when it is
// not a whole, shortest-form encoding of a code point; *point gets it.
size_t Utf8Sequence(const unsigned char* text, size_t size, uint32_t* point) {
  const unsigned lead = text[0];
  size_t length = 0;
  uint32_t value = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (length > size) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned byte = text[i];
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  *point = value;
  return length;
}

// Code points a terminal may act on, or that make a path read as another:
// the C1 controls (CSI among them), the zero-width marks and the
// bidirectional controls.
bool Refused(uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// Turns every byte of text that is not part of valid UTF-8, and every byte
// of a refused code point, into "?". One byte stays one byte, so a line
// keeps the length the core gave it.
void MaskUnsafeBytes(char* text, size_t size) {
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(text);
  size_t at = 0;
  while (at < size) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    uint32_t point = 0;
    const size_t length = Utf8Sequence(bytes + at, size - at, &point);
    if (length == 0) {
      bytes[at++] = '?';
      continue;
    }
    if (Refused(point)) std::memset(bytes + at, '?', length);
    at += length;
  }
}

}  // namespace

namespace linux_platform {

// Copies a line to out as shown: the copy at once, then the "\" turned
// into "/" one by one, and only words holding a control byte mapped, or a
// byte past ASCII checked as UTF-8.
void PutShown(char* out, const char* in, size_t size) {
  std::memcpy(out, in, size);
  char* const end = out + size;
  char* at = out;
  while ((at = static_cast<char*>(std::memchr(at, '\\', static_cast<size_t>(end - at))))) {
    *at++ = '/';
  }
  uint64_t high = 0;
  size_t word = 0;
  for (; word + 8 <= size; word += 8) {
    const uint64_t bytes = WordAt(out + word);
    high |= bytes & kHigh;
    if (ControlBytes(bytes) == 0) continue;
    for (size_t i = word; i < word + 8; ++i) out[i] = kShown.Of[static_cast<unsigned char>(out[i])];
  }
  for (; word < size; ++word) {
    high |= static_cast<unsigned char>(out[word]) & 0x80u;
    out[word] = kShown.Of[static_cast<unsigned char>(out[word])];
  }
  if (high != 0) MaskUnsafeBytes(out, size);
}

const char* NativeText(const char* path, size_t size, std::string* native) {
  native->assign(path, size);
  for (char& c : *native) {
    if (c == '\\') c = '/';
  }
  return native->c_str();
}

char PresentedByte(char c) { return kPresented.Of[static_cast<unsigned char>(c)]; }

// Whether a listed name holds a byte the core cannot carry, looked at a
// word at a time; most names hold none.
bool NeedsPresenting(const char* name, size_t size) {
  uint64_t found = 0;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) found |= ControlOrBackslash(WordAt(name + at));
  for (; at < size; ++at) found |= kPresented.Of[static_cast<unsigned char>(name[at])] != name[at];
  return found != 0;
}

}  // namespace linux_platform

// The attribute word that the kernel's SMB client serves for each entry of
// a share, as pure functions of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace linux_platform {

// FILE_ATTRIBUTE_NORMAL: "no attribute" as a word the client sends. The
// client sends the word in a record where 0 means "leave it unchanged", so
// a word with nothing left in it is written as this.
constexpr uint32_t kAttributeNormal = 0x80;

// The word as the client gives it: exactly 4 bytes, in the machine's own
// order. False, *word untouched, for any other size.
inline bool ReadSmbWord(const unsigned char* data, size_t size, uint32_t* word) {
  if (size != sizeof *word) return false;
  std::memcpy(word, data, sizeof *word);
  return true;
}

// The word a reset writes: the four bits cleared and every other bit kept
// (directory, offline, not content indexed, sparse...); FILE_ATTRIBUTE_NORMAL
// when nothing is left, or when it was all that was left beside the four.
inline uint32_t ClearedSmbWord(uint32_t word) {
  const uint32_t kept = word & ~kAttributesCleared;
  return kept == 0 ? kAttributeNormal : kept;
}

// Whether the word read for a directory shows that the mount gives no word
// at all: a directory's own word always carries the directory bit, and a
// mount that gives none (SMB1 with the unix extensions) reads 0 for every
// entry.
inline bool GivesNoWord(uint32_t directoryWord) {
  return (directoryWord & kAttributeDirectory) == 0;
}

// Whether a mount's options, as /proc/self/mountinfo lists them (commas
// between), hold the one that makes the listing's word wrong: "posix",
// the SMB 3.1.1 POSIX extensions. Only the whole option counts.
inline bool NeedsFreshWord(const char* options, size_t size) {
  constexpr char kPosix[] = "posix";
  constexpr size_t kSize = sizeof kPosix - 1;
  size_t at = 0;
  while (at <= size) {
    size_t end = at;
    while (end < size && options[end] != ',') ++end;
    if (end - at == kSize && std::memcmp(options + at, kPosix, kSize) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace linux_platform

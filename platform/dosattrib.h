// The stored forms of the four attributes on Linux, as pure functions of the
// stored bytes: no system calls, nothing read past size, no allocation beyond
// the rewritten value.
//
// user.DOSATTRIB (Samba, Wine) is read as Samba's own parser reads it, and
// only a value of at most 256 bytes, the most Samba reads. Either a text
// alone (with or without one trailing NUL) that C's "%x" reads on a 64-bit
// system: blanks, a sign, "0x" or "0X" or no prefix, hex digits of either
// case, then anything; or an NDR record: a NUL-terminated text that Samba
// does not read, padding to 2, u16 version 1 to 5, u16 level equal to it,
// padding to 4, the version's fields, then anything. In a record the word
// is its attrib field, whatever the text or valid_flags say.
//
// system.ntfs_attrib_be (ntfs-3g) holds the NTFS attribute word as exactly
// 4 big-endian bytes.
//
// A value in no such form is not recognised: it contributes nothing and the
// Clear functions give no rewrite of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// The bits a reset clears: read-only, hidden, system and archive.
constexpr uint32_t kStoredResetBits = kAttributesCleared;

// Fills *attributes with the attribute word as stored (all its bits; the
// caller masks). False, *attributes untouched, when the value is not in a
// recognised form.
bool ReadDosAttrib(const unsigned char* data, size_t size, uint32_t* attributes);

// Fills *out with the value rewritten with kStoredResetBits cleared, in the
// form it had: a hex text keeps every byte but its digits, which keep their
// case and, when padded, their count; a record keeps every byte but the
// word, and a hex text in front of it loses the four bits of its own value
// (the record then moves to its new alignment when the text's length
// changes, unless that would take it past 256 bytes: the text then stays).
// A negative text's digits can grow, so a text alone can come out longer
// than Samba reads; Samba then reads nothing of it, which shows no
// attribute either. *changed tells
// whether *out differs from the value; when it does not, *out is a copy and
// needs no write. False, both untouched, when the value is not recognised.
bool ClearDosAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed);

// As ReadDosAttrib, for the ntfs-3g value.
bool ReadNtfsAttrib(const unsigned char* data, size_t size, uint32_t* attributes);

// As ClearDosAttrib, for the ntfs-3g value; the other bits are kept.
bool ClearNtfsAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed);

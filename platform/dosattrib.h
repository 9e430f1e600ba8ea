// The stored forms of the four attributes on Linux, as pure functions of the
// stored bytes: no system calls, nothing read past size, no allocation beyond
// the rewritten value.
//
// user.DOSATTRIB (Samba, Wine) holds either a hex text "0x..." (1 to 8
// digits of either case, with or without one trailing NUL) or Samba's NDR
// blob of versions 1 to 5: a NUL-terminated hex text (empty for versions 4
// and 5, and for version 3 without the attrib bit in valid_flags), padding to
// 2, u16 version, u16 level equal to it, padding to 4, then the version's
// record, which must end the value. In a blob the record's attrib field is
// the word, whatever the hex text or valid_flags say: it is the one Samba
// reads.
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

// The bits a reset clears: read-only, hidden, system and archive.
constexpr uint32_t kStoredResetBits = 1 | 2 | 4 | 32;

// Fills *attributes with the attribute word as stored (all its bits; the
// caller masks). False, *attributes untouched, when the value is not in a
// recognised form.
bool ReadDosAttrib(const unsigned char* data, size_t size, uint32_t* attributes);

// Fills *out with the value rewritten with kStoredResetBits cleared, in the
// form it had: a hex text keeps or lacks its NUL, a blob keeps every byte
// other than the word and the hex text that repeats it. *changed tells
// whether *out differs from the value; when it does not, *out is a copy and
// needs no write. False, both untouched, when the value is not recognised.
bool ClearDosAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed);

// As ReadDosAttrib, for the ntfs-3g value.
bool ReadNtfsAttrib(const unsigned char* data, size_t size, uint32_t* attributes);

// As ClearDosAttrib, for the ntfs-3g value; the other bits are kept.
bool ClearNtfsAttrib(const unsigned char* data, size_t size, std::string* out, bool* changed);

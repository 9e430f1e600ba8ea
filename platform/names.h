// Tests on names and paths that every platform makes the same way.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Whether the name of size bytes is "." or "..".
inline bool IsDotName(const char* name, size_t size) {
  return size != 0 && name[0] == '.' && (size == 1 || (size == 2 && name[1] == '.'));
}

// A wildcard, or a NUL that would cut a path short and name another one.
inline bool HasWildcardOrNul(const char* text, size_t size) {
  return std::memchr(text, '*', size) != nullptr || std::memchr(text, '?', size) != nullptr ||
         std::memchr(text, '\0', size) != nullptr;
}

// A path the services may hand to the system as it is: not empty, no
// wildcard, and no NUL that would cut it short and name another path.
inline bool IsPlainPath(const std::string& path) {
  return !path.empty() && !HasWildcardOrNul(path.data(), path.size());
}

// The length of the directory part of a listing's pattern ("dir\*.*" or
// "dir\*", the only patterns a listing takes), or npos for any other
// pattern and for a directory part holding a wildcard or a NUL. With
// lastOnly, only its last component is looked at: that of a directory
// found in one already listed, whose own text was looked at then, so that
// a directory costs its name rather than its depth.
inline size_t ListedDirectorySize(const std::string& pattern, bool lastOnly = false) {
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos) return cut;
  if (pattern.compare(cut + 1, std::string::npos, "*.*") != 0 &&
      pattern.compare(cut + 1, std::string::npos, "*") != 0)
    return std::string::npos;
  size_t from = 0;
  if (lastOnly && cut > 0) {
    const size_t above = pattern.rfind('\\', cut - 1);
    if (above != std::string::npos) from = above + 1;
  }
  if (HasWildcardOrNul(pattern.data() + from, cut - from)) return std::string::npos;
  return cut;
}

// A cache of one closed listing, kept, buffer and all, for the next one:
// the walk lists one directory after another.
template <typename T>
T* TakeSpare(T** spare) {
  T* taken = *spare;
  *spare = nullptr;
  return taken != nullptr ? taken : new T;
}

template <typename T>
void KeepSpare(T** spare, T* listing) {
  if (*spare == nullptr) {
    *spare = listing;
  } else {
    delete listing;
  }
}

#include "scanner/abbreviate.h"

#include <cstddef>
#include <cstdint>
#include <string>

void AppendAbbreviated(std::string* out, const std::string& path, int width) {
  // Compared as signed 64-bit numbers: a negative width never fits, and no
  // path length wraps when set against INT_MAX.
  if (static_cast<int64_t>(path.size()) <= int64_t{width}) {
    out->append(path);
    return;
  }

  // C++ division truncates toward zero, as the rule wants; t is at most
  // INT_MAX / 3, so 2t - 1 below fits in an int.
  int third = width / 3;
  if (third < 1) third = 1;

  // Front piece and marker together take t characters. With the path longer
  // than 3t, the two kept pieces never overlap, and both fit in the path.
  const size_t end = static_cast<size_t>(2 * third - 1);
  if (third >= 6) {
    out->append(path, 0, static_cast<size_t>(third - 3)).append("...");
  } else {
    out->append(path, 0, static_cast<size_t>(third - 1)).append(1, '~');
  }
  out->append(path, path.size() - (end < path.size() ? end : path.size()), end);
}

std::string AbbreviatePath(const std::string& path, int width) {
  std::string result;
  AppendAbbreviated(&result, path, width);
  return result;
}

#include "scanner/abbreviate.h"

#include <cstdint>
#include <string>

#include "text/textops.h"

std::string AbbreviatePath(const std::string& path, int width) {
  // Compared as signed 64-bit numbers: a negative width never fits, and no
  // path length wraps when set against INT_MAX.
  if (static_cast<int64_t>(path.size()) <= int64_t{width}) return path;

  // C++ division truncates toward zero, as the rule wants; t is at most
  // INT_MAX / 3, so 2t - 1 below fits in an int.
  int third = width / 3;
  if (third < 1) third = 1;

  // Front piece and marker together take t characters. With the path longer
  // than 3t, the two kept pieces never overlap.
  std::string result;
  if (third >= 6) {
    result = Substring(path, 1, third - 3) + "...";
  } else {
    result = Substring(path, 1, third - 1) + "~";
  }
  return result + Rightmost(path, 2 * third - 1);
}

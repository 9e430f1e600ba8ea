#include "text/textops.h"

#include <cstddef>
#include <string>

// Positions and counts arrive as 32-bit ints; every comparison with a length
// is done in size_t after ruling out values below 1, so no input overflows.

namespace {

// The 0-based index of a 1-based start, starts below 1 taken as 1.
size_t StartIndex(int start) { return start < 1 ? 0 : static_cast<size_t>(start) - 1; }

int Position(size_t index) { return static_cast<int>(index + 1); }

}  // namespace

int FindLast(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return 0;
  const size_t at = text.rfind(pattern);
  return at == std::string::npos ? 0 : Position(at);
}

std::string Substring(const std::string& text, int start, int count) {
  if (count <= 0) return {};
  const size_t from = StartIndex(start);
  if (from >= text.size()) return {};
  return text.substr(from, static_cast<size_t>(count));
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string StripTrailing(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return text;
  size_t end = text.size();
  while (end >= pattern.size() &&
         text.compare(end - pattern.size(), pattern.size(), pattern) == 0) {
    end -= pattern.size();
  }
  return text.substr(0, end);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t done = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    result.append(text, done, at - done);
    result += to;
    done = at + from.size();
  }
  result.append(text, done, std::string::npos);
  return result;
}

// AbbreviatePath against its length and marker rules. Input: a signed
// 32-bit width (4 bytes, little-endian), then the path's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scanner/abbreviate.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t raw = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  const int width = static_cast<int>(static_cast<int32_t>(raw));
  const std::string path(reinterpret_cast<const char*>(data + 4), size - 4);

  const std::string shown = AbbreviatePath(path, width);
  FUZZ_CHECK(AbbreviatePath(path, width) == shown);

  const int64_t length = static_cast<int64_t>(path.size());
  if (length <= width) {
    FUZZ_CHECK(shown == path);
    return 0;
  }
  // The third t, in 64 bits so that nothing here can overflow: the
  // quotient truncated toward zero, at least 1.
  int64_t third = int64_t{width} / 3;
  if (third < 1) third = 1;
  const bool dots = third >= 6;
  // The marker follows from the width alone.
  FUZZ_CHECK(dots == (width >= 18));
  const std::string marker = dots ? "..." : "~";
  const int64_t front = dots ? third - 3 : third - 1;
  const int64_t back = 2 * third - 1 < length ? 2 * third - 1 : length;

  FUZZ_CHECK(static_cast<int64_t>(shown.size()) ==
             front + static_cast<int64_t>(marker.size()) + back);
  const size_t f = static_cast<size_t>(front);
  const size_t b = static_cast<size_t>(back);
  FUZZ_CHECK(shown.compare(0, f, path, 0, f) == 0);
  FUZZ_CHECK(shown.compare(f, marker.size(), marker) == 0);
  FUZZ_CHECK(shown.compare(f + marker.size(), b, path, path.size() - b, b) == 0);

  if (width >= 3) {
    // 3t - 1 characters, within the width, and the two kept pieces are
    // apart by at least 3 characters of the path for "~", 5 for "...".
    FUZZ_CHECK(static_cast<int64_t>(shown.size()) == 3 * third - 1);
    FUZZ_CHECK(static_cast<int64_t>(shown.size()) <= width);
    FUZZ_CHECK(length - front - back >= (dots ? 5 : 3));
  } else {
    std::string expected(1, '~');
    if (!path.empty()) expected += path.back();
    FUZZ_CHECK(shown == expected);
  }
  return 0;
}

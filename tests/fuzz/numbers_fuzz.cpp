// FormatMask ("0.0" and "#,") and FormatPlain against a rendering of the
// same value made apart from them: the 18-digit form from glibc's correctly
// rounded printf, rounded here with integer arithmetic.
//
// Input: a mode byte (its top bit also the sign in modes 0 and 4), then
// the bytes the mode reads:
//   0  sign, 64-bit significand and a binary exponent of -600 to 599:
//      magnitudes from about 1e-162 to 1e199
//   1  a signed 64-bit integer divided by 10^k (k from one byte, 0 to 19):
//      decimals and their halfway points
//   2  milliseconds of a day and a start second: a run time as the summary
//      forms it, across midnight too
//   3  a signed 64-bit whole number
//   4  (mode byte 63 modulo 64) as 0 with any 16-bit exponent: subnormals
//      and the largest values, kept rare because their thousands of digits
//      make each run a thousand times slower
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/check.h"
#include "text/numbers.h"

namespace {

uint64_t Read(const uint8_t* data, size_t size, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const size_t k = at + static_cast<size_t>(i);
    value |= static_cast<uint64_t>(k < size ? data[k] : 0) << (8 * i);
  }
  return value;
}

bool ValueOf(const uint8_t* data, size_t size, long double* value) {
  if (size < 1) return false;
  const int mode = data[0] % 64 == 63 ? 4 : data[0] % 4;
  switch (mode) {
    case 0:
    case 4: {
      const uint64_t significand = Read(data, size, 1, 8);
      int exponent = static_cast<int16_t>(static_cast<uint16_t>(Read(data, size, 9, 2)));
      if (mode == 0) exponent = (exponent + 32768) % 1200 - 600;
      long double v = std::ldexp(static_cast<long double>(significand), exponent);
      if (data[0] & 0x80) v = -v;
      *value = v;
      break;
    }
    case 1: {
      const auto whole = static_cast<int64_t>(Read(data, size, 1, 8));
      long double power = 1;
      for (uint64_t k = Read(data, size, 9, 1) % 20; k > 0; --k) power *= 10;
      *value = static_cast<long double>(whole) / power;
      break;
    }
    case 2: {
      const uint64_t ms = Read(data, size, 1, 4) % 86400000;
      const uint64_t start = Read(data, size, 5, 4) % 86401;
      *value = static_cast<long double>(ms) / 1000 - static_cast<long double>(start);
      break;
    }
    case 3:
      *value = static_cast<long double>(static_cast<int64_t>(Read(data, size, 1, 8)));
      break;
  }
  return std::isfinite(*value);
}

// The magnitude rounded to 18 significant digits: 0.digits times 10^point.
struct Form {
  std::string digits;
  int point = 1;
};

Form FormOf(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", std::fabs(value));
  // "d.ddddddddddddddddde+X"
  Form form;
  form.digits = std::string(1, text[0]) + std::string(text + 2, 17);
  form.point = std::atoi(text + 20) + 1;
  if (value == 0) form.point = 1;
  return form;
}

// round(0.digits * 10^point), ties to even, as decimal digits.
std::string RoundedWhole(const std::string& digits, int point) {
  if (point >= 18) {
    std::string whole = digits + std::string(static_cast<size_t>(point - 18), '0');
    const size_t first = whole.find_first_not_of('0');
    return first == std::string::npos ? "0" : whole.substr(first);
  }
  // Below 0.1 nothing rounds up to 1.
  if (point < 0) return "0";
  uint64_t m = 0;
  for (char c : digits) m = m * 10 + static_cast<uint64_t>(c - '0');
  uint64_t unit = 1;
  for (int i = point; i < 18; ++i) unit *= 10;  // at most 10^18
  uint64_t whole = m / unit;
  const uint64_t rest = m % unit;
  if (2 * rest > unit || (2 * rest == unit && whole % 2 == 1)) ++whole;
  return std::to_string(whole);
}

std::string Grouped(const std::string& digits) {
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

void CheckValue(long double value) {
  const Form form = FormOf(value);
  const std::string sign = std::signbit(value) && value != 0 ? "-" : "";

  // "0.0": the tenths counted as a whole number, the point put back.
  std::string tenths = RoundedWhole(form.digits, form.point + 1);
  if (tenths.size() < 2) tenths.insert(tenths.begin(), '0');
  const std::string one_decimal =
      sign + tenths.substr(0, tenths.size() - 1) + "." + tenths.substr(tenths.size() - 1);
  const std::string shown = FormatMask(value, "0.0");
  FUZZ_CHECK(shown == one_decimal);
  FUZZ_CHECK(TrimLeading(shown, "-") == FormatMask(std::fabs(value), "0.0"));

  const std::string whole = RoundedWhole(form.digits, form.point);
  FUZZ_CHECK(FormatMask(value, "#,") == sign + Grouped(whole));

  const std::string plain = FormatPlain(value);
  if (whole.size() < 16) {
    FUZZ_CHECK(plain == sign + whole);
    if (std::fabs(value) < 1e15L && value == std::trunc(value) && value != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0Lf", value);
      FUZZ_CHECK(plain == text);
    }
  } else {
    // 15 significant digits of the whole number, trailing zeros dropped,
    // and its power of ten.
    const std::string head = (whole + std::string(18, '0')).substr(0, 18);
    std::string mantissa = RoundedWhole(head, 15);
    const size_t exponent = whole.size() - 1 + (mantissa.size() > 15 ? 1 : 0);
    mantissa.resize(mantissa.find_last_not_of('0') + 1);
    std::string expected = sign + mantissa.substr(0, 1);
    if (mantissa.size() > 1) {
      expected += '.';
      expected.append(mantissa, 1);
    }
    expected += "E+" + std::to_string(exponent);
    FUZZ_CHECK(plain == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long double value = 0;
  if (!ValueOf(data, size, &value)) return 0;
  CheckValue(value);
  return 0;
}

#include "text/numbers.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The digits are derived here rather than by the C runtime: the Windows
// runtime's printf and strtold treat long double as double, so the same value
// would render differently on the two targets.
static_assert(std::numeric_limits<long double>::digits <= 64,
              "the significand must fit in 64 bits");

namespace {

constexpr int kFormDigits = 18;
constexpr uint32_t kLimbBase = 1000000000;

// The magnitude rounded to 18 significant digits: 0.d1..d18 times 10^point.
// Zero (either sign) has all digits '0', point 1, and is not negative.
struct DecimalForm {
  bool negative = false;
  int point = 1;
  char digits[kFormDigits];
};

// The i-th digit (1-based) of the form; digits outside d1..d18 are zeros.
char DigitAt(const DecimalForm& form, int i) {
  return (i >= 1 && i <= kFormDigits) ? form.digits[i - 1] : '0';
}

// True when some digit from position first on is not zero.
bool AnyNonZeroFrom(const DecimalForm& form, int first) {
  for (int i = first < 1 ? 1 : first; i <= kFormDigits; ++i) {
    if (form.digits[i - 1] != '0') return true;
  }
  return false;
}

bool IsOdd(char digit) { return ((digit - '0') & 1) != 0; }

// Adds one to a decimal digit text; "" and all nines grow a leading "1".
void IncrementDigits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Writes the first `keep` digits of `exact` (zero-padded) to out, rounded
// ties to even on everything after them. Returns true when the rounding
// carried out of the first digit; out then reads 100..0.
bool RoundDigits(std::string_view exact, size_t keep, char* out) {
  bool up = false;
  if (exact.size() > keep) {
    const char next = exact[keep];
    if (next > '5') {
      up = true;
    } else if (next == '5') {
      up = exact.find_first_not_of('0', keep + 1) != std::string_view::npos ||
           IsOdd(exact[keep - 1]);
    }
  }
  for (size_t i = 0; i < keep; ++i) out[i] = i < exact.size() ? exact[i] : '0';
  if (!up) return false;
  for (size_t i = keep; i-- > 0;) {
    if (out[i] != '9') {
      ++out[i];
      return false;
    }
    out[i] = '0';
  }
  out[0] = '1';
  return true;
}

// Decimal digits of v, at least `width` of them (zero-padded), appended.
void AppendDigits(std::string& text, uint64_t v, int width) {
  char buffer[20];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buffer[n++] = '0';
  while (n > 0) text += buffer[--n];
}

// A non-negative big integer in little-endian base-1e9 limbs: just enough
// arithmetic to write m * 2^e out exactly.
using Limbs = std::vector<uint32_t>;

void MultiplyBy(Limbs& number, uint32_t factor) {
  // Factors stay below 2^31, so limb * factor + carry stays far below 2^64.
  uint64_t carry = 0;
  for (uint32_t& limb : number) {
    const uint64_t product = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(product % kLimbBase);
    carry = product / kLimbBase;
  }
  while (carry != 0) {
    number.push_back(static_cast<uint32_t>(carry % kLimbBase));
    carry /= kLimbBase;
  }
}

std::string LimbsToDigits(const Limbs& number) {
  std::string text;
  text.reserve(number.size() * 9);
  AppendDigits(text, number.back(), 1);
  for (size_t i = number.size() - 1; i-- > 0;) {
    AppendDigits(text, number[i], 9);
  }
  return text;
}

DecimalForm ToDecimalForm(long double value) {
  DecimalForm form;
  for (char& digit : form.digits) digit = '0';
  // Callers never pass infinities or NaNs; they render as zero rather than
  // taking the digit loop below somewhere undefined.
  if (!std::isfinite(value) || value == 0) return form;
  form.negative = std::signbit(value);

  // magnitude = m * 2^e exactly, m odd. frexp and ldexp only move the
  // exponent, so nothing is rounded.
  int binaryExponent = 0;
  const long double fraction = std::frexp(std::fabs(value), &binaryExponent);  // [0.5, 1)
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  int e = binaryExponent - 64;
  const int zeros = std::countr_zero(m);
  m >>= zeros;
  e += zeros;

  // Whole numbers that fit in 64 bits (every count) need no big integer.
  if (e >= 0 && static_cast<int>(std::bit_width(m)) + e <= 64) {
    char buffer[20];
    int n = 0;
    for (uint64_t v = m << e; v != 0; v /= 10) {
      buffer[n++] = static_cast<char>('0' + v % 10);
    }
    char exact[20];
    for (int i = 0; i < n; ++i) exact[i] = buffer[n - 1 - i];
    const bool carried =
        RoundDigits(std::string_view(exact, static_cast<size_t>(n)), kFormDigits, form.digits);
    form.point = n + (carried ? 1 : 0);
    return form;
  }

  // m * 2^e is an integer for e >= 0, and (m * 5^-e) / 10^-e otherwise.
  Limbs number{static_cast<uint32_t>(m % kLimbBase),
               static_cast<uint32_t>(m / kLimbBase % kLimbBase),
               static_cast<uint32_t>(m / kLimbBase / kLimbBase)};
  while (number.size() > 1 && number.back() == 0) number.pop_back();
  int decimalShift = 0;
  if (e >= 0) {
    for (int left = e; left > 0; left -= 31) {
      MultiplyBy(number, uint32_t{1} << (left < 31 ? left : 31));
    }
  } else {
    decimalShift = -e;
    constexpr uint32_t kFivePowers[] = {1,       5,        25,        125,       625,
                                        3125,    15625,    78125,     390625,    1953125,
                                        9765625, 48828125, 244140625, 1220703125};
    for (int left = -e; left > 0; left -= 13) {
      MultiplyBy(number, kFivePowers[left < 13 ? left : 13]);
    }
  }
  const std::string exact = LimbsToDigits(number);
  const bool carried = RoundDigits(exact, kFormDigits, form.digits);
  form.point = static_cast<int>(exact.size()) - decimalShift + (carried ? 1 : 0);
  return form;
}

// The integer digits of the magnitude rounded to a whole number, ties to
// even as judged on the 18-digit form; "0" for zero.
std::string WholeDigits(const DecimalForm& form) {
  std::string whole;
  for (int i = 1; i <= form.point; ++i) whole += DigitAt(form, i);
  // A magnitude below one has the whole part "0" before it is rounded, which
  // rounds up to "1" just as an empty one would.
  if (whole.empty()) whole += '0';
  const char f1 = DigitAt(form, form.point + 1);
  if (f1 > '5' || (f1 == '5' && (AnyNonZeroFrom(form, form.point + 2) || IsOdd(whole.back())))) {
    IncrementDigits(whole);
  }
  return whole;
}

// 15 significant digits and a decimal exponent, trailing zeros dropped:
// 1000000000000000 gives 1E+15.
std::string ExponentForm(const std::string& whole) {
  constexpr size_t kShown = 15;
  char mantissa[kShown];
  const bool carried = RoundDigits(whole, kShown, mantissa);
  size_t used = kShown;
  while (used > 1 && mantissa[used - 1] == '0') --used;
  std::string text(1, mantissa[0]);
  if (used > 1) {
    text += '.';
    text.append(mantissa + 1, used - 1);
  }
  text += "E+";
  AppendDigits(text, whole.size() - 1 + (carried ? 1 : 0), 1);
  return text;
}

std::string Grouped(const std::string& whole) {
  std::string text;
  text.reserve(whole.size() + whole.size() / 3);
  for (size_t i = 0; i < whole.size(); ++i) {
    text += whole[i];
    const size_t remaining = whole.size() - i - 1;
    if (remaining > 0 && remaining % 3 == 0) text += ',';
  }
  return text;
}

// One fraction digit, the tie decided on the 18-digit form alone. A negative
// value keeps its sign even when it rounds to zero (-0.0).
std::string OneDecimal(const DecimalForm& form) {
  std::string whole;
  for (int i = 1; i <= form.point; ++i) whole += DigitAt(form, i);
  if (whole.empty()) whole += '0';
  char f1 = DigitAt(form, form.point + 1);
  const char f2 = DigitAt(form, form.point + 2);
  if (f2 > '5' || (f2 == '5' && (AnyNonZeroFrom(form, form.point + 3) || IsOdd(f1)))) {
    if (f1 == '9') {
      f1 = '0';
      IncrementDigits(whole);
    } else {
      ++f1;
    }
  }
  std::string text = form.negative ? "-" : "";
  text += whole;
  text += '.';
  text += f1;
  return text;
}

}  // namespace

std::string FormatPlain(long double value) {
  const DecimalForm form = ToDecimalForm(value);
  std::string whole = WholeDigits(form);
  if (whole.size() >= 16) whole = ExponentForm(whole);
  return form.negative ? "-" + whole : whole;
}

void AppendPlain(std::string* text, int64_t value) {
  // Sixteen digits and more take the exponent form; every int64_t converts
  // to long double exactly.
  constexpr int64_t kLimit = 1000000000000000;
  if (value >= kLimit || value <= -kLimit) {
    *text += FormatPlain(static_cast<long double>(value));
    return;
  }
  if (value < 0) *text += '-';
  AppendDigits(*text, static_cast<uint64_t>(value < 0 ? -value : value), 1);
}

std::string FormatMask(long double value, const std::string& mask) {
  const DecimalForm form = ToDecimalForm(value);
  if (mask == "0.0") return OneDecimal(form);
  std::string whole = WholeDigits(form);
  if (mask == "#,") whole = Grouped(whole);
  return form.negative ? "-" + whole : whole;
}

std::string TrimLeading(const std::string& text, const std::string& prefix) {
  if (prefix.empty() || prefix.size() > text.size()) return text;
  size_t from = 0;
  while (text.compare(from, prefix.size(), prefix) == 0) {
    from += prefix.size();
  }
  return text.substr(from);
}

#include "text/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct RenderCase {
  long double value;
  const char* expected;
};

constexpr long double kTwoTo63 = 9223372036854775808.0L;
constexpr long double kTwoTo64 = 18446744073709551616.0L;

TEST(FormatPlainTest, WritesBareDigits) {
  const RenderCase cases[] = {
      {0, "0"},
      {1, "1"},
      {12, "12"},
      {1234, "1234"},
      {20070819, "20070819"},
      {2147483647, "2147483647"},
      {2147483648.0L, "2147483648"},
      {-5, "-5"},
      {-2147483648.0L, "-2147483648"},
      {-0.0L, "0"},  // negative zero is not negative
      {999999999999999.0L, "999999999999999"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(FormatPlain(c.value), c.expected) << "value " << c.expected;
  }
}

TEST(FormatPlainTest, AgreesWithIntegerConversionAcrossDigitCounts) {
  std::vector<long long> values = {std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()};
  for (long long power = 1; power <= 100000000000000LL; power *= 10) {
    for (long long v : {power - 1, power, power + 1, 7 * power + 3}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (long long v : values) {
    EXPECT_EQ(FormatPlain(static_cast<long double>(v)), std::to_string(v));
  }
}

TEST(AppendPlainTest, GivesFormatPlainsBytesAfterWhatIsThere) {
  std::vector<int64_t> values = {0,
                                 std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max(),
                                 int64_t{std::numeric_limits<int32_t>::max()} + 1,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  // Up to 10^18, across the change to the exponent form at 16 digits.
  for (int64_t power = 1;; power *= 10) {
    for (int64_t v : {power - 1, power, power + 1, power / 10 * 7 + 3}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (power == 1000000000000000000) break;
  }
  for (int64_t v : values) {
    std::string text = "n=";
    AppendPlain(&text, v);
    EXPECT_EQ(text, "n=" + FormatPlain(static_cast<long double>(v))) << v;
  }
}

TEST(FormatPlainTest, SixteenDigitsAndMoreUseExponentForm) {
  const RenderCase cases[] = {
      {1e15L, "1E+15"},
      {-1e15L, "-1E+15"},
      {1234567890123456.0L, "1.23456789012346E+15"},
      // 15-digit rounding that carries into a new leading digit.
      {9999999999999999.0L, "1E+16"},
      // 2^64 - 1 still fits a 64-bit integer, 2^64 does not; both have the
      // same 18-digit form and so the same text.
      {kTwoTo64 - 1, "1.84467440737096E+19"},
      {kTwoTo64, "1.84467440737096E+19"},
      {std::numeric_limits<long double>::max(), "1.18973149535723E+4932"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(FormatPlain(c.value), c.expected) << "expected " << c.expected;
  }
}

TEST(FormatPlainTest, FractionsRoundHalfToEven) {
  EXPECT_EQ(FormatPlain(2.5L), "2");
  EXPECT_EQ(FormatPlain(3.5L), "4");
  EXPECT_EQ(FormatPlain(2.500000000000001L), "3");
}

TEST(FormatPlainTest, NonFiniteValuesRenderAsZero) {
  EXPECT_EQ(FormatPlain(std::numeric_limits<long double>::infinity()), "0");
  EXPECT_EQ(FormatPlain(-std::numeric_limits<long double>::infinity()), "0");
  EXPECT_EQ(FormatPlain(std::numeric_limits<long double>::quiet_NaN()), "0");
  EXPECT_EQ(FormatMask(std::numeric_limits<long double>::quiet_NaN(), "0.0"), "0.0");
}

TEST(FormatMaskTest, GroupsByThousands) {
  const RenderCase cases[] = {
      {0, "0"},
      {1, "1"},
      {999, "999"},
      {1000, "1,000"},
      {1234, "1,234"},
      {12345, "12,345"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {2147483647, "2,147,483,647"},
      {2147483648.0L, "2,147,483,648"},
      {-1234, "-1,234"},
      {-0.0L, "0"},
      {1e18L, "1,000,000,000,000,000,000"},
      // 2^63 = 9223372036854775808 has 19 digits; only 18 are kept.
      {kTwoTo63, "9,223,372,036,854,775,810"},
      // Exact ties at the 19th digit go to an even 18th digit.
      {10000000000000000050.0L, "10,000,000,000,000,000,000"},
      {10000000000000000150.0L, "10,000,000,000,000,000,200"},
      // Fractions round to a whole number, ties to even.
      {0.5L, "0"},
      {0.51L, "1"},
      {1234.5L, "1,234"},
      {1235.5L, "1,236"},
      {999.5L, "1,000"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(FormatMask(c.value, "#,"), c.expected) << "expected " << c.expected;
  }
}

TEST(FormatMaskTest, OtherMasksGiveTheUngroupedWholeNumber) {
  EXPECT_EQ(FormatMask(1234567, "#"), "1234567");
  EXPECT_EQ(FormatMask(-2.5L, ""), "-2");
}

TEST(FormatMaskTest, OneDecimalRoundsHalfToEvenOnEighteenDigits) {
  const RenderCase cases[] = {
      {0, "0.0"},
      {0.04L, "0.0"},
      {-0.04L, "-0.0"},
      {0.3L, "0.3"},
      {-0.3L, "-0.3"},
      {-0.49L, "-0.5"},
      {0.5L, "0.5"},
      {0.05L, "0.0"},  // tie, 0 is even
      {0.15L, "0.2"},  // tie, 1 is odd
      {0.25L, "0.2"},
      {0.75L, "0.8"},
      {1.05L, "1.0"},
      {0.95L, "1.0"},
      {0.96L, "1.0"},
      {-0.96L, "-1.0"},
      {9.96L, "10.0"},
      {12.5L, "12.5"},
      {999.95L, "1000.0"},
      {1234, "1234.0"},
      {1234.56L, "1234.6"},
      {86399.999L, "86400.0"},
      // Just below 5296.15, but its 18-digit form is the tie 5296.15000...
      {5296.15L, "5296.2"},
      // 18-digit form 296.149999999999999: not a tie.
      {296.149999999999998579L, "296.1"},
      // The 18th digit alone decides between tie, below and above.
      {0.149999999999999999L, "0.1"},
      {0.250000000000000001L, "0.3"},
      // Fraction digits behind leading zeros (P < 0).
      {0.0999L, "0.1"},
      {0.0449L, "0.0"},
      {1e-30L, "0.0"},
      {-1e-30L, "-0.0"},
      {std::numeric_limits<long double>::denorm_min(), "0.0"},
      {-0.0L, "0.0"},  // negative zero is not negative
      // A day's worth of seconds, negative when a run crosses midnight.
      {-86399.95L, "-86400.0"},
      {-86399.94L, "-86399.9"},
      // Integer digits past the 18th are zeros.
      {1e20L, "100000000000000000000.0"},
      {123456789012345678901.0L, "123456789012345679000.0"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(FormatMask(c.value, "0.0"), c.expected) << "expected " << c.expected;
  }
}

#if defined(__GLIBC__)
// glibc's printf rounds long double correctly, so on Linux it can check the
// 18 digits that "#," shows for values from about 1e17 up: whole numbers that
// fit 64 bits, larger ones (built by doubling) and ones with a binary
// fraction (built with powers of five).
TEST(FormatMaskTest, EighteenDigitsMatchCorrectRounding) {
  std::mt19937_64 random(20070819);
  for (int round = 0; round < 4000; ++round) {
    const uint64_t significand = random() | (uint64_t{1} << 63);
    const int exponent = static_cast<int>(random() % 400) - 6;
    const long double value = std::ldexp(static_cast<long double>(significand), exponent);

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17Le", value);
    std::string expected(1, buffer[0]);
    expected.append(buffer + 2, 17);
    const int point = std::atoi(buffer + 20) + 1;
    expected.resize(static_cast<size_t>(point), '0');

    std::string shown = FormatMask(value, "#,");
    shown.erase(std::remove(shown.begin(), shown.end(), ','), shown.end());
    ASSERT_EQ(shown, expected) << "printf gave " << buffer;
  }
}
#endif

TEST(TrimLeadingTest, RemovesEveryLeadingRepetition) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* expected;
  };
  const Case cases[] = {
      {"-0.3", "-", "0.3"}, {"12.5", "-", "12.5"},  {"-0.0", "-", "0.0"}, {"--5", "-", "5"},
      {"1-2", "-", "1-2"},  {"-", "-", ""},         {"", "-", ""},        {"--5", "", "--5"},
      {"abab", "ab", ""},   {"ab-ab", "ab", "-ab"}, {"aba", "ab", "a"},   {"abc", "abcd", "abc"},
      {"a--", "-", "a--"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeading(c.text, c.prefix), c.expected)
        << "text \"" << c.text << "\" prefix \"" << c.prefix << "\"";
  }
}

}  // namespace

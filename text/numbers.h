// Renderings of counts and of the run time. Pure functions; the decimal point
// is always "." and the group separator always ",", whatever the locale. Both
// renderers work from the magnitude rounded to 18 significant digits, ties to
// even, with the sign held apart; zero, also negative zero, is not negative.
#pragma once

#include <cstdint>
#include <string>

// Bare decimal digits of a whole number, "-" in front when negative. 16 or
// more digits give an exponent form with 15 significant digits (1E+15).
std::string FormatPlain(long double value);

// FormatPlain of a whole number, appended to *text; the same bytes for every
// 64-bit value, without the general decimal form for the counts of a walk.
void AppendPlain(std::string* text, int64_t value);

// The value shaped by a picture mask: "#," groups a whole number by
// thousands, "0.0" gives one decimal rounded half to even on the value's
// 18-significant-digit decimal form (a negative value keeps its "-", so
// -0.04 gives -0.0). Any other mask gives the whole number ungrouped.
std::string FormatMask(long double value, const std::string& mask);

// The text with every leading repetition of prefix removed.
std::string TrimLeading(const std::string& text, const std::string& prefix);

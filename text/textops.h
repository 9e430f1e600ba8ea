// Byte-string operations with the edge behaviour the core relies on.
// Positions are 1-based; 0 means "not found". Starts below 1 count as 1, and
// counts of 0 or less give the empty text; no int input can overflow.
#pragma once

#include <string>

// Start of the rightmost occurrence of pattern; 0 when there is none or the
// pattern is empty.
int FindLast(const std::string& text, const std::string& pattern);

// Up to count characters from position start; empty past the end. A count
// larger than what is left takes the rest.
std::string Substring(const std::string& text, int start, int count);

// Leading and trailing blanks (character 32 only) removed.
std::string TrimBlanks(const std::string& text);

// Every repetition of pattern removed from the right end only; an empty
// pattern leaves the text as it is.
std::string StripTrailing(const std::string& text, const std::string& pattern);

// Every occurrence of from replaced by to, left to right, without overlap;
// the replacement is not searched again. An empty from changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// Reads stored values, one per line as hex digits ("-" for the empty value),
// and prints for each what the reader and rewriter make of it:
// "- " when it is not recognised, else the word and the rewritten value in
// hex, and "1" or "0" for changed. Lets a script hold them against another
// parser.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/dosattrib.h"

namespace {

bool FromHex(const std::string& line, std::string* bytes) {
  bytes->clear();
  if (line == "-") return true;
  if (line.size() % 2 != 0) return false;
  for (size_t i = 0; i < line.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(line.c_str() + i, "%2x", &value) != 1) return false;
    *bytes += static_cast<char>(value);
  }
  return true;
}

std::string ToHex(const std::string& bytes) {
  std::string out;
  char cell[3];
  for (char c : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(c));
    out += cell;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main() {
  std::string line;
  std::string value;
  while (std::getline(std::cin, line)) {
    if (!FromHex(line, &value)) {
      std::cout << "bad input\n";
      return 2;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(value.data());
    uint32_t word = 0;
    std::string cleared;
    bool changed = false;
    const bool read = ReadDosAttrib(data, value.size(), &word);
    const bool clear = ClearDosAttrib(data, value.size(), &cleared, &changed);
    if (read != clear) {
      std::cout << "reader and rewriter disagree\n";
      return 2;
    }
    if (!read) {
      std::cout << "-\n";
      continue;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(word));
    std::cout << hex << ' ' << ToHex(cleared) << ' ' << (changed ? 1 : 0) << '\n';
  }
  return 0;
}

// The time of day as every clock of the platforms spells it.
#pragma once

#include <cstddef>
#include <string>

// Appends "HH:MM:SS" of a time of day, two digits each.
inline void AppendTimeOfDay(std::string* text, unsigned hour, unsigned minute, unsigned second) {
  const unsigned parts[] = {hour, minute, second};
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) *text += ':';
    *text += static_cast<char>('0' + parts[i] / 10 % 10);
    *text += static_cast<char>('0' + parts[i] % 10);
  }
}

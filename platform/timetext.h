// The time of day as every clock of the platforms spells it.
#pragma once

#include <string>

// "HH:MM:SS" of a time of day, two digits each.
inline std::string TimeOfDay(unsigned hour, unsigned minute, unsigned second) {
  std::string text;
  for (const unsigned value : {hour, minute, second}) {
    if (!text.empty()) text += ':';
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
  }
  return text;
}

// What the program prints, as the tests expect it byte for byte, and the
// path rule the tests judge walks by: one copy for every test file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline const std::string kBanner = "FLAGWIPE version 20070819";
inline const std::string kMustProvide =
    "Error: you must provide a starting directory. Use /? for help.";
// The nine lines after the banner.
inline const std::vector<std::string> kHelp = {
    "This tool scans a directory and all subdirectories to make sure all file",
    "and directory attributes are removed.",
    "",
    "Syntax: FLAGWIPE <path> [/S]",
    "",
    "The special case path of a single period (.) can be used to point",
    "to the current default directory.",
    "",
    "The /S parameter includes all subdirectories in the scan.",
};

// The tail of a directory line: " 1 file " (the blank keeps the column) or
// " N files".
inline std::string FilesTail(int64_t files) {
  std::string tail = " ";
  tail += std::to_string(files);
  tail += files == 1 ? " file " : " files";
  return tail;
}

// A directory line: shown (the path as the line holds it, shortened
// already where it is too long) padded to 79 characters with the tail.
inline std::string DirLine(const std::string& shown, const std::string& tail) {
  std::string padded = shown;
  padded.resize(77 - tail.size(), ' ');
  return "+ " + padded + tail;
}

// Whether path lies strictly below dir.
inline bool Under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '\\';
}

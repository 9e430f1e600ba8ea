/*
 * Turns the argument text into a path and a recurse flag, then walks that directory and prints the
 * totals. The version and help requests end the run before any path is examined. One ScanState
 * carries the results from the walk to the summary.
 */
#include "frontend/run.h"

#include <cstdint>

#include "frontend/summary.h"
#include "platform/platform.h"
#include "scanner/scanstate.h"
#include "scanner/walk.h"
#include "text/numbers.h"
#include "text/textops.h"

namespace {

constexpr const char* kHelp[] = {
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

}  // namespace

bool IsDirectory(const std::string& path) {
  const std::string trimmed = StripTrailing(path, "\\");
  // Run swaps a bare "." for the current directory beforehand, so from there this catches forms
  // like ".\".
  if (trimmed == ".") return true;
  uint32_t attributes = 0;
  const bool read = (!path.empty() && path.back() == ':') ? ReadAttributes(path + "\\", &attributes)
                                                          : ReadAttributes(trimmed, &attributes);
  return read && (attributes & kAttributeDirectory) != 0;
}

int Run() {
  WriteLine("FLAGWIPE version " + FormatPlain(Version));
  if (AsksForVersion()) return 0;
  std::string path = ArgumentText();

  // Any "?" asks for help, before anything else looks at the text.
  if (path.find('?') != std::string::npos) {
    for (const char* line : kHelp) WriteLine(line);
    return 0;
  }

  bool recurse = false;
  // Positions count from 1: in "C:\A /s" the match is at 6, so the first five characters stay and
  // the trim leaves "C:\A".
  const int at = FindLast(UpperCase(path), "/S");
  if (at > 0) {
    const int length = static_cast<int>(path.size());
    path = TrimBlanks(Substring(path, 1, at - 1) + Substring(path, at + 2, length));
    recurse = true;
  }
  // Must follow the switch search, which needs the forward slash.
  path = ReplaceAll(path, "/", "\\");
  if (path == ".") path = CurrentDirectory();

  if (IsDirectory(path)) {
    ScanState state;
    Walk(path, recurse, &state);
    PrintSummary(state);
    return 0;
  }
  if (!path.empty()) {
    WriteLine("Error: path (" + path + ") not found.");
    return 1;
  }
  // Also reached by "/S" alone, which leaves an empty path.
  WriteLine("Error: you must provide a starting directory. Use /? for help.");
  return 0;
}

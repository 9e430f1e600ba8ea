// The breadth-first walk over the start directory and, with recursion,
// every directory below it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "scanner/scanstate.h"

constexpr int LineWidth = 77;

// Starts *state afresh, prints "Scanning...", lists every directory in the
// order found, resets the entries' attributes and prints one line per
// listed directory. Cannot fail as a whole.
void Walk(const std::string& start, bool recurse, ScanState* state);

// The same walk on a state whose counters are set already (an empty list
// begun at CurDir and LastDir, see StartDirsAt): the start is placed at
// LastDir, and the directories counted before it count against the limit
// of INT32_MAX.
void WalkCounted(const std::string& start, bool recurse, ScanState* state);

// The entry that the listing gave last, of the directory being listed, with
// DirPrefix set and ItemPath starting with it: "." and ".." are passed over;
// a directory is queued when the walk recurses, WalkEnters holds and the
// count of directories has room, a file counted; either gets its
// attributes reset, and a file then refreshes the title.
void HandleEntry(const FindEntry& entry, Listing* listing, ScanState* state);

// The line printed for a listed directory: "+ ", the path padded or
// shortened to fit, and the file count; always 2 + LineWidth characters.
std::string DirectoryLine(const std::string& path, int32_t files, std::string* tail);

// The same line, built into *line, whose storage is kept for the next one.
void BuildDirectoryLine(const std::string& path, int32_t files, std::string* tail,
                        std::string* line);

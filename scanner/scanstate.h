// The one record the walk, the attribute reset, the progress title and the
// run summary work on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// Directory paths indexed from 0 as they were found. Only the entries from
// the one being listed onwards hold text; the ones before it have been
// emptied, and their storage is gone, so memory follows the directories
// still waiting rather than every directory ever found.
struct DirList {
  std::deque<std::string> Waiting;  // entries FirstIndex, FirstIndex+1, ...
  int32_t FirstIndex = 0;
  int64_t HighestIndex = 10;  // room for indices 0 to 10 at the start
};

struct ScanState {
  DirList Dirs;
  int32_t LastDir = 0;
  int32_t CurDir = 0;
  bool Recurse = false;
  int32_t FilesHere = 0;
  int32_t TotalFiles = 0;
  int32_t Changed = 0;
  int32_t Errors = 0;
  int32_t StartSeconds = 0;
  std::string LastTick;
  std::string TitleStatus;
  std::string DirPrefix;
  std::string ItemPath;
};

// Places path at index LastDir, growing the index room by 100 beyond it when
// LastDir lies past the highest index. False when the path cannot be kept.
bool PlaceDir(ScanState* state, const std::string& path);

// The text of entry index; the empty text for an emptied or unused index.
const std::string& DirEntry(const ScanState& state, int32_t index);

// Empties entry index and releases its text.
void EmptyDir(ScanState* state, int32_t index);

// Adds 1 to a count, stopping at the largest 32-bit value instead of
// wrapping.
void Increment(int32_t* count);

// The one record the walk, the attribute reset, the progress title and the
// run summary work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Directory paths indexed from 0 as they were found. Only the entries from
// the one being listed onwards are held; the ones before it have been
// emptied, and their storage is gone, so memory follows the directories
// still waiting rather than every directory ever found.
//
// A waiting path costs its own bytes and one or two more: the paths below
// the start are kept without the start's text (held once, in Base) and
// packed one after another into chunks, each chunk freed as soon as the
// walk has moved past every path in it.
struct DirList {
  // Each held entry, in index order: a length header (a varint of
  // length << 3 | kind << 1 | emptied) and then its bytes. The kinds are the
  // text as it is, the text after Base and "\", and Base itself.
  std::deque<std::string> Chunks;
  size_t ReadAt = 0;  // where entry FirstIndex begins in the front chunk
  std::string Base;   // the text of entry 0, which the later ones extend
  int64_t Count = 0;  // entries held: FirstIndex to FirstIndex + Count - 1
  int32_t FirstIndex = 0;
  int64_t HighestIndex = 10;  // room for indices 0 to 10 at the start
  // The full text of the last entry asked for, rebuilt in place.
  mutable std::string Shown;
  mutable int64_t ShownIndex = -1;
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
  std::string Line;  // the directory line being built, kept for its storage
};

// Places path at index LastDir, growing the index room by 100 beyond it when
// LastDir lies past the highest index. Indices are placed in rising order;
// false when the path cannot be kept (an index already placed or emptied).
bool PlaceDir(ScanState* state, const std::string& path);

// The text of entry index; the empty text for an emptied or unused index.
// The reference stays valid until the next call for another index.
const std::string& DirEntry(const ScanState& state, int32_t index);

// Empties entry index and releases its text.
void EmptyDir(ScanState* state, int32_t index);

// Bytes of storage the list holds for waiting paths (chunks and Base).
size_t DirListBytes(const DirList& dirs);

// Adds 1 to a count, stopping at the largest 32-bit value instead of
// wrapping.
inline void Increment(int32_t* count) {
  if (*count < INT32_MAX) ++*count;
}

// The one record the walk, the attribute reset, the progress title and the
// run summary work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

// A directory that directories still waiting were found in, kept only as
// long as one of them, or a node below it, names it as parent.
// Where a text rebuilt in place came from: the entry (Index) it is the text
// of, the parent node whose text are its first ParentSize bytes (-1: none),
// the node made of that entry (Self, -1: none yet) and the size it was
// built to. A parent or self named here is always a live node.
struct DirText {
  int64_t Index = -1;
  int32_t Parent = -1;
  size_t ParentSize = 0;
  int32_t Self = -1;
  size_t Size = 0;
};

struct DirNode {
  int32_t Parent = -1;  // -1: Name is the whole text
  uint32_t Refs = 0;    // waiting entries and nodes naming it as parent
  DirKey Key;           // the key the directory's entry held
  std::string Name;
};

// The list's invariants, which only scanstate.cpp may touch:
// - entries are placed at rising indices and emptied front to back; the
//   held entries run from FirstIndex for Count indices, and the emptied
//   front is dropped at once, its chunk freed with its last entry;
// - a node's Refs counts the held entries and the nodes naming it as
//   parent; at 0 it is freed, then its parent is released in turn;
// - a cache (Cached, DirPrefix) names only live nodes: a node freed is
//   forgotten by both, so that its reuse cannot splice in another text;
// - DirPrefix is written by SetDirPrefix alone while a walk runs.
//
// Directory paths indexed from 0 as they were found. Only the entries from
// the one being listed onwards are held; the ones before it have been
// emptied, and their storage is gone.
//
// A waiting directory is held as its parent and its own name, not as its
// path: what waits costs its names, however deep it lies. Entries are packed
// one after another into chunks, each chunk freed as soon as the walk has
// moved past every entry in it; a parent is freed once nothing below it
// waits. The full text is rebuilt only for the entry asked for. Beside its
// name each entry holds the key its parent's listing gave it.
struct DirList {
  // Each held entry, in index order: a varint header (length << 2 |
  // new parent << 1 | emptied), with a new parent the varint of parent + 1,
  // the varints of its key's Id and Volume, then the name's bytes. Entries
  // found in the same directory follow each other, so only the first of
  // them names the parent.
  std::deque<std::string> Chunks;
  size_t ReadAt = 0;         // where entry FirstIndex begins in the front chunk
  int32_t FrontParent = -1;  // the parent in effect before entry FirstIndex
  int32_t BackParent = -1;   // the parent of the last entry appended
  int64_t Count = 0;         // entries held: FirstIndex to FirstIndex + Count - 1
  int32_t FirstIndex = 0;
  std::vector<DirNode> Nodes;
  std::vector<int32_t> FreeNodes;
  // The node made of entry NodeIndex, the one whose children are placed.
  int64_t NodeIndex = -1;
  int32_t Node = -1;
  // A cache of the full text of the last entry asked for, rebuilt in place.
  mutable std::string Cached;
  mutable DirText CachedFrom;
  // What ScanState::DirPrefix was built from (SetDirPrefix).
  DirText PrefixFrom;
  mutable std::vector<int32_t> Chain;  // nodes on the way up, for a rebuild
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

// Places path, whole, at index LastDir; the indices skipped before it hold
// the empty text. Indices are placed in rising order; false when the path
// cannot be kept (an index already placed or emptied).
bool PlaceDir(ScanState* state, const std::string& path);

// Places at index LastDir, as PlaceDir does, the directory found under name
// in the one at index CurDir, with the key its listing gave: its text is
// CurDir's text, "\" and name. False also when CurDir's entry is not held.
bool PlaceChild(ScanState* state, const std::string& name, const DirKey& key);

// The text of entry index; the empty text for an emptied or unused index.
// The reference stays valid until the next call for another index.
const std::string& DirEntry(const ScanState& state, int32_t index);

// Sets DirPrefix to the text of entry CurDir and "\", the empty text for
// an emptied or unused index. DirPrefix is rebuilt in place from what the
// last call left there, so that the next directory of a chain, or a sibling,
// costs its name rather than its depth: it must be written by nothing else.
// Gives how many of DirPrefix's leading bytes were kept as they were.
size_t SetDirPrefix(ScanState* state);

// The keys of entry index, its parent's and its grandparent's, each zero
// for an entry placed whole (PlaceDir) and above it. False for an emptied
// or unused index, and for one placed whole: it has no key to check.
bool DirQueued(const ScanState& state, int32_t index, QueuedDir* queued);

// Makes an empty list start at index, with CurDir and LastDir there: a walk
// begun so has counted index directories already.
void StartDirsAt(ScanState* state, int32_t index);

// Empties entry index and releases its text, and its parent once nothing
// else refers to it.
void EmptyDir(ScanState* state, int32_t index);

// Bytes of storage the list holds for waiting directories and their parents.
size_t DirListBytes(const DirList& dirs);

// What the list holds: entries from FirstIndex to FirstIndex + Count - 1
// (emptied ones among them, and the gaps' empty texts), and the parents
// still named by something waiting below them.
struct DirListHeld {
  int32_t FirstIndex = 0;
  int64_t Count = 0;
  size_t Chunks = 0;
  size_t Parents = 0;
};
DirListHeld DirListHolds(const DirList& dirs);

// Adds 1 to a count, stopping at the largest 32-bit value instead of
// wrapping.
inline void SaturatingIncrement(int32_t* count) {
  if (*count < INT32_MAX) ++*count;
}

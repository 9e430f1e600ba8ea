#include "scanner/scanstate.h"

#include <limits>

bool PlaceDir(ScanState* state, const std::string& path) {
  DirList& dirs = state->Dirs;
  if (state->LastDir > dirs.HighestIndex) dirs.HighestIndex = state->LastDir + int64_t{100};
  // Indices are placed in order, so the new one always lands at the back;
  // anything between holds the empty text.
  const int64_t offset = int64_t{state->LastDir} - dirs.FirstIndex;
  if (offset < 0) return false;
  while (static_cast<int64_t>(dirs.Waiting.size()) < offset) dirs.Waiting.emplace_back();
  if (static_cast<int64_t>(dirs.Waiting.size()) == offset) {
    dirs.Waiting.push_back(path);
  } else {
    dirs.Waiting[static_cast<size_t>(offset)] = path;
  }
  return true;
}

const std::string& DirEntry(const ScanState& state, int32_t index) {
  static const std::string kEmpty;
  const DirList& dirs = state.Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= static_cast<int64_t>(dirs.Waiting.size())) return kEmpty;
  return dirs.Waiting[static_cast<size_t>(offset)];
}

void EmptyDir(ScanState* state, int32_t index) {
  DirList& dirs = state->Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= static_cast<int64_t>(dirs.Waiting.size())) return;
  dirs.Waiting[static_cast<size_t>(offset)] = std::string();
  // Entries are emptied front to back; drop the emptied front for good.
  while (!dirs.Waiting.empty() && dirs.Waiting.front().empty() &&
         dirs.FirstIndex < std::numeric_limits<int32_t>::max()) {
    dirs.Waiting.pop_front();
    ++dirs.FirstIndex;
  }
}

void Increment(int32_t* count) {
  if (*count < std::numeric_limits<int32_t>::max()) ++*count;
}

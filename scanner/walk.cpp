#include "scanner/walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/platform.h"
#include "scanner/abbreviate.h"
#include "scanner/clear.h"
#include "scanner/title.h"
#include "text/numbers.h"
#include "text/textops.h"

namespace {

// ItemPath starts with DirPrefix all through a listing (the walk sets it so
// before the first entry), so only the name after it is rewritten.
void SetItemPath(const std::string& name, ScanState* state) {
  state->ItemPath.resize(state->DirPrefix.size());
  state->ItemPath.append(name);
}

}  // namespace

void HandleEntry(const FindEntry& entry, Listing* listing, ScanState* state) {
  if (entry.Attributes & kAttributeDirectory) {
    if (IsDotName(entry.Name.data(), entry.Name.size())) return;
    SetItemPath(entry.Name, state);
    // A link or junction is reset like any entry but never entered: it can
    // lead out of the tree the user named, or back into it for ever.
    if (state->Recurse && WalkEnters(entry) &&
        state->LastDir < std::numeric_limits<int32_t>::max()) {
      ++state->LastDir;
      // Held as its name below the directory being listed; its text,
      // rebuilt when its turn comes, is ItemPath's.
      PlaceChild(state, entry.Name, entry.Key);
    }
    ClearAttributes(entry.Attributes, listing, state);
    return;
  }
  SaturatingIncrement(&state->FilesHere);
  SetItemPath(entry.Name, state);
  SaturatingIncrement(&state->TotalFiles);
  ClearAttributes(entry.Attributes, listing, state);
  UpdateTitle(state);
}

void BuildDirectoryLine(const std::string& path, int32_t files, std::string* tail,
                        std::string* line) {
  tail->assign(1, ' ');
  AppendPlain(tail, files);
  tail->append(files == 1 ? " file " : " files");
  const int width = LineWidth - static_cast<int>(tail->size());
  line->assign("+ ");
  AppendAbbreviated(line, path, width);
  // Padding with blanks or cutting gives exactly width characters, whatever
  // length the shortened path came out with.
  line->resize(2 + static_cast<size_t>(width < 0 ? 0 : width), ' ');
  line->append(*tail);
}

std::string DirectoryLine(const std::string& path, int32_t files, std::string* tail) {
  std::string line;
  BuildDirectoryLine(path, files, tail, &line);
  return line;
}

void Walk(const std::string& start, bool recurse, ScanState* state) {
  *state = ScanState();
  WalkCounted(start, recurse, state);
}

void WalkCounted(const std::string& start, bool recurse, ScanState* state) {
  state->Recurse = recurse;
  // nearbyint rounds in the default mode: to nearest, a half to even.
  state->StartSeconds = static_cast<int32_t>(std::nearbyint(SecondsSinceMidnight()));
  const int32_t first = state->CurDir;
  PlaceDir(state, StripTrailing(start, "\\"));
  // The platform opens the start first, by its name, and everything else
  // beneath it by the key its parent's listing gave.
  BeginWalk(DirEntry(*state, first), recurse);
  WriteLine("Scanning...");
  UpdateTitle(state);

  FindEntry entry;
  // The pattern and ItemPath start with DirPrefix, or with the one before
  // it: each is rebuilt from the bytes SetDirPrefix kept, so that a
  // directory costs its name, however deep it lies.
  std::string pattern;
  std::string tail;
  QueuedDir queued;
  while (state->CurDir <= state->LastDir) {
    state->FilesHere = 0;
    const bool isStart = state->CurDir == first;
    // An index that holds no directory (none could be placed there) has
    // nothing to list.
    if (isStart || DirQueued(*state, state->CurDir, &queued)) {
      const size_t kept = SetDirPrefix(state);
      const std::string& prefix = state->DirPrefix;
      pattern.resize(std::min(kept, pattern.size()));
      pattern.append(prefix, pattern.size()).append("*.*");
      state->ItemPath.resize(std::min(kept, state->ItemPath.size()));
      state->ItemPath.append(prefix, state->ItemPath.size());
      // A listing can take long (a slow share, a huge directory).
      WritePending(OutputMoment::BeforeListing);
      Listing* listing = OpenListing(pattern, isStart ? nullptr : &queued, &entry);
      if (listing != nullptr) {
        do {
          HandleEntry(entry, listing, state);
        } while (NextEntry(listing, &entry));
        CloseListing(listing);
        // The tail is kept apart from ItemPath, which holds on to the
        // directory's text for the next one.
        BuildDirectoryLine(DirEntry(*state, state->CurDir), state->FilesHere, &tail, &state->Line);
        WriteLine(state->Line);
      }
    }
    EmptyDir(state, state->CurDir);
    if (state->CurDir == std::numeric_limits<int32_t>::max()) break;
    ++state->CurDir;
  }
  EndWalk();
}

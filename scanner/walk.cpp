#include "scanner/walk.h"

#include <cmath>
#include <limits>

#include "platform/platform.h"
#include "scanner/abbreviate.h"
#include "scanner/clear.h"
#include "scanner/title.h"
#include "text/numbers.h"
#include "text/textops.h"

namespace {

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

void HandleEntry(const FindEntry& entry, ScanState* state) {
  if (entry.Attributes & kAttributeDirectory) {
    if (IsDotEntry(entry.Name)) return;
    state->ItemPath.assign(state->DirPrefix).append(entry.Name);
    // A link or junction is reset like any entry but never entered: it can
    // lead out of the tree the user named, or back into it for ever.
    if (state->Recurse && !(entry.Attributes & kAttributeReparsePoint) &&
        state->LastDir < std::numeric_limits<int32_t>::max()) {
      ++state->LastDir;
      PlaceDir(state, state->ItemPath);
    }
    ClearAttributes(entry.Attributes, state);
    return;
  }
  Increment(&state->FilesHere);
  state->ItemPath.assign(state->DirPrefix).append(entry.Name);
  Increment(&state->TotalFiles);
  ClearAttributes(entry.Attributes, state);
  UpdateTitle(state);
}

}  // namespace

std::string DirectoryLine(const std::string& path, int32_t files, std::string* tail) {
  *tail = " " + FormatPlain(files) + " file" + (files == 1 ? " " : "s");
  const int width = LineWidth - static_cast<int>(tail->size());
  // Padding with blanks and then cutting gives exactly width characters,
  // whatever length the shortened path came out with.
  std::string shown = AbbreviatePath(path, width) + Blanks(LineWidth);
  shown.resize(static_cast<size_t>(width));
  return "+ " + shown + *tail;
}

void Walk(const std::string& start, bool recurse, ScanState* state) {
  *state = ScanState();
  state->Recurse = recurse;
  // nearbyint rounds in the default mode: to nearest, a half to even.
  state->StartSeconds = static_cast<int32_t>(std::nearbyint(SecondsSinceMidnight()));
  PlaceDir(state, StripTrailing(start, "\\"));
  WriteLine("Scanning...");
  UpdateTitle(state);

  FindEntry entry;
  while (state->CurDir <= state->LastDir) {
    state->FilesHere = 0;
    state->DirPrefix.assign(DirEntry(*state, state->CurDir)).append("\\");
    Listing* listing = OpenListing(state->DirPrefix + "*.*", &entry);
    if (listing != nullptr) {
      do {
        HandleEntry(entry, state);
      } while (NextEntry(listing, &entry));
      CloseListing(listing);
      WriteLine(DirectoryLine(DirEntry(*state, state->CurDir), state->FilesHere,
                              &state->ItemPath));
    }
    EmptyDir(state, state->CurDir);
    if (state->CurDir == std::numeric_limits<int32_t>::max()) break;
    ++state->CurDir;
  }
}

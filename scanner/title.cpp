/*
 * Builds the status first, because its length decides how much of the path fits, and keeps the
 * clock text's last character in LastTick, so that calls within one second return early.
 */
#include "scanner/title.h"

#include "platform/platform.h"
#include "scanner/abbreviate.h"
#include "text/numbers.h"

void UpdateTitle(ScanState* state) {
  const std::string now = TimeOfDayText();
  if (!now.empty() && state->LastTick.size() == 1 && now.back() == state->LastTick[0]) return;
  // The run's first title sees no second move on.
  if (!state->LastTick.empty()) WritePending(OutputMoment::NewSecond);

  const int64_t dirs = int64_t{state->LastDir} + 1;
  std::string& status = state->TitleStatus;
  status = " (Found ";
  AppendPlain(&status, dirs);
  status += " dir";
  if (dirs != 1) status += "s";
  status += ", ";
  AppendPlain(&status, state->TotalFiles);
  status += " file";
  if (state->TotalFiles != 1) status += "s";
  if (state->Changed > 0) {
    status += ", Changed ";
    AppendPlain(&status, state->Changed);
  }
  status += ")";

  // The 9 characters of "FLAGWIPE " are not counted: a 23-character status leaves the path 60 - 23
  // = 37.
  const int width = TitleWidth - static_cast<int>(status.size());
  std::string title = "FLAGWIPE ";
  AppendAbbreviated(&title, DirEntry(*state, state->CurDir), width);
  title += status;
  SetTitle(title);

  // An empty clock text empties LastTick, so the next call refreshes without WritePending.
  const std::string after = TimeOfDayText();
  state->LastTick = after.empty() ? std::string() : after.substr(after.size() - 1);
}

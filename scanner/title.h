// The progress shown in the console title.
#pragma once

#include "scanner/scanstate.h"

constexpr int TitleWidth = 60;

// Rebuilds and sets the title, and tells the output of the new second, when
// the units digit of the clock's seconds has changed since the last
// refresh; otherwise costs one clock reading and one comparison.
void UpdateTitle(ScanState* state);

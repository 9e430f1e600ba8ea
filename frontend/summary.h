// The closing lines of a run.
#pragma once

#include "scanner/scanstate.h"

// Prints the found, removed and error counts and the run time of the walk
// that left state behind.
void PrintSummary(const ScanState& state);

// The run time shown, in seconds, for a walk that began at start seconds
// after midnight and ended at now. A walk that crossed midnight is counted
// across it instead of going negative.
long double ElapsedSeconds(int32_t start, long double now);

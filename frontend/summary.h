// The closing lines of a run.
#pragma once

#include "scanner/scanstate.h"

// Prints the found, removed and error counts and the run time of the walk
// that left state behind.
void PrintSummary(const ScanState& state);

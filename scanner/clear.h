// The attribute reset of one listed entry.
#pragma once

#include <cstdint>

#include "scanner/scanstate.h"

// When the attribute word carries read-only, hidden, system or archive,
// sets the attributes of state->ItemPath to none: a success counts in
// Changed, a failure in Errors and prints its line. Otherwise does nothing.
void ClearAttributes(uint32_t attributes, ScanState* state);

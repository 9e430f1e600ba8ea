// The attribute reset of one listed entry.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "scanner/scanstate.h"

// When the attribute word carries read-only, hidden, system or archive,
// resets the entry that the listing gave last, whose path is
// state->ItemPath: a success counts in Changed, a failure in Errors and
// prints its line naming ItemPath. Otherwise does nothing.
void ClearAttributes(uint32_t attributes, Listing* listing, ScanState* state);

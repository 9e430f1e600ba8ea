/*
 * Books each attempted reset in exactly one saturating count and returns nothing, so a failure
 * stops no caller.
 */
#include "scanner/clear.h"

void ClearAttributes(uint32_t attributes, Listing* listing, ScanState* state) {
  if ((attributes & kAttributesCleared) == 0) return;
  if (ResetAttributes(listing)) {
    SaturatingIncrement(&state->Changed);
    return;
  }
  SaturatingIncrement(&state->Errors);
  WriteLine("Error: failed to change \"" + state->ItemPath + "\"");
}

#include "scanner/clear.h"

#include "platform/platform.h"

void ClearAttributes(uint32_t attributes, ScanState* state) {
  if ((attributes & kAttributesCleared) == 0) return;
  if (ResetAttributes(state->ItemPath)) {
    Increment(&state->Changed);
    return;
  }
  Increment(&state->Errors);
  WriteLine("Error: failed to change \"" + state->ItemPath + "\"");
}

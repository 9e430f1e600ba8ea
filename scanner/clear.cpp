#include "scanner/clear.h"

#include "platform/platform.h"

void ClearAttributes(uint32_t attributes, ScanState* state) {
  if ((attributes & kAttributesCleared) == 0) return;
  if (ResetAttributes(state->ItemPath)) {
    SaturatingIncrement(&state->Changed);
    return;
  }
  SaturatingIncrement(&state->Errors);
  WriteLine("Error: failed to change \"" + state->ItemPath + "\"");
}

#include "scanner/clear.h"

#include "platform/platform.h"

namespace {
constexpr uint32_t kReadOnly = 1;
constexpr uint32_t kHidden = 2;
constexpr uint32_t kSystem = 4;
constexpr uint32_t kArchive = 32;
}  // namespace

void ClearAttributes(uint32_t attributes, ScanState* state) {
  if ((attributes & (kReadOnly | kHidden | kSystem | kArchive)) == 0) return;
  if (ResetAttributes(state->ItemPath)) {
    SaturatingIncrement(&state->Changed);
    return;
  }
  SaturatingIncrement(&state->Errors);
  WriteLine("Error: failed to change \"" + state->ItemPath + "\"");
}

// Process entry: set up, run, end with the run's exit status.
#include "frontend/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (!PlatformStart(argc, argv)) EndProcess(255);
  EndProcess(Run());
}

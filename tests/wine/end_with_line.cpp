// Ends the way a run whose memory is gone ends, for the end-to-end test:
// writes as many lines as its first argument asks, each as long as its
// second says, then calls EndWithLine. An exit handler that writes would show that one ran.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {
void Handler() { WriteLine("exit handler ran"); }
}  // namespace

int main(int argc, char** argv) {
  if (!PlatformStart(argc, argv)) return 255;
  std::atexit(Handler);
  const int lines = argc > 2 ? std::atoi(argv[1]) : 0;
  const size_t length = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  for (int i = 0; i < lines; ++i) WriteLine(std::string(length, static_cast<char>('a' + i % 26)));
  EndWithLine("Error: out of memory.", 3);
}

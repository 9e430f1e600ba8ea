// The unit tests' answer to a breach of the walk's contract: the test that
// made it fails, with the text that says how.
#include <gtest/gtest.h>

#include "tests/fake_platform.h"

void FakeBreach(const std::string& what) { ADD_FAILURE() << "fake platform: " << what; }

// The attribute reset of one entry, on the fake platform.
#include "scanner/clear.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/scanstate.h"
#include "tests/fake_platform.h"

namespace {

struct BitCase {
  uint32_t Attributes;
  bool Resets;
};

TEST(ClearAttributesTest, OnlyTheFourBitsTriggerOneWrite) {
  // The triggering bits are 1, 2, 4 and 32. Other bits start no reset by themselves, and do not
  // block one when combined with a triggering bit, as 16 | 1 shows.
  const std::vector<BitCase> cases = {
      {0, false},          {16, false},
      {128, false},        {256, false},
      {2048, false},       {0x80000000u, false},
      {1024 | 16, false},  {1, true},
      {2, true},           {4, true},
      {32, true},          {1 | 2 | 4 | 32, true},
      {16 | 1, true},      {0x80000000u | 32, true},
      {0xFFFFFFFFu, true},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    FakeReset();
    FakeAdd("C:", kAttributeDirectory);
    FakeAdd("C:\\x", c.Attributes);
    FindEntry entry;
    // The reset acts on the entry the listing gave last, so the listing has to stand on C:\x
    // before the call.
    Listing* listing = FakeListUpTo("C:\\x", &entry);
    ASSERT_NE(listing, nullptr);
    ScanState state;
    state.ItemPath = "C:\\x";
    ClearAttributes(entry.Attributes, listing, &state);
    CloseListing(listing);
    // Several triggering bits together still make a single reset: 1 | 2 | 4 | 32 counts 1, not 4.
    EXPECT_EQ(Fake.Resets.size(), c.Resets ? 1u : 0u);
    EXPECT_EQ(state.Changed, c.Resets ? 1 : 0);
    EXPECT_EQ(state.Errors, 0);
    EXPECT_TRUE(Fake.Output.empty());
  }
}

TEST(ClearAttributesTest, FailureLineShowsTheWholePath) {
  FakeReset();
  // At 303 characters the path is far longer than a directory line, so any shortening of it would
  // show in the output.
  const std::string path = "C:\\" + std::string(300, 'n');
  FakeAdd("C:", kAttributeDirectory);
  FakeAdd(path, kAttributeHidden);
  // Makes the reset of this one path fail, which leads to the Errors branch and leaves Changed at
  // 0.
  Fake.FailingResets = {path};
  FindEntry entry;
  Listing* listing = FakeListUpTo(path, &entry);
  ASSERT_NE(listing, nullptr);
  ScanState state;
  state.ItemPath = path;
  ClearAttributes(entry.Attributes, listing, &state);
  CloseListing(listing);
  EXPECT_EQ(state.Errors, 1);
  EXPECT_EQ(state.Changed, 0);
  EXPECT_EQ(Fake.Output, "Error: failed to change \"" + path + "\"\r\n");
}

}  // namespace

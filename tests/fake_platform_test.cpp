// The fake platform holds the core to the walk's contract of platform.h:
// each breach of it fails the test that makes it.
#include "tests/fake_platform.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// T holds a (a directory), f (hidden), p (plain), L (a link to a
// directory) and b (a directory), listed in that order.
void Tree() {
  FakeReset();
  FakeAdd("C:\\T", kAttributeDirectory);
  FakeAdd("C:\\T\\a", kAttributeDirectory);
  FakeAdd("C:\\T\\f", kAttributeHidden);
  FakeAdd("C:\\T\\p", 0);
  FakeAdd("C:\\T\\L", kAttributeDirectory | kAttributeReparsePoint);
  FakeAdd("C:\\T\\b", kAttributeDirectory);
}

// Lists the root to its end and closes it, so that its directories wait.
void ListRoot() {
  BeginWalk("C:\\T");
  FindEntry entry;
  Listing* listing = OpenListing("C:\\T\\*.*", &entry);
  ASSERT_NE(listing, nullptr);
  while (NextEntry(listing, &entry)) {
  }
  CloseListing(listing);
}

void Open(const std::string& dir) {
  FindEntry entry;
  Listing* listing = OpenListing(dir + "\\*.*", &entry);
  if (listing != nullptr) CloseListing(listing);
}

// Opens the root's listing and steps to the entry named.
Listing* At(const std::string& name) {
  FindEntry entry;
  return FakeListUpTo("C:\\T\\" + name, &entry);
}

struct BreachCase {
  const char* Name;
  void (*Steps)();
  const char* Says;  // a part of the failure's text
};

TEST(FakeContractTest, EachBreachFailsTheTest) {
  const BreachCase cases[] = {
      {"a listing before the walk began", [] { Open("C:\\T"); }, "before the walk began"},
      {"a first listing not of the root",
       [] {
         BeginWalk("C:\\T");
         Open("C:\\T\\a");
       },
       "listed \"C:\\T\\a\" first"},
      {"a directory out of the listings' order",
       [] {
         ListRoot();
         Open("C:\\T\\b");
       },
       "out of order; next was \"C:\\T\\a\""},
      {"a directory listed twice",
       [] {
         ListRoot();
         Open("C:\\T\\a");
         Open("C:\\T\\b");
         Open("C:\\T\\a");
       },
       "\"C:\\T\\a\" listed out of order; next was none"},
      {"a link entered",
       [] {
         ListRoot();
         Open("C:\\T\\a");
         Open("C:\\T\\L");
       },
       "\"C:\\T\\L\" listed out of order"},
      {"a listing while another is open",
       [] {
         BeginWalk("C:\\T");
         FindEntry entry;
         Listing* listing = OpenListing("C:\\T\\*.*", &entry);
         while (NextEntry(listing, &entry)) {
         }
         Open("C:\\T\\a");
         CloseListing(listing);
       },
       "while another listing is open"},
      {"a reset of the first entry, \".\"",
       [] {
         Listing* listing = At(".");
         ResetAttributes(listing);
         CloseListing(listing);
       },
       "with no entry to reset"},
      {"a reset after the listing found no more",
       [] {
         FindEntry entry;
         Listing* listing = At("b");
         EXPECT_FALSE(NextEntry(listing, &entry));
         ResetAttributes(listing);
         CloseListing(listing);
       },
       "with no entry to reset"},
      {"a second reset of one entry",
       [] {
         Listing* listing = At("f");
         EXPECT_TRUE(ResetAttributes(listing));
         ResetAttributes(listing);
         CloseListing(listing);
       },
       "a second reset of \"C:\\T\\f\""},
      {"a reset of an entry with nothing to reset",
       [] {
         Listing* listing = At("p");
         ResetAttributes(listing);
         CloseListing(listing);
       },
       "which carries nothing to reset"},
      {"a reset of an entry listed before the one given last",
       [] {
         FindEntry entry;
         Listing* listing = At("f");
         ASSERT_TRUE(NextEntry(listing, &entry));
         ResetAttributes(listing);  // meant for f; p is the entry given last
         CloseListing(listing);
       },
       "\"C:\\T\\p\", which carries nothing to reset"},
      {"a reset through no open listing", [] { ResetAttributes(nullptr); }, "not the open one"},
  };
  for (const BreachCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree();
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      c.Steps();
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(c.Says), std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_TRUE(Fake.Resets.empty() || std::string(c.Name) == "a second reset of one entry");
  }
}

TEST(FakeContractTest, TheWalksOwnOrderPasses) {
  // The root, then its directories in the order listed; the link is reset
  // but not entered; an unlistable directory keeps its place in the order.
  Tree();
  FakeAdd("C:\\T\\a\\x", kAttributeDirectory | kAttributeReadOnly);
  Fake.Unlistable = {"C:\\T\\a"};
  ListRoot();
  Open("C:\\T\\a");
  Open("C:\\T\\b");
  EXPECT_EQ(Fake.WalkQueue.size(), 0u);
  // A new walk starts the order afresh.
  BeginWalk("C:\\T\\b");
  Open("C:\\T\\b");
}

}  // namespace

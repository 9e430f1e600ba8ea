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
void ListRoot(bool recurse = true) {
  BeginWalk("C:\\T", recurse);
  FindEntry entry;
  Listing* listing = OpenListing("C:\\T\\*.*", nullptr, &entry);
  ASSERT_NE(listing, nullptr);
  while (NextEntry(listing, &entry)) {
  }
  CloseListing(listing);
}

// What the walk passes with a directory of the root: the key its listing
// gave, below the root.
QueuedDir Queued(const std::string& dir) {
  QueuedDir queued;
  queued.Key = FakeKeyGiven(dir);
  return queued;
}

void Open(const std::string& dir, const QueuedDir* queued) {
  FindEntry entry;
  Listing* listing = OpenListing(dir + "\\*.*", queued, &entry);
  if (listing != nullptr) CloseListing(listing);
}

// A directory of the root, with its key.
void Open(const std::string& dir) {
  const QueuedDir queued = Queued(dir);
  Open(dir, &queued);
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
      {"a listing before the walk began", [] { Open("C:\\T", nullptr); }, "before the walk began"},
      {"a first listing not of the root",
       [] {
         BeginWalk("C:\\T", true);
         Open("C:\\T\\a", nullptr);
       },
       "listed \"C:\\T\\a\" first"},
      {"the root listed with a key",
       [] {
         BeginWalk("C:\\T", true);
         const QueuedDir queued;
         Open("C:\\T", &queued);
       },
       "listed \"C:\\T\" first, with a key"},
      {"a directory below the root listed without a key",
       [] {
         ListRoot();
         Open("C:\\T\\a", nullptr);
       },
       "without a key after the root"},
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
      {"a directory listed with another's key",
       [] {
         ListRoot();
         QueuedDir queued = Queued("C:\\T\\a");
         queued.Key.Id = FakeKeyGiven("C:\\T\\b").Id;
         Open("C:\\T\\a", &queued);
       },
       "with keys other than its listings gave"},
      {"a directory listed with a parent's key that is not its parent's",
       [] {
         ListRoot();
         QueuedDir queued = Queued("C:\\T\\a");
         queued.Parent = FakeKeyGiven("C:\\T\\b");
         Open("C:\\T\\a", &queued);
       },
       "with keys other than its listings gave"},
      {"a directory listed by a walk without recursion",
       [] {
         ListRoot(false);
         Open("C:\\T\\a");
       },
       "by a walk without recursion"},
      {"a directory listed past the count's room",
       [] {
         Fake.WalkRoom = 1;
         ListRoot();
         Open("C:\\T\\a");
         Open("C:\\T\\b");
       },
       "\"C:\\T\\b\" listed by a walk that has counted INT32_MAX directories"},
      {"a walk that ends before every directory is listed",
       [] {
         ListRoot();
         Open("C:\\T\\a");
         EndWalk();
       },
       "listed 1 of the 2 directories due"},
      {"a walk that ends with its root unlisted",
       [] {
         BeginWalk("C:\\T", true);
         EndWalk();
       },
       "never listed it"},
      {"a walk that ends with a listing open",
       [] {
         BeginWalk("C:\\T", false);
         FindEntry entry;
         Listing* listing = OpenListing("C:\\T\\*.*", nullptr, &entry);
         EndWalk();
         CloseListing(listing);
       },
       "ended with a listing open"},
      {"a listing closed twice",
       [] {
         Listing* listing = At("f");
         CloseListing(listing);
         CloseListing(listing);
       },
       "a close of a listing that is not the open one"},
      {"a listing while another is open",
       [] {
         BeginWalk("C:\\T", true);
         FindEntry entry;
         Listing* listing = OpenListing("C:\\T\\*.*", nullptr, &entry);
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
      {"a reset set to fail, of an entry with nothing to reset",
       [] {
         FakeFailAt(FakeCall::ResetAttributes, 1);
         Listing* listing = At("p");
         ResetAttributes(listing);
         CloseListing(listing);
       },
       "which carries nothing to reset"},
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
  // but not entered; an unlistable directory keeps its place in the order,
  // and a swapped one is refused, as the real systems refuse it.
  Tree();
  FakeAdd("C:\\T\\a\\x", kAttributeDirectory | kAttributeReadOnly);
  FakeAdd("C:\\T\\c", kAttributeDirectory);
  Fake.Unlistable = {"C:\\T\\a"};
  ListRoot();
  Open("C:\\T\\a");
  Open("C:\\T\\b");
  FakeSwap("C:\\T\\c");
  const size_t listed = Fake.Listed.size();
  FindEntry entry;
  const QueuedDir queued = Queued("C:\\T\\c");
  EXPECT_EQ(OpenListing("C:\\T\\c\\*.*", &queued, &entry), nullptr);
  EXPECT_EQ(Fake.Listed.size(), listed + 1);
  EndWalk();
  EXPECT_EQ(Fake.WalkAsked, 3u);
  // A new walk starts the order afresh.
  BeginWalk("C:\\T\\b", false);
  Open("C:\\T\\b", nullptr);
  EndWalk();
}

}  // namespace

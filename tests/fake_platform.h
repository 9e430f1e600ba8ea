// Controls of the in-memory platform that the unit tests link in place of the
// operating system. Only tests include this header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class FakeCall {
  Write,  // a write of the output block: one per line to a terminal
  CurrentDirectory,
  ReadAttributes,
  ResetAttributes,
  OpenListing,
  NextEntry,
  Title,
  Count
};

struct FakeWorld {
  std::string Arguments;
  std::string CurrentDir;

  // Every entry of the fake file system by full path ("C:\Data\a.txt"), with
  // its attribute word. Listings come from the children of a directory in
  // the order they were added.
  std::map<std::string, uint32_t> Attributes;
  std::map<std::string, std::vector<std::string>> Children;

  // Clock in milliseconds since local midnight. Each reading (of either kind)
  // takes the next value of ClockScript while it lasts; after that the clock
  // reads ClockMs and then moves on by ClockStepMs.
  std::vector<int64_t> ClockScript;
  size_t ClockIndex = 0;
  int64_t ClockMs = 0;
  int64_t ClockStepMs = 0;
  int ClockReads = 0;

  std::string Output;               // every byte written, CR LF included
  std::vector<std::string> Titles;  // every title set, in order
  std::vector<std::string> Resets;  // every attribute write, in order
  std::vector<std::string> Listed;  // every listing pattern opened
  int OpenListings = 0;             // listings not yet closed

  // Each entry's identity, as an inode: FakeAdd gives a new one, and so
  // does FakeSwap, as if another directory had been moved in under the
  // name. A directory's key is its identity and the number it was given
  // under (1 for the first directory a walk's listings gave, and so on).
  std::map<std::string, uint64_t> Identity;
  uint64_t LastIdentity = 0;

  // The walk as platform.h describes it, kept to check the core against:
  // its root, whether it recurses, whether the root was listed, the
  // directories the listings gave (WalkEnters) by the number in their key,
  // with the key, how many of them the walk has asked for, the one open
  // listing, and how many more directories the walk may count (fewer than
  // all when a test begins it with its counters set, see WalkCounted).
  struct Given {
    std::string Dir;
    DirKey Key;
  };
  bool WalkBegun = false;
  std::string WalkRoot;
  bool WalkRecurse = false;
  bool RootListed = false;
  std::vector<Given> WalkGiven;
  size_t WalkAsked = 0;
  const Listing* OpenNow = nullptr;
  int64_t WalkRoom = INT32_MAX;
  // The size of Output after each write to it. The output block of the
  // platforms runs on top: a terminal, as FakeReset leaves it, gets a write
  // per line; with outblock::g_immediate cleared, the fake is a file or
  // pipe and gets blocks, timed by the clock's current value (ClockMs, read
  // without a reading).
  std::vector<size_t> WrittenOut;
  bool OutputLocked = false;

  // Whether the command line asks for the banner alone.
  bool AsksForVersion = false;

  // FailAt[k] = N makes the N-th call of kind k fail (1-based; 0 = never).
  int FailAt[static_cast<int>(FakeCall::Count)] = {};
  int Calls[static_cast<int>(FakeCall::Count)] = {};
  // Paths whose attribute write always fails.
  std::vector<std::string> FailingResets;
  // Directories that show in their parent's listing but cannot be listed.
  std::vector<std::string> Unlistable;
  // Once the listing of the first directory closes, the second is swapped
  // (FakeSwap): between its parent's listing and its own turn.
  std::map<std::string, std::string> SwapAfterListing;
};

// The one world the fake platform serves; FakeReset() starts a fresh one.
extern FakeWorld Fake;
void FakeReset();

// Adds an entry and makes it a child of its parent directory (the text
// before its last "\"), which must already exist or be a listed root.
void FakeAdd(const std::string& path, uint32_t attributes);

// Fails the n-th call of a kind.
void FakeFailAt(FakeCall kind, int n);

// Gives the entry at path a new identity: another directory swapped in.
void FakeSwap(const std::string& path);

// The key that the walk's listings gave the directory, or the zero key.
DirKey FakeKeyGiven(const std::string& dir);

// Begins a walk over the directory of path (the text before its last "\")
// and opens its listing, stepping on to the entry that path names, into
// *entry: for a test of a step of the walk. Null when it is not listed.
Listing* FakeListUpTo(const std::string& path, FindEntry* entry);

// What a use of the platform that breaks the walk's contract (platform.h)
// ends in, with a text that says how. The unit tests' version fails the
// test; a fuzzer's ends the process. The call then fails as the system
// would refuse it.
void FakeBreach(const std::string& what);

// The lines of the captured output, each without its CR LF; a last line
// without CR LF is returned as it stands.
std::vector<std::string> FakeLines();

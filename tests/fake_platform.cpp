// The in-memory platform the unit tests link in place of the system.
#include "tests/fake_platform.h"

#include <cstdlib>
#include <cstring>

#include "platform/outblock.h"
#include "platform/platform.h"
#include "platform/timetext.h"

FakeWorld Fake;

void FakeReset() {
  Fake = FakeWorld();
  // The block starts as a process starts it, writing to a terminal.
  outblock::g_used = 0;
  outblock::g_since = 0;
  outblock::g_immediate = true;
}

void FakeAdd(const std::string& path, uint32_t attributes) {
  Fake.Attributes[path] = attributes;
  Fake.Identity[path] = ++Fake.LastIdentity;
  const size_t cut = path.rfind('\\');
  if (cut != std::string::npos) Fake.Children[path.substr(0, cut)].push_back(path.substr(cut + 1));
}

void FakeFailAt(FakeCall kind, int n) { Fake.FailAt[static_cast<int>(kind)] = n; }

void FakeSwap(const std::string& path) { Fake.Identity[path] = ++Fake.LastIdentity; }

DirKey FakeKeyGiven(const std::string& dir) {
  for (const FakeWorld::Given& given : Fake.WalkGiven) {
    if (given.Dir == dir) return given.Key;
  }
  return DirKey();
}

std::vector<std::string> FakeLines() {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < Fake.Output.size()) {
    const size_t end = Fake.Output.find("\r\n", from);
    if (end == std::string::npos) {
      lines.push_back(Fake.Output.substr(from));
      break;
    }
    lines.push_back(Fake.Output.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

namespace {

// Counts a call of the kind; true when this is the one set to fail.
bool Fails(FakeCall kind) {
  const int k = static_cast<int>(kind);
  ++Fake.Calls[k];
  return Fake.FailAt[k] != 0 && Fake.Calls[k] == Fake.FailAt[k];
}

bool HasWildcard(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

int64_t ReadClock() {
  ++Fake.ClockReads;
  if (Fake.ClockIndex < Fake.ClockScript.size()) {
    Fake.ClockMs = Fake.ClockScript[Fake.ClockIndex++];
    return Fake.ClockMs;
  }
  const int64_t now = Fake.ClockMs;
  Fake.ClockMs += Fake.ClockStepMs;
  return now;
}

}  // namespace

// Every real listing starts with "." and "..", which the walk must skip;
// Given counts the entries handed out so far, those two included. What the
// listing gave last is kept for the reset that may follow.
struct Listing {
  std::string Dir;
  size_t Given = 0;
  bool HasLast = false;  // the last call gave an entry; false once none is left
  std::string LastName;
  uint32_t LastAttributes = 0;
  bool LastReset = false;
};

bool PlatformStart(int, char**) { return true; }

std::string ArgumentText() { return Fake.Arguments; }

bool AsksForVersion() { return Fake.AsksForVersion; }

std::string CurrentDirectory() {
  if (Fails(FakeCall::CurrentDirectory)) return std::string();
  return Fake.CurrentDir;
}

bool ReadAttributes(const std::string& path, uint32_t* attributes) {
  if (Fails(FakeCall::ReadAttributes) || path.empty() || HasWildcard(path)) return false;
  const auto it = Fake.Attributes.find(path);
  if (it == Fake.Attributes.end()) return false;
  *attributes = it->second;
  return true;
}

namespace {

bool FillEntry(Listing* listing, FindEntry* entry) {
  const size_t index = listing->Given++;
  listing->HasLast = false;
  if (index < 2) {
    entry->Name = index == 0 ? "." : "..";
    entry->Attributes = kAttributeDirectory;
  } else {
    const auto children = Fake.Children.find(listing->Dir);
    if (children == Fake.Children.end() || index - 2 >= children->second.size()) return false;
    entry->Name = children->second[index - 2];
    entry->Attributes = Fake.Attributes[listing->Dir + "\\" + entry->Name];
  }
  listing->HasLast = true;
  listing->LastName = entry->Name;
  listing->LastAttributes = entry->Attributes;
  listing->LastReset = false;
  entry->Key = DirKey();
  if (WalkEnters(*entry)) {
    const std::string path = listing->Dir + "\\" + entry->Name;
    entry->Key.Id = Fake.Identity[path];
    entry->Key.Volume = Fake.WalkGiven.size() + 1;
    Fake.WalkGiven.push_back({path, entry->Key});
  }
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text of dir's parent, the text before its last "\".
std::string ParentOf(const std::string& dir) {
  const size_t cut = dir.rfind('\\');
  return cut == std::string::npos ? std::string() : dir.substr(0, cut);
}

// The key the walk must give with the listing of dir's parent, grandparent:
// the zero key for the root and above.
DirKey KeyAbove(const std::string& dir) {
  return dir.size() > Fake.WalkRoot.size() ? FakeKeyGiven(dir) : DirKey();
}

// Whether the listing of dir, with the key given, is the one the walk is to
// ask for next; a breach of the order fails the test.
bool ListedInOrder(const std::string& dir, const QueuedDir* queued) {
  if (Fake.OpenNow != nullptr) {
    FakeBreach(Quoted(dir) + " listed while another listing is open");
    return false;
  }
  if (!Fake.WalkBegun) {
    FakeBreach(Quoted(dir) + " listed before the walk began");
    return false;
  }
  if (!Fake.RootListed) {
    Fake.RootListed = true;
    if (dir == Fake.WalkRoot && queued == nullptr) return true;
    FakeBreach("the walk over " + Quoted(Fake.WalkRoot) + " listed " + Quoted(dir) +
               (queued == nullptr ? " first" : " first, with a key"));
    return false;
  }
  if (queued == nullptr) {
    FakeBreach(Quoted(dir) + " listed without a key after the root");
    return false;
  }
  if (!Fake.WalkRecurse) {
    FakeBreach(Quoted(dir) + " listed by a walk without recursion");
    return false;
  }
  const size_t asked = Fake.WalkAsked;
  if (static_cast<int64_t>(asked) >= Fake.WalkRoom) {
    FakeBreach(Quoted(dir) + " listed by a walk that has counted INT32_MAX directories");
    return false;
  }
  const std::string next =
      asked < Fake.WalkGiven.size() ? Quoted(Fake.WalkGiven[asked].Dir) : "none";
  if (queued->Key.Volume != asked + 1 || next != Quoted(dir)) {
    FakeBreach(Quoted(dir) + " listed out of order; next was " + next);
    return false;
  }
  ++Fake.WalkAsked;
  const FakeWorld::Given& given = Fake.WalkGiven[asked];
  const std::string parent = ParentOf(dir);
  if (!(queued->Key == given.Key) || !(queued->Parent == KeyAbove(parent)) ||
      !(queued->Grandparent == KeyAbove(ParentOf(parent)))) {
    FakeBreach(Quoted(dir) + " listed with keys other than its listings gave");
    return false;
  }
  return true;
}

}  // namespace

bool ResetAttributes(Listing* listing) {
  // A failure set for this call comes after the checks, which hold for
  // every call.
  const bool fails = Fails(FakeCall::ResetAttributes);
  if (listing == nullptr || listing != Fake.OpenNow) {
    FakeBreach("a reset through a listing that is not the open one");
    return false;
  }
  const std::string path = listing->Dir + "\\" + listing->LastName;
  if (!listing->HasLast || IsDotName(listing->LastName.data(), listing->LastName.size())) {
    FakeBreach("a reset in \"" + listing->Dir + "\" with no entry to reset");
    return false;
  }
  if (listing->LastReset) {
    FakeBreach("a second reset of \"" + path + "\"");
    return false;
  }
  if ((listing->LastAttributes & kAttributesCleared) == 0) {
    FakeBreach("a reset of \"" + path + "\", which carries nothing to reset");
    return false;
  }
  listing->LastReset = true;
  // As on the real systems, a name holding a wildcard is refused.
  if (fails || HasWildcard(listing->LastName)) return false;
  for (const std::string& failing : Fake.FailingResets) {
    if (failing == path) return false;
  }
  const auto it = Fake.Attributes.find(path);
  if (it == Fake.Attributes.end()) return false;
  Fake.Resets.push_back(path);
  // Setting no attributes leaves what an entry is (directory, link) alone.
  it->second &= kAttributeDirectory | kAttributeReparsePoint;
  return true;
}

void BeginWalk(const std::string& start, bool recurse) {
  Fake.WalkBegun = true;
  Fake.WalkRoot = start;
  Fake.WalkRecurse = recurse;
  Fake.RootListed = false;
  Fake.WalkGiven.clear();
  Fake.WalkAsked = 0;
}

void EndWalk() {
  if (!Fake.WalkBegun) {
    FakeBreach("a walk ended that was not begun");
    return;
  }
  Fake.WalkBegun = false;
  if (Fake.OpenNow != nullptr) FakeBreach("a walk ended with a listing open");
  if (!Fake.RootListed) FakeBreach("the walk over " + Quoted(Fake.WalkRoot) + " never listed it");
  // Every directory the listings gave, as far as the count has room.
  const size_t room = static_cast<size_t>(Fake.WalkRoom);
  const size_t due = !Fake.WalkRecurse              ? 0
                     : Fake.WalkGiven.size() < room ? Fake.WalkGiven.size()
                                                    : room;
  if (Fake.WalkAsked != due) {
    FakeBreach("the walk over " + Quoted(Fake.WalkRoot) + " listed " +
               std::to_string(Fake.WalkAsked) + " of the " + std::to_string(due) +
               " directories due");
  }
}

Listing* OpenListing(const std::string& pattern, const QueuedDir* queued, FindEntry* first) {
  Fake.Listed.push_back(pattern);
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos || pattern.compare(cut, std::string::npos, "\\*.*") != 0) {
    FakeBreach("a listing of \"" + pattern + "\", which is no directory's \\*.*");
    return nullptr;
  }
  const std::string dir = pattern.substr(0, cut);
  if (!ListedInOrder(dir, queued) || Fails(FakeCall::OpenListing)) return nullptr;
  if (ListedDirectorySize(pattern) == std::string::npos) return nullptr;
  for (const std::string& unlistable : Fake.Unlistable) {
    if (unlistable == dir) return nullptr;
  }
  const auto it = Fake.Attributes.find(dir);
  if (it == Fake.Attributes.end() || !(it->second & kAttributeDirectory)) return nullptr;
  // As on the real systems: a directory swapped since its parent's listing
  // is refused.
  if (queued != nullptr && queued->Key.Id != Fake.Identity[dir]) return nullptr;
  auto* listing = new Listing;
  listing->Dir = dir;
  FillEntry(listing, first);
  ++Fake.OpenListings;
  Fake.OpenNow = listing;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  if (Fails(FakeCall::NextEntry)) {
    listing->HasLast = false;
    return false;
  }
  return FillEntry(listing, entry);
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  if (listing != Fake.OpenNow) {
    FakeBreach("a close of a listing that is not the open one");
    return;
  }
  --Fake.OpenListings;
  Fake.OpenNow = nullptr;
  const auto swap = Fake.SwapAfterListing.find(listing->Dir);
  if (swap != Fake.SwapAfterListing.end()) FakeSwap(swap->second);
  delete listing;
}

Listing* FakeListUpTo(const std::string& path, FindEntry* entry) {
  const size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return nullptr;
  BeginWalk(path.substr(0, cut), true);
  Listing* listing = OpenListing(path.substr(0, cut) + "\\*.*", nullptr, entry);
  if (listing == nullptr) return nullptr;
  while (entry->Name != path.substr(cut + 1)) {
    if (!NextEntry(listing, entry)) {
      CloseListing(listing);
      return nullptr;
    }
  }
  return listing;
}

long double SecondsSinceMidnight() { return static_cast<long double>(ReadClock()) / 1000; }

std::string TimeOfDayText() {
  const int64_t seconds = (ReadClock() / 1000) % 86400;
  std::string text;
  AppendTimeOfDay(&text, static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

void SetTitle(const std::string& title) {
  if (Fails(FakeCall::Title)) return;
  Fake.Titles.push_back(title);
}

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// ------------------------------------------ what the output block is given

namespace outblock {

bool WriteOut(const char* data, size_t size) {
  if (Fails(FakeCall::Write)) return false;
  Fake.Output.append(data, size);
  Fake.WrittenOut.push_back(Fake.Output.size());
  return true;
}

void Show(char* out, const char* in, size_t size) { std::memcpy(out, in, size); }

// The clock as it stands, without taking a reading of the script.
uint32_t Milliseconds() { return static_cast<uint32_t>(Fake.ClockMs); }

// A lock taken twice would hang a real platform; here it ends the test.
void Lock() {
  if (Fake.OutputLocked) std::abort();
  Fake.OutputLocked = true;
}

void Unlock() {
  if (!Fake.OutputLocked) std::abort();
  Fake.OutputLocked = false;
}

void Exit(int status) { std::exit(status); }

void ExitAtOnce(int status) { std::_Exit(status); }

}  // namespace outblock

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
  const size_t cut = path.rfind('\\');
  if (cut != std::string::npos) Fake.Children[path.substr(0, cut)].push_back(path.substr(cut + 1));
}

void FakeFailAt(FakeCall kind, int n) { Fake.FailAt[static_cast<int>(kind)] = n; }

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
  if (WalkEnters(*entry)) Fake.WalkQueue.push_back(listing->Dir + "\\" + entry->Name);
  return true;
}

// Whether the listing of dir is the one the walk is to ask for next; a
// breach of the order fails the test.
bool ListedInOrder(const std::string& dir) {
  if (Fake.OpenNow != nullptr) {
    FakeBreach("\"" + dir + "\" listed while another listing is open");
    return false;
  }
  if (!Fake.WalkBegun) {
    FakeBreach("\"" + dir + "\" listed before the walk began");
    return false;
  }
  if (!Fake.RootListed) {
    Fake.RootListed = true;
    if (dir == Fake.WalkRoot) return true;
    FakeBreach("the walk over \"" + Fake.WalkRoot + "\" listed \"" + dir + "\" first");
    return false;
  }
  if (Fake.WalkQueue.empty() || Fake.WalkQueue.front() != dir) {
    FakeBreach("\"" + dir + "\" listed out of order; next was " +
               (Fake.WalkQueue.empty() ? "none" : "\"" + Fake.WalkQueue.front() + "\""));
    return false;
  }
  Fake.WalkQueue.pop_front();
  return true;
}

}  // namespace

bool ResetAttributes(Listing* listing) {
  if (Fails(FakeCall::ResetAttributes)) return false;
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
  if (HasWildcard(listing->LastName)) return false;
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

void BeginWalk(const std::string& start) {
  Fake.WalkBegun = true;
  Fake.WalkRoot = start;
  Fake.RootListed = false;
  Fake.WalkQueue.clear();
}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  Fake.Listed.push_back(pattern);
  const size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos || pattern.compare(cut, std::string::npos, "\\*.*") != 0) {
    FakeBreach("a listing of \"" + pattern + "\", which is no directory's \\*.*");
    return nullptr;
  }
  const std::string dir = pattern.substr(0, cut);
  if (!ListedInOrder(dir) || Fails(FakeCall::OpenListing)) return nullptr;
  if (ListedDirectorySize(pattern) == std::string::npos) return nullptr;
  for (const std::string& unlistable : Fake.Unlistable) {
    if (unlistable == dir) return nullptr;
  }
  const auto it = Fake.Attributes.find(dir);
  if (it == Fake.Attributes.end() || !(it->second & kAttributeDirectory)) return nullptr;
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
  --Fake.OpenListings;
  if (Fake.OpenNow == listing) Fake.OpenNow = nullptr;
  delete listing;
}

Listing* FakeListUpTo(const std::string& path, FindEntry* entry) {
  const size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return nullptr;
  BeginWalk(path.substr(0, cut));
  Listing* listing = OpenListing(path.substr(0, cut) + "\\*.*", entry);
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

namespace {
constexpr size_t kFakeBlock = 1024;
}  // namespace

char g_block[kFakeBlock];
const size_t kBlockSize = kFakeBlock;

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

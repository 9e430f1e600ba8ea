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
// Given counts the entries handed out so far, those two included.
struct Listing {
  std::string Dir;
  size_t Given = 0;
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

bool ResetAttributes(const std::string& path) {
  if (Fails(FakeCall::ResetAttributes) || HasWildcard(path)) return false;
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

namespace {

bool FillEntry(Listing* listing, FindEntry* entry) {
  const size_t index = listing->Given++;
  if (index < 2) {
    entry->Name = index == 0 ? "." : "..";
    entry->Attributes = kAttributeDirectory;
    return true;
  }
  const auto children = Fake.Children.find(listing->Dir);
  if (children == Fake.Children.end() || index - 2 >= children->second.size()) return false;
  entry->Name = children->second[index - 2];
  entry->Attributes = Fake.Attributes[listing->Dir + "\\" + entry->Name];
  return true;
}

}  // namespace

// The fake opens every listing by its path, so a walk has nothing to begin.
void BeginWalk(const std::string&) {}

Listing* OpenListing(const std::string& pattern, FindEntry* first) {
  Fake.Listed.push_back(pattern);
  const size_t cut = pattern.rfind('\\');
  if (Fails(FakeCall::OpenListing) || cut == std::string::npos || pattern.substr(cut) != "\\*.*")
    return nullptr;
  const std::string dir = pattern.substr(0, cut);
  if (HasWildcard(dir)) return nullptr;
  for (const std::string& unlistable : Fake.Unlistable) {
    if (unlistable == dir) return nullptr;
  }
  const auto it = Fake.Attributes.find(dir);
  if (it == Fake.Attributes.end() || !(it->second & kAttributeDirectory)) return nullptr;
  auto* listing = new Listing{dir, 0};
  FillEntry(listing, first);
  ++Fake.OpenListings;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  if (Fails(FakeCall::NextEntry)) return false;
  return FillEntry(listing, entry);
}

void CloseListing(Listing* listing) {
  --Fake.OpenListings;
  delete listing;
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

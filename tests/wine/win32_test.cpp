// Tests of the Windows platform services against the real system (under
// Wine here). Its internals (the command-line split, the long form, the
// output buffer and the call counts) are checked through the header its
// files share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "platform/outblock.h"
#include "platform/win32/internal.h"
#include "scanner/walk.h"

using namespace win32;

namespace {

constexpr uint32_t kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::wstring Wide(const std::string& text) {
  std::wstring wide;
  EXPECT_TRUE(ToWide(text, &wide)) << text;
  return wide;
}

std::vector<long> Calls() { return std::vector<long>(g_calls, g_calls + kCallKinds); }

// ------------------------------------------------------------ pure parts

TEST(Win32ArgumentsTest, ToolNameAndTheBlanksAfterItAreDropped) {
  struct Case {
    const char* Line;
    const char* Arguments;
  };
  const Case cases[] = {
      {"flagwipe.exe C:\\Data /S", "C:\\Data /S"},
      {"flagwipe.exe    C:\\Data  ", "C:\\Data  "},
      {"\"C:\\My Tools\\flagwipe.exe\"  \"C:\\a b\" /s", "\"C:\\a b\" /s"},
      {"\"C:\\My Tools\\flagwipe.exe\"C:\\Data", "C:\\Data"},
      // A tab ends the name but is not a blank to skip.
      {"flagwipe.exe\tC:\\Data", "\tC:\\Data"},
      {"flagwipe.exe \tC:\\Data\t", "\tC:\\Data\t"},
      {"flagwipe\037C:\\Data", "\037C:\\Data"},
      // A quote inside an unquoted name does not start a quoted name.
      {"flag\"wipe x\" y", "x\" y"},
      // A quote that never closes: all of it is the name.
      {"\"flagwipe.exe C:\\Data /S", ""},
      {"flagwipe.exe", ""},
      {"flagwipe.exe   ", ""},
      {"\"\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgumentsOf(c.Line), c.Arguments) << c.Line;
}

TEST(Win32TextTest, CharactersWithoutExactAnsiFormBecomeQuestionMarks) {
  struct Case {
    const wchar_t* Wide;
    const char* Ansi;
  };
  const Case cases[] = {
      {L"C:\\Data\\plain.txt", "C:\\Data\\plain.txt"},
      {L"", ""},
      // Full-width backslash and solidus: the ANSI calls would give "\" and
      // "/", turning one name into a path that climbs out of its directory.
      {L"a\xFF3C..\xFF3C..\xFF0Fwin", "a?..?..?win"},
      {L"\x0142\x00F3\x0064\x017A", GetACP() == 1252 ? "?\363d?" : nullptr},
      // A lone surrogate and a pair: one "?" each.
      {L"a\xD800\x0062", "a?b"},
      {L"x\xD83D\xDE00y", "x?y"},
  };
  for (const Case& c : cases) {
    if (c.Ansi == nullptr) continue;
    EXPECT_EQ(ToAnsi(c.Wide), c.Ansi);
  }
}

TEST(Win32TextTest, UpperCaseKeepsEveryByteAndTheLength) {
  EXPECT_EQ(UpperCase("c:\\data/sub /s"), "C:\\DATA/SUB /S");
  EXPECT_EQ(UpperCase(""), "");
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
  if (GetACP() == 1252) {
    EXPECT_EQ(UpperCase("\xE9t\xE9"), "\xC9T\xC9");
  }
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(UpperCase(all).size(), all.size());
}

TEST(Win32LongFormTest, FullPathInTheExtendedForm) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::wstring relative = current;
  if (relative.back() != L'\\') relative += L'\\';
  struct Case {
    std::string Path;
    std::wstring Form;  // empty: refused
  };
  const Case cases[] = {
      {"C:\\a\\..\\b\\c", L"\\\\?\\C:\\b\\c"},
      {"C:/a/./b", L"\\\\?\\C:\\a\\b"},
      {"\\\\server\\share\\dir\\x", L"\\\\?\\UNC\\server\\share\\dir\\x"},
      {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {"rel\\x", L"\\\\?\\" + relative + L"rel\\x"},
      {"\\\\.\\pipe\\x", L""},
  };
  for (const Case& c : cases) {
    std::wstring form;
    const bool built = LongForm(c.Path, &form);
    EXPECT_EQ(built, !c.Form.empty()) << c.Path;
    if (built) {
      EXPECT_TRUE(form == c.Form) << c.Path;
    }
  }
}

TEST(Win32ClockTest, TimeOfDayTextAgreesWithTheSeconds) {
  const long double seconds = SecondsSinceMidnight();
  const std::string text = TimeOfDayText();
  ASSERT_EQ(text.size(), 8u);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 2 || i == 5) {
      EXPECT_EQ(text[i], ':');
    } else {
      EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
    }
  }
  const int fromText = ((text[0] - '0') * 10 + text[1] - '0') * 3600 +
                       ((text[3] - '0') * 10 + text[4] - '0') * 60 + (text[6] - '0') * 10 +
                       text[7] - '0';
  EXPECT_GE(seconds, 0.0L);
  EXPECT_LT(seconds, 86400.0L);
  // The text is read a moment later; only midnight can put it behind.
  const long gap = (fromText - static_cast<long>(seconds) + 86400) % 86400;
  EXPECT_LE(gap, 2) << text << " " << static_cast<double>(seconds);
}

// ------------------------------------------------------------------ output

// The output buffer aimed at a pipe, read back whole.
class Win32OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    ASSERT_TRUE(CreatePipe(&read_, &write_, &security, 1 << 20));
    saved_ = g_stdout;
    savedConsole_ = outblock::g_immediate;
    g_stdout = write_;
    outblock::g_used = 0;
  }
  void TearDown() override {
    outblock::g_used = 0;
    g_stdout = saved_;
    outblock::g_immediate = savedConsole_;
    if (read_ != nullptr) CloseHandle(read_);
    CloseHandle(write_);
  }
  std::string Pending() {
    DWORD available = 0;
    EXPECT_TRUE(PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr));
    std::string bytes(available, '\0');
    DWORD got = 0;
    if (available > 0) {
      EXPECT_TRUE(ReadFile(read_, bytes.data(), available, &got, nullptr));
    }
    bytes.resize(got);
    return bytes;
  }
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE saved_ = nullptr;
  bool savedConsole_ = false;
};

TEST_F(Win32OutputTest, FileOrPipeGetsBlocksInOrder) {
  outblock::g_immediate = false;
  const long before = g_calls[kCallWrite];
  EXPECT_TRUE(WriteLine("one"));
  EXPECT_TRUE(WriteLine(""));
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(g_calls[kCallWrite], before);
  // A line longer than the block goes out after what is pending.
  const std::string big(kOutputBlock + 100, 'x');
  EXPECT_TRUE(WriteLine(big));
  EXPECT_TRUE(WriteLine("two"));
  EXPECT_EQ(Pending(), "one\r\n\r\n" + big + "\r\n");
  EXPECT_TRUE(outblock::FlushHeld());
  EXPECT_EQ(Pending(), "two\r\n");
  // Lines that fill the block exactly stay in it; the next one sends it.
  std::string expected;
  const std::string line(kOutputBlock / 4 - 2, 'y');
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(WriteLine(line));
    expected += line + "\r\n";
  }
  EXPECT_EQ(Pending(), "");
  EXPECT_TRUE(WriteLine("z"));
  EXPECT_EQ(Pending(), expected);
  EXPECT_TRUE(outblock::FlushHeld());
  EXPECT_EQ(Pending(), "z\r\n");
}

TEST_F(Win32OutputTest, ConsoleGetsOneWritePerLine) {
  outblock::g_immediate = true;
  const long before = g_calls[kCallWrite];
  EXPECT_TRUE(WriteLine("Scanning..."));
  EXPECT_EQ(Pending(), "Scanning...\r\n");
  EXPECT_TRUE(WriteLine(std::string("a\tb\x1b[2J\xE9", 8)));
  EXPECT_EQ(Pending(), std::string("a\tb\x1b[2J\xE9\r\n", 10));
  EXPECT_EQ(g_calls[kCallWrite], before + 2);
}

TEST_F(Win32OutputTest, FailedWriteIsReportedOnce) {
  CloseHandle(read_);
  read_ = nullptr;
  outblock::g_immediate = true;
  EXPECT_FALSE(WriteLine("lost"));
  outblock::g_immediate = false;
  EXPECT_TRUE(WriteLine("held"));
  EXPECT_FALSE(outblock::FlushHeld());
  EXPECT_EQ(outblock::g_used.load(), 0u);
  EXPECT_TRUE(outblock::FlushHeld());
}

// Held lines go out when asked, when they have waited more than a second,
// and when the console is closed; the control handler leaves every other
// event to the default handling.
TEST_F(Win32OutputTest, HeldLinesGoOutOnTimeAndOnClose) {
  outblock::g_immediate = false;
  EXPECT_TRUE(WriteLine("one"));
  WritePending(OutputMoment::BeforeListing);
  EXPECT_EQ(Pending(), "");
  outblock::g_since = GetTickCount() - 1500;
  WritePending(OutputMoment::BeforeListing);
  EXPECT_EQ(Pending(), "one\r\n");
  EXPECT_TRUE(WriteLine("two"));
  WritePending(OutputMoment::NewSecond);
  EXPECT_EQ(Pending(), "two\r\n");
  WritePending(OutputMoment::NewSecond);
  EXPECT_EQ(Pending(), "");

  EXPECT_TRUE(WriteLine("three"));
  EXPECT_FALSE(OnConsoleControl(CTRL_C_EVENT));
  EXPECT_FALSE(OnConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_EQ(Pending(), "");
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_TRUE(WriteLine("held " + std::to_string(event)));
    EXPECT_FALSE(OnConsoleControl(event));
    EXPECT_EQ(Pending(), (event == CTRL_CLOSE_EVENT ? "three\r\n" : "") + std::string("held ") +
                             std::to_string(event) + "\r\n");
    // The handler keeps the lock for the process's end; this test goes on.
    ReleaseSRWLockExclusive(&g_outputLock);
  }
}

// ------------------------------------------------------------- real files

bool MakeDirectory(const std::string& path) {
  std::wstring form;
  return LongForm(path, &form) && CreateDirectoryW(form.c_str(), nullptr);
}

bool MakeFile(const std::string& path, DWORD attributes) {
  std::wstring form;
  if (!LongForm(path, &form)) return false;
  const HANDLE file = CreateFileW(form.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return SetFileAttributesW(form.c_str(), attributes) != 0;
}

DWORD AttributesOf(const std::wstring& form) { return GetFileAttributesW(form.c_str()); }

DWORD AttributesOf(const std::string& path) {
  std::wstring form;
  return LongForm(path, &form) ? AttributesOf(form) : INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::wstring& form) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((form + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = form + L"\\" + name;
      SetFileAttributesW(child.c_str(), 0);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  SetFileAttributesW(form.c_str(), 0);
  RemoveDirectoryW(form.c_str());
}

// The keys that the tests' listings gave the folders they found, by path,
// so that a folder is listed as the walk lists it: with the key its
// parent's listing gave, or, never found by one, as a start.
std::map<std::string, DirKey> g_given;

const QueuedDir* QueuedFor(const std::string& dir) {
  static QueuedDir queued;
  const auto it = g_given.find(dir);
  if (it == g_given.end()) return nullptr;
  queued = QueuedDir();
  queued.Key = it->second;
  return &queued;
}

Listing* OpenAsWalk(const std::string& dir, FindEntry* entry) {
  return OpenListing(dir + "\\*.*", QueuedFor(dir), entry);
}

// A fresh directory under the system's temporary directory.
class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    root_ = ToAnsi(temp) + "fw-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(MakeDirectory(root_)) << root_;
    g_given.clear();
  }
  void TearDown() override {
    // Folders held open for listings are let go first, as a walk's end would.
    KeepHeld(0);
    std::wstring form;
    if (LongForm(root_, &form)) RemoveTree(form);
  }
  // Lists dir, as the start of a walk, up to the entry named and resets
  // that entry, as the walk does; false when it is not listed or the reset
  // fails.
  bool ResetListed(const std::string& dir, const std::string& name) {
    KeepHeld(0);
    FindEntry entry;
    Listing* listing = OpenListing(dir + "\\*.*", nullptr, &entry);
    if (listing == nullptr) return false;
    bool found = entry.Name == name;
    while (!found && NextEntry(listing, &entry)) found = entry.Name == name;
    const bool reset = found && ResetAttributes(listing);
    CloseListing(listing);
    return reset;
  }
  // A directory below the root whose path is longer than the limit.
  std::string Deep(size_t length) {
    std::string path = root_;
    char letter = 'a';
    while (path.size() < length) {
      path += "\\" + std::string(40, letter++);
      EXPECT_TRUE(MakeDirectory(path)) << path;
    }
    return path;
  }
  std::string root_;
};

TEST_F(Win32FileTest, AttributesAreReadAndResetAtEveryDepth) {
  const std::string deep = Deep(320);
  ASSERT_GT(deep.size(), 300u);
  for (const std::string& dir : {root_, deep}) {
    const std::string file = dir + "\\kept.txt";
    ASSERT_TRUE(MakeFile(file, kKept)) << file;
    const long fullPaths = g_calls[kCallFullPath];
    uint32_t word = 0;
    ASSERT_TRUE(ReadAttributes(file, &word)) << file;
    EXPECT_EQ(word & kKept, kKept);
    EXPECT_TRUE(ResetListed(dir, "kept.txt"));
    // Only a path past the limit asks for its full path: the file's, to be
    // read, and the folder's, to be opened as a start. The reset names the
    // file inside the listing's handle.
    EXPECT_EQ(g_calls[kCallFullPath] - fullPaths,
              (file.size() > kAttributePathLimit ? 1 : 0) +
                  (dir.size() + 1 > kAttributePathLimit ? 1 : 0));
    EXPECT_EQ(AttributesOf(file) & kKept, 0u);
    ASSERT_TRUE(ReadAttributes(dir, &word));
    EXPECT_NE(word & FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
}

TEST_F(Win32FileTest, PathsTheCallsCannotTakeFailWithoutACall) {
  ASSERT_TRUE(MakeFile(root_ + "\\f1.txt", FILE_ATTRIBUTE_READONLY));
  const std::string refused[] = {"", root_ + "\\*.txt", root_ + "\\f?.txt",
                                 root_ + std::string("\\f1.txt\0.bak", 12)};
  for (const std::string& path : refused) {
    const std::vector<long> before = Calls();
    uint32_t word = 0;
    EXPECT_FALSE(ReadAttributes(path, &word));
    EXPECT_EQ(Calls(), before) << path;
  }
  const std::vector<long> before = Calls();
  FindEntry entry;
  EXPECT_EQ(OpenListing(root_ + "\\f?\\*.*", nullptr, &entry), nullptr);
  EXPECT_EQ(OpenListing(std::string("C:\\\0\\*.*", 7), nullptr, &entry), nullptr);
  EXPECT_EQ(OpenListing("", nullptr, &entry), nullptr);
  EXPECT_EQ(Calls(), before);
  EXPECT_NE(AttributesOf(root_ + "\\f1.txt") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Win32FileTest, OutcomeIsTheCallsOwn) {
  const std::string file = root_ + "\\f.txt";
  ASSERT_TRUE(MakeFile(file, FILE_ATTRIBUTE_HIDDEN));
  const std::string missing = root_ + "\\missing.txt";
  const std::string farMissing = Deep(300) + "\\missing.txt";
  SetErrorMode(0);
  uint32_t word = 0;
  // A last error left by an earlier call is not this call's failure.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ReadAttributes(file, &word));
  for (const std::string& path : {missing, farMissing, std::string("Q:\\nowhere")}) {
    EXPECT_FALSE(ReadAttributes(path, &word)) << path;
    EXPECT_EQ(GetErrorMode(), 0u) << "error mode restored";
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ResetListed(root_, "f.txt"));
  EXPECT_EQ(AttributesOf(file) & kKept, 0u);
}

std::set<std::string> ListAll(const std::string& dir, std::vector<FindEntry>* entries) {
  std::set<std::string> names;
  FindEntry entry;
  Listing* listing = OpenAsWalk(dir, &entry);
  if (listing == nullptr) return names;
  do {
    names.insert(entry.Name);
    entries->push_back(entry);
    if (WalkEnters(entry)) g_given[dir + "\\" + entry.Name] = entry.Key;
  } while (NextEntry(listing, &entry));
  CloseListing(listing);
  return names;
}

// base, "\" and a name that brings the path to exactly length characters.
std::string PathOfLength(const std::string& base, size_t length, char letter = 'p') {
  return base + "\\" + std::string(length - base.size() - 1, letter);
}

TEST_F(Win32FileTest, PlainFormUpToTheLimitLongFormPastIt) {
  const std::string dir = PathOfLength(root_, 230);
  ASSERT_TRUE(MakeDirectory(dir));
  struct Case {
    size_t Length;
    long FullPaths;
  };
  for (const Case& c : {Case{kAttributePathLimit, 0}, Case{kAttributePathLimit + 1, 1}}) {
    const std::string file = PathOfLength(dir, c.Length);
    ASSERT_TRUE(MakeFile(file, FILE_ATTRIBUTE_HIDDEN));
    const long before = g_calls[kCallFullPath];
    uint32_t word = 0;
    EXPECT_TRUE(ReadAttributes(file, &word)) << c.Length;
    EXPECT_NE(word & FILE_ATTRIBUTE_HIDDEN, 0u) << c.Length;
    // The reset names the file inside its folder's handle, never by path.
    EXPECT_TRUE(ResetListed(dir, file.substr(dir.size() + 1))) << c.Length;
    EXPECT_EQ(g_calls[kCallFullPath] - before, c.FullPaths) << c.Length;
    EXPECT_EQ(AttributesOf(file) & kKept, 0u) << c.Length;
  }
  // A folder named by the caller is opened by its path with "\\"; a folder
  // below it is opened from its handle, whatever the length.
  for (const Case& c : {Case{kAttributePathLimit, 0}, Case{kAttributePathLimit + 1, 1}}) {
    const std::string listed = PathOfLength(dir, c.Length - 1, 'q');
    ASSERT_TRUE(MakeDirectory(listed));
    ASSERT_TRUE(MakeDirectory(listed + "\\below"));
    ASSERT_TRUE(MakeFile(listed + "\\below\\x", 0));
    KeepHeld(0);
    const long before = g_calls[kCallFullPath];
    std::vector<FindEntry> entries;
    EXPECT_EQ(ListAll(listed, &entries), (std::set<std::string>{".", "..", "below"})) << c.Length;
    EXPECT_EQ(g_calls[kCallFullPath] - before, c.FullPaths) << c.Length;
    EXPECT_EQ(ListAll(listed + "\\below", &entries), (std::set<std::string>{".", "..", "x"}));
    EXPECT_EQ(g_calls[kCallFullPath] - before, c.FullPaths) << c.Length;
  }
}

TEST_F(Win32FileTest, ListingGivesEveryEntryAtEveryDepth) {
  for (const std::string& dir : {root_ + "\\plain", Deep(300) + "\\x"}) {
    ASSERT_TRUE(MakeDirectory(dir));
    ASSERT_TRUE(MakeFile(dir + "\\noext", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeFile(dir + "\\.hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(MakeDirectory(dir + "\\Sub"));
    std::vector<FindEntry> entries;
    EXPECT_EQ(ListAll(dir, &entries),
              (std::set<std::string>{".", "..", "noext", ".hidden.txt", "Sub"}))
        << dir;
    for (const FindEntry& entry : entries) {
      const bool directory = (entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      EXPECT_EQ(directory, entry.Name == "." || entry.Name == ".." || entry.Name == "Sub")
          << entry.Name;
      if (entry.Name == "noext") {
        EXPECT_NE(entry.Attributes & FILE_ATTRIBUTE_READONLY, 0u);
      }
      if (entry.Name == ".hidden.txt") {
        EXPECT_EQ(entry.Attributes & kKept, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      }
    }
  }
  FindEntry entry;
  EXPECT_EQ(OpenAsWalk(root_ + "\\missing", &entry), nullptr);
}

TEST_F(Win32FileTest, NameWithoutAnsiFormCannotNameAnotherPath) {
  // Listed through the ANSI calls this name reads "a\..\..\victim", which
  // resolves to the victim beside the listed directory.
  const std::wstring trap = L"a\xFF3C..\xFF3C..\xFF3Cvictim";
  ASSERT_TRUE(MakeFile(root_ + "\\victim", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(MakeDirectory(root_ + "\\inner"));
  std::wstring inner;
  ASSERT_TRUE(LongForm(root_ + "\\inner", &inner));
  const std::wstring trapPath = inner + L"\\" + trap;
  const HANDLE file =
      CreateFileW(trapPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  ASSERT_TRUE(SetFileAttributesW(trapPath.c_str(), FILE_ATTRIBUTE_HIDDEN));

  std::vector<FindEntry> entries;
  const std::set<std::string> names = ListAll(root_ + "\\inner", &entries);
  ASSERT_EQ(names, (std::set<std::string>{".", "..", "a?..?..?victim"}));
  EXPECT_FALSE(ResetListed(root_ + "\\inner", "a?..?..?victim"));
  EXPECT_NE(AttributesOf(root_ + "\\victim") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(AttributesOf(trapPath) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Win32FileTest, CurrentDirectoryIsTheSystemsInAnsi) {
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(root_).c_str()));
  EXPECT_EQ(CurrentDirectory(), root_);
  const std::wstring odd = Wide(root_) +
                           L"\\c\xFF3C..\xFF3C"
                           L"d";
  ASSERT_TRUE(CreateDirectoryW(odd.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(odd.c_str()));
  EXPECT_EQ(CurrentDirectory(), root_ + "\\c?..?d");
  SetCurrentDirectoryW(saved);
}

TEST_F(Win32FileTest, ListingCostsNoCallPerEntryBeyondItself) {
  // The calls made for a listing of 1 file and of 40: only the step to the
  // next entry may grow with the number of entries.
  std::vector<long> cost[2];
  const int sizes[2] = {1, 40};
  for (int run = 0; run < 2; ++run) {
    const std::string dir = root_ + "\\d" + std::to_string(run);
    ASSERT_TRUE(MakeDirectory(dir));
    for (int i = 0; i < sizes[run]; ++i) ASSERT_TRUE(MakeFile(dir + "\\f" + std::to_string(i), 0));
    KeepHeld(0);
    const std::vector<long> before = Calls();
    std::vector<FindEntry> entries;
    EXPECT_EQ(ListAll(dir, &entries).size(), static_cast<size_t>(sizes[run] + 2));
    cost[run] = Calls();
    for (int kind = 0; kind < kCallKinds; ++kind) cost[run][kind] -= before[kind];
  }
  // The records come from one buffer: a call that fills it, and one that
  // says there are no more.
  EXPECT_EQ(cost[0], cost[1]);
  EXPECT_EQ(cost[0][kCallList], 2);
  EXPECT_EQ(cost[0][kCallOpen], 1);
  EXPECT_EQ(cost[0][kCallClose], 0);
}

TEST_F(Win32FileTest, ResetRefusesAnEntryReplacedSinceItWasListed) {
  // The listed file is replaced under its name by another one: the reset
  // opens the name, finds another file and leaves it alone.
  ASSERT_TRUE(MakeFile(root_ + "\\f", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(MakeFile(root_ + "\\g", FILE_ATTRIBUTE_READONLY));
  FindEntry entry;
  Listing* listing = OpenAsWalk(root_, &entry);
  ASSERT_NE(listing, nullptr);
  while (entry.Name != "f") ASSERT_TRUE(NextEntry(listing, &entry));
  const std::wstring f = Wide(root_ + "\\f");
  ASSERT_TRUE(SetFileAttributesW(f.c_str(), 0));
  ASSERT_TRUE(DeleteFileW(f.c_str()));
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\g").c_str(), f.c_str()));
  EXPECT_FALSE(ResetAttributes(listing));
  EXPECT_NE(AttributesOf(f) & FILE_ATTRIBUTE_READONLY, 0u);
  CloseListing(listing);
  // Listed afresh, the file under the name now is the one reset.
  EXPECT_TRUE(ResetListed(root_, "f"));
  EXPECT_EQ(AttributesOf(f) & kKept, 0u);
}

TEST_F(Win32FileTest, AResetActsOnTheEntryJustListedAlone) {
  // "." and ".." are no entries to reset; each other entry is reset alone,
  // right after it is listed, and none once the listing has ended.
  const char* const names[] = {"a", "b", "c"};
  for (const char* name : names) ASSERT_TRUE(MakeFile(root_ + "\\" + name, FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Wide(root_).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_NE(AttributesOf(root_) & FILE_ATTRIBUTE_HIDDEN, 0u);
  KeepHeld(0);
  FindEntry entry;
  Listing* listing = OpenAsWalk(root_, &entry);
  ASSERT_NE(listing, nullptr);
  std::set<std::string> done;
  std::string last;
  do {
    if (entry.Name == "." || entry.Name == "..") {
      EXPECT_FALSE(ResetAttributes(listing)) << entry.Name;
      continue;
    }
    EXPECT_TRUE(ResetAttributes(listing)) << entry.Name;
    done.insert(entry.Name);
    last = entry.Name;
    for (const char* name : names) {
      EXPECT_EQ((AttributesOf(root_ + "\\" + name) & FILE_ATTRIBUTE_HIDDEN) == 0,
                done.count(name) == 1)
          << entry.Name << " then " << name;
    }
  } while (NextEntry(listing, &entry));
  EXPECT_EQ(done.size(), 3u);
  ASSERT_TRUE(SetFileAttributesW(Wide(root_ + "\\" + last).c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(ResetAttributes(listing));
  CloseListing(listing);
  EXPECT_NE(AttributesOf(root_ + "\\" + last) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(AttributesOf(root_) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Win32FileTest, FolderReplacedSinceItsParentsListingIsNotListed) {
  // "A" to "D" are listed in the root, and "x" in D; then a new folder
  // takes A's name, and a folder from outside takes x's. Listed next, A and
  // D\x are refused; B, untouched, is listed; a folder that merely moved
  // away and back is the same folder.
  for (const char* name : {"\\A", "\\B", "\\C", "\\D", "\\D\\x", "\\D\\y"})
    ASSERT_TRUE(MakeDirectory(root_ + name));
  const std::string outside = root_ + "-outside";
  ASSERT_TRUE(MakeDirectory(outside));
  std::vector<FindEntry> entries;
  KeepHeld(0);
  ASSERT_EQ(ListAll(root_, &entries).size(), 6u);
  ASSERT_EQ(ListAll(root_ + "\\D", &entries).size(), 4u);
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\A").c_str(), Wide(root_ + "\\A2").c_str()));
  ASSERT_TRUE(MakeDirectory(root_ + "\\A"));
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\C").c_str(), Wide(root_ + "\\C2").c_str()));
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\C2").c_str(), Wide(root_ + "\\C").c_str()));
  ASSERT_TRUE(MoveFileW(Wide(root_ + "\\D\\x").c_str(), Wide(root_ + "\\D\\x2").c_str()));
  ASSERT_TRUE(MoveFileW(Wide(outside).c_str(), Wide(root_ + "\\D\\x").c_str()));
  FindEntry entry;
  EXPECT_EQ(OpenAsWalk(root_ + "\\A", &entry), nullptr);
  EXPECT_EQ(ListAll(root_ + "\\B", &entries), (std::set<std::string>{".", ".."}));
  EXPECT_EQ(ListAll(root_ + "\\C", &entries), (std::set<std::string>{".", ".."}));
  EXPECT_EQ(OpenAsWalk(root_ + "\\D\\x", &entry), nullptr);
  EXPECT_EQ(ListAll(root_ + "\\D\\y", &entries), (std::set<std::string>{".", ".."}));
}

TEST_F(Win32FileTest, FolderThatIsNotListedLeavesTheFoldersAfterItListed) {
  // Three folders, each holding a read-only file, listed in a folder as a
  // walk's start; then, in the walk's order, each is listed and its file
  // reset. The first is not listed, for each reason a listing can be
  // refused: the folders after it still are, and their files reset.
  enum Disturb { kNone, kMoved, kReplacedByFile, kReplacedByFolder };
  struct Case {
    const char* Name;
    const wchar_t* First;  // the first folder's name
    Disturb How;           // what becomes of it after its parent's listing
  };
  const Case cases[] = {
      {"a name the code page lacks", L"a\x65E5", kNone},
      {"a name the code page lacks, from the private range", L"a\xF03F", kNone},
      {"moved away", L"a", kMoved},
      {"replaced by a file", L"a", kReplacedByFile},
      {"replaced by another folder", L"a", kReplacedByFolder},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string first = ToAnsi(c.First);
    if (c.How == kNone && first.find('?') == std::string::npos) {
      std::printf("%s: skipped, the code page has a form for this name\n", c.Name);
      continue;
    }
    const std::string dir = root_ + "\\c" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(dir));
    const std::wstring firstPath = Wide(dir) + L"\\" + c.First;
    ASSERT_TRUE(CreateDirectoryW(firstPath.c_str(), nullptr));
    for (const char* name : {"\\b", "\\c"}) {
      ASSERT_TRUE(MakeDirectory(dir + name));
      ASSERT_TRUE(MakeFile(dir + name + "\\f", FILE_ATTRIBUTE_READONLY));
    }
    KeepHeld(0);
    std::vector<FindEntry> entries;
    ASSERT_EQ(ListAll(dir, &entries).size(), 5u);
    std::vector<std::string> folders;
    for (const FindEntry& entry : entries) {
      if (WalkEnters(entry)) folders.push_back(entry.Name);
    }
    // The first comes first, or the case would show nothing.
    ASSERT_EQ(folders, (std::vector<std::string>{first, "b", "c"}));
    // Moved away rather than removed, so that no new entry takes its id.
    if (c.How != kNone) {
      ASSERT_TRUE(MoveFileW(firstPath.c_str(), (Wide(dir) + L"\\moved").c_str()));
    }
    if (c.How == kReplacedByFile) {
      ASSERT_TRUE(MakeFile(dir + "\\a", 0));
    }
    if (c.How == kReplacedByFolder) {
      ASSERT_TRUE(CreateDirectoryW(firstPath.c_str(), nullptr));
    }
    for (const std::string& folder : folders) {
      FindEntry entry;
      Listing* listing = OpenAsWalk(dir + "\\" + folder, &entry);
      EXPECT_EQ(listing != nullptr, folder != first) << folder;
      if (listing == nullptr) continue;
      do {
        if (entry.Name == "f") {
          EXPECT_TRUE(ResetAttributes(listing)) << folder;
        }
      } while (NextEntry(listing, &entry));
      CloseListing(listing);
    }
    EXPECT_EQ(AttributesOf(dir + "\\b\\f") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(AttributesOf(dir + "\\c\\f") & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST_F(Win32FileTest, ResetActsOnTheListedFolderEvenWhenItsNameMoved) {
  // While "A" is listed it is renamed and another "A" takes its name: the
  // reset still reaches the listed entry, which a path would miss.
  const std::string a = root_ + "\\A";
  ASSERT_TRUE(MakeDirectory(a));
  ASSERT_TRUE(MakeFile(a + "\\f", FILE_ATTRIBUTE_READONLY));
  FindEntry entry;
  Listing* listing = OpenAsWalk(a, &entry);
  ASSERT_NE(listing, nullptr);
  ASSERT_TRUE(MoveFileW(Wide(a).c_str(), Wide(root_ + "\\moved").c_str()));
  ASSERT_TRUE(MakeDirectory(a));
  ASSERT_TRUE(MakeFile(a + "\\f", FILE_ATTRIBUTE_READONLY));
  while (entry.Name != "f") ASSERT_TRUE(NextEntry(listing, &entry));
  EXPECT_TRUE(ResetAttributes(listing));
  CloseListing(listing);
  EXPECT_EQ(AttributesOf(root_ + "\\moved\\f") & kKept, 0u);
  EXPECT_NE(AttributesOf(a + "\\f") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Win32FileTest, WithoutNtCreateFileNothingBelowTheStartIsTouched) {
  ASSERT_TRUE(MakeDirectory(root_ + "\\sub"));
  ASSERT_TRUE(MakeFile(root_ + "\\sub\\f", FILE_ATTRIBUTE_READONLY));
  std::vector<FindEntry> entries;
  ASSERT_EQ(ListAll(root_, &entries).size(), 3u);
  KeepHeld(0);
  LookUpNtCalls();
  const NtCreateFileCall saved = g_ntCreateFile;
  g_ntCreateFile = nullptr;
  // The start, named by the caller, still opens; nothing inside it does.
  EXPECT_EQ(ListAll(root_, &entries).size(), 3u);
  FindEntry entry;
  EXPECT_EQ(OpenAsWalk(root_ + "\\sub", &entry), nullptr);
  g_ntCreateFile = saved;
  EXPECT_NE(AttributesOf(root_ + "\\sub\\f") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(ResetListed(root_ + "\\sub", "f"));
  EXPECT_EQ(AttributesOf(root_ + "\\sub\\f") & kKept, 0u);
}

TEST_F(Win32FileTest, FolderListedWithAKeyNotItsOwnIsRefused) {
  // The walk hands back the key that the parent's listing gave the folder.
  // A key of another folder, or of another volume, is refused once the
  // folder is open, and the folder let go; a file system that keeps no ids
  // gives 0, and the volume and the name must do.
  struct Case {
    const char* Name;
    const char* KeyOf;  // the folder whose key is handed back
    bool NoId;          // with the id a file system without ids gives
    bool OtherVolume;
    bool Listed;
  };
  const Case cases[] = {
      {"its own key", "\\A", false, false, true},
      {"B's key for A", "\\B", false, false, false},
      {"its id on another volume", "\\A", false, true, false},
      {"a file system without ids: the name must do", "\\B", true, false, true},
      {"without ids, on another volume", "\\A", true, true, false},
  };
  for (const char* name : {"\\A", "\\B"}) ASSERT_TRUE(MakeDirectory(root_ + name));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    KeepHeld(0);
    std::vector<FindEntry> entries;
    ASSERT_EQ(ListAll(root_, &entries).size(), 4u);
    const size_t held = g_held.size();
    QueuedDir queued;
    queued.Key = g_given[root_ + c.KeyOf];
    ASSERT_NE(queued.Key.Id, 0u);
    if (c.NoId) queued.Key.Id = 0;
    if (c.OtherVolume) queued.Key.Volume ^= 1;
    FindEntry entry;
    Listing* listing = OpenListing(root_ + "\\A\\*.*", &queued, &entry);
    EXPECT_EQ(listing != nullptr, c.Listed);
    if (listing != nullptr) {
      EXPECT_EQ(entry.Name, ".");
      CloseListing(listing);
    } else {
      EXPECT_EQ(g_held.size(), held);
    }
  }
}

// NtCreateFile as the system has it, with a record of the options asked for.
NtCreateFileCall g_systemCreate = nullptr;
ULONG g_optionsAsked = 0;

LONG NTAPI RecordingCreate(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                           IO_STATUS_BLOCK* status, LARGE_INTEGER* size, ULONG fileAttributes,
                           ULONG share, ULONG disposition, ULONG options, void* ea,
                           ULONG eaLength) {
  g_optionsAsked |= options;
  return g_systemCreate(handle, access, attributes, status, size, fileAttributes, share,
                        disposition, options, ea, eaLength);
}

class Win32OpenTest : public Win32FileTest {
 protected:
  void SetUp() override {
    Win32FileTest::SetUp();
    LookUpNtCalls();
    ASSERT_NE(g_ntCreateFile, nullptr);
    g_systemCreate = g_ntCreateFile;
    g_ntCreateFile = RecordingCreate;
    g_optionsAsked = 0;
  }
  void TearDown() override {
    g_ntCreateFile = g_systemCreate;
    Win32FileTest::TearDown();
  }
};

TEST_F(Win32OpenTest, ResetAndListingProveTheIdAndTheVolumeListed) {
  // "f" and the folder "d" are listed, then "f" reset and "d" listed, with
  // the keys taken each way the system may give them. A file that took f's
  // name since is refused by its id; the listed one, seen on another volume
  // than its folder's (as the target of a link to another volume would be,
  // its id the same by chance), is refused too, and so is the folder. One
  // open per reset, none by id.
  struct Case {
    const char* Name;
    int FileIdInfo;  // 0: as the system has it; -1: as a system without it
    bool Replaced;
    bool OtherVolume;
    bool Reset;
  };
  const Case cases[] = {
      {"as listed", 0, false, false, true},
      {"replaced", 0, true, false, false},
      {"another volume", 0, false, true, false},
      {"without FILE_ID_INFO: as listed", -1, false, false, true},
      {"without FILE_ID_INFO: replaced", -1, true, false, false},
      {"without FILE_ID_INFO: another volume", -1, false, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string dir = root_ + "\\c" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(dir));
    ASSERT_TRUE(MakeFile(dir + "\\f", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeFile(dir + "\\g", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeDirectory(dir + "\\d"));
    KeepHeld(0);
    g_fileIdInfo = c.FileIdInfo;
    FindEntry entry;
    Listing* listing = OpenAsWalk(dir, &entry);
    ASSERT_NE(listing, nullptr);
    if (c.OtherVolume) listing->Volume ^= 1;
    bool reset = false;
    const std::wstring f = Wide(dir + "\\f");
    QueuedDir d;
    while (NextEntry(listing, &entry)) {
      if (entry.Name == "d") d.Key = entry.Key;
      if (entry.Name != "f") continue;
      if (c.Replaced) {
        ASSERT_TRUE(SetFileAttributesW(f.c_str(), 0));
        ASSERT_TRUE(DeleteFileW(f.c_str()));
        ASSERT_TRUE(MoveFileW(Wide(dir + "\\g").c_str(), f.c_str()));
      }
      const long opens = g_calls[kCallOpen];
      reset = ResetAttributes(listing);
      EXPECT_EQ(g_calls[kCallOpen] - opens, 1);
    }
    CloseListing(listing);
    EXPECT_EQ(reset, c.Reset);
    EXPECT_EQ((AttributesOf(f) & FILE_ATTRIBUTE_READONLY) == 0, c.Reset);
    listing = OpenListing(dir + "\\d\\*.*", &d, &entry);
    EXPECT_EQ(listing != nullptr, !c.OtherVolume);
    CloseListing(listing);
    EXPECT_EQ(g_fileIdInfo, c.FileIdInfo == 0 ? 1 : -1);
  }
  g_fileIdInfo = 0;
  EXPECT_EQ(g_optionsAsked & FILE_OPEN_BY_FILE_ID, 0u);
}

TEST_F(Win32FileTest, FileKeysAreTheSameEitherWay) {
  // Both ways of asking give one file the same id and volume (the older
  // gives the serial's low 32 bits), and two files two ids.
  ASSERT_TRUE(MakeFile(root_ + "\\f", 0));
  ASSERT_TRUE(MakeFile(root_ + "\\g", 0));
  FileKey keys[2][2];
  for (int way = 0; way < 2; ++way) {
    g_fileIdInfo = way == 0 ? 0 : -1;
    for (int file = 0; file < 2; ++file) {
      const HANDLE handle =
          CreateFileW(Wide(root_ + (file == 0 ? "\\f" : "\\g")).c_str(), FILE_READ_ATTRIBUTES,
                      kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(FileKeyOf(handle, &keys[way][file]));
      CloseHandle(handle);
    }
  }
  g_fileIdInfo = 0;
  for (int file = 0; file < 2; ++file) {
    EXPECT_EQ(keys[0][file].Id, keys[1][file].Id);
    EXPECT_EQ(keys[0][file].IdHigh, 0u);
    EXPECT_EQ(static_cast<DWORD>(keys[0][file].Volume), keys[1][file].Volume);
  }
  EXPECT_NE(keys[0][0].Id, keys[0][1].Id);
  EXPECT_EQ(keys[0][0].Volume, keys[0][1].Volume);
}

TEST_F(Win32OpenTest, NoOpenAsksForBackupIntent) {
  // Backup intent would let a caller with the backup or restore privilege
  // enabled pass over an entry's access list; folders open without it.
  ASSERT_TRUE(MakeDirectory(root_ + "\\sub"));
  ASSERT_TRUE(MakeFile(root_ + "\\sub\\f", FILE_ATTRIBUTE_READONLY));
  KeepHeld(0);
  std::vector<FindEntry> entries;
  ASSERT_EQ(ListAll(root_, &entries).size(), 3u);
  FindEntry entry;
  Listing* listing = OpenAsWalk(root_ + "\\sub", &entry);
  ASSERT_NE(listing, nullptr);
  while (entry.Name != "f") ASSERT_TRUE(NextEntry(listing, &entry));
  EXPECT_TRUE(ResetAttributes(listing));
  CloseListing(listing);
  EXPECT_TRUE(ResetListed(root_, "sub"));
  EXPECT_NE(g_optionsAsked & FILE_DIRECTORY_FILE, 0u);
  EXPECT_EQ(g_optionsAsked & FILE_OPEN_FOR_BACKUP_INTENT, 0u);
  EXPECT_EQ(AttributesOf(root_ + "\\sub\\f") & kKept, 0u);
}

// ------------------------------------------------------- the walk's calls

constexpr DWORD kFour = kKept | FILE_ATTRIBUTE_ARCHIVE;

// A tree to walk, by shape.
struct TreeCase {
  const char* Name;
  int Fanout;           // subdirectories of each directory above the last level
  int Levels;           // levels of subdirectories below the start
  int FilesPerDir;      // in every directory, the start included
  int HiddenEvery;      // every n-th directory and every n-th file hidden (0: none)
  const wchar_t* Stem;  // the names' first part
};

// What a built tree holds, taken from the system rather than from the
// recipe: new files carry the archive bit on Windows by default and under
// Wine always, whatever is set.
struct TreeCount {
  long Directories = 0;  // to be listed, the start included
  long Entries = 0;      // what their listings give, "." and ".." included
  long Files = 0;
  long Marked = 0;     // entries carrying any of the four attributes
  long Converted = 0;  // names outside ASCII that the listings give
  // Each directory below the start as the indices of the subdirectories
  // that lead to it.
  std::vector<std::vector<int>> Below;
};

// The folders the walk opens one step each: the listings come breadth
// first, in name order, and each folder is opened from its parent or
// grandparent when that is still held, else from the start; held are the
// start and the chain of the folder listed before it (its last kHeldChain
// steps).
long StepsOfWalk(std::vector<std::vector<int>> dirs) {
  std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  long steps = 0;
  std::vector<int> previous;
  for (const std::vector<int>& dir : dirs) {
    size_t common = 0;
    while (common < previous.size() && common < dir.size() && previous[common] == dir[common]) {
      ++common;
    }
    if (common + kHeldChain < previous.size()) common = 0;
    size_t from = 0;
    if (common + 1 >= dir.size()) {
      from = dir.size() - 1;
    } else if (common + 2 >= dir.size()) {
      from = dir.size() - 2;
    }
    steps += static_cast<long>(dir.size() - from);
    previous = dir;
  }
  return steps;
}

// The walk over real trees, through this platform and the real core, with
// its output going to a file.
class Win32WalkCostTest : public Win32FileTest {
 protected:
  void SetUp() override {
    Win32FileTest::SetUp();
    ASSERT_TRUE(PlatformStart(0, nullptr));
    // The listings make no error-mode calls of their own; they rely on this.
    ASSERT_EQ(GetErrorMode() & kQuietErrors, kQuietErrors);
    // Asked once per process; asked here, they stay out of the counts.
    AnsiIsUtf8();
    LookUpNtCalls();
    output_ = CreateFileW(Wide(root_ + ".out").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(output_, INVALID_HANDLE_VALUE);
    saved_ = g_stdout;
    savedConsole_ = outblock::g_immediate;
    g_stdout = output_;
    outblock::g_immediate = false;
    outblock::g_used = 0;
  }
  void TearDown() override {
    outblock::g_used = 0;
    g_stdout = saved_;
    outblock::g_immediate = savedConsole_;
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    Win32FileTest::TearDown();
  }

  void Build(const std::string& start, const TreeCase& c) {
    count_ = TreeCount();
    files_ = dirs_ = 0;
    stem_ = ToAnsi(c.Stem);
    ASSERT_TRUE(MakeDirectory(start)) << start;
    count_.Directories = 1;
    count_.Entries = 2;
    Fill(start, c, 0, {});
  }

  // Children first, marks after, so that a marked directory is never
  // written into.
  void Fill(const std::string& dir, const TreeCase& c, int level, const std::vector<int>& path) {
    const bool plain = IsAscii(stem_.data(), stem_.size());
    for (int i = 0; i < c.FilesPerDir; ++i) {
      const std::string file = dir + "\\" + stem_ + std::to_string(i) + ".txt";
      ASSERT_TRUE(MakeFile(file, Hidden(c, &files_))) << file;
      ++count_.Files;
      ++count_.Entries;
      if (AttributesOf(file) & kFour) ++count_.Marked;
      if (!plain) ++count_.Converted;
    }
    if (level == c.Levels) return;
    for (int i = 0; i < c.Fanout; ++i) {
      const std::string sub = dir + "\\" + stem_ + "d" + std::to_string(i);
      ASSERT_TRUE(MakeDirectory(sub)) << sub;
      ++count_.Directories;
      count_.Entries += 3;  // its entry in this listing, and its own "." and ".."
      if (!plain) ++count_.Converted;
      std::vector<int> below = path;
      below.push_back(i);
      count_.Below.push_back(below);
      Fill(sub, c, level + 1, below);
      if (HasFatalFailure()) return;
      const DWORD mark = Hidden(c, &dirs_);
      if (mark != 0) {
        ASSERT_TRUE(SetFileAttributesW(Wide(sub).c_str(), mark)) << sub;
      }
      if (AttributesOf(sub) & kFour) ++count_.Marked;
    }
  }

  static DWORD Hidden(const TreeCase& c, int* serial) {
    ++*serial;
    return c.HiddenEvery > 0 && *serial % c.HiddenEvery == 0 ? FILE_ATTRIBUTE_HIDDEN : 0;
  }

  // What was written since the last call.
  std::string Output() {
    std::string bytes;
    if (SetFilePointer(output_, 0, nullptr, FILE_BEGIN) != 0) return bytes;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(output_, block, sizeof block, &got, nullptr) && got > 0) {
      bytes.append(block, got);
    }
    SetFilePointer(output_, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(output_);
    return bytes;
  }

  TreeCount count_;
  int files_ = 0;
  int dirs_ = 0;
  std::string stem_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
  bool savedConsole_ = false;
};

double Ratio(long part, long whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// With nothing to reset, what the walk costs per entry is nothing beyond
// the listing's calls, each of which fills a 64 KiB buffer with records, and
// per file the one clock reading that the title check makes. GetLocalTime
// reads the time the kernel keeps in a page shared with every process, so on
// Windows that reading is no system call. Per directory: each step to it
// (one, from its parent or a sibling's parent, most of the time) opens it
// inside the held folder above, asks its kind and its final path, and later
// closes it; then its file id and volume, a listing call for its records
// and one that says there are no more. A reset opens the entry inside the
// listed folder, asks its final path and its file id and volume, sets the
// attributes and closes it. Output goes out in blocks, not per line.
//
// Under Wine every file reports the archive bit and keeps it, so every file
// is reset on every walk there; the trees of directories alone are the ones
// with nothing to reset.
TEST_F(Win32WalkCostTest, CallsPerEntryAreTheListingAndOneClockReading) {
  const TreeCase cases[] = {
      {"directories, nothing to reset", 6, 3, 0, 0, L""},
      {"directories, every third hidden", 4, 3, 0, 3, L""},
      {"files in a few directories", 4, 1, 60, 0, L"f"},
      {"files and directories, every other one hidden", 4, 1, 60, 2, L"f"},
      {"a chain deeper than the folders held", 1, 40, 0, 0, L""},
      {"cousins whose nearest held ancestor is above the grandparent", 2, 5, 0, 0, L""},
      {"names outside ASCII", 3, 1, 20, 0, L"\x00e9t\x00e9"},
  };
  const size_t lineSize = 2 + LineWidth + 2;
  int index = 0;
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (ToAnsi(c.Stem).find('?') != std::string::npos) {
      std::printf("%s: skipped, the code page has no form for these names\n", c.Name);
      continue;
    }
    const std::string start = root_ + "\\t" + std::to_string(index++);
    Build(start, c);
    if (HasFatalFailure()) return;
    const TreeCount& n = count_;
    const long steps = StepsOfWalk(n.Below);
    const bool plain = IsAscii(stem_.data(), stem_.size());

    const long heldBefore = static_cast<long>(g_held.size());
    const std::vector<long> before = Calls();
    const ULONGLONG started = GetTickCount64();
    ScanState state;
    Walk(start, true, &state);
    ASSERT_TRUE(outblock::FlushHeld());
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    std::vector<long> calls = Calls();
    for (int kind = 0; kind < kCallKinds; ++kind) calls[kind] -= before[kind];
    const long heldAfter = static_cast<long>(g_held.size());

    // The walk did its work on the tree that was built.
    EXPECT_EQ(state.LastDir + 1, n.Directories);
    EXPECT_EQ(state.TotalFiles, n.Files);
    EXPECT_EQ(state.Changed, n.Marked);
    EXPECT_EQ(state.Errors, 0);
    const std::string out = Output();
    EXPECT_EQ(out.size(), 13 + lineSize * static_cast<size_t>(n.Directories));
    EXPECT_EQ(out.compare(0, 13, "Scanning...\r\n"), 0);
    EXPECT_LE(heldAfter, static_cast<long>(kHeldChain) + 1);

    const long resets = n.Marked;
    const long writes = calls[kCallWrite];
    const long titles = calls[kCallTitle];
    const long listings = 2 * n.Directories;
    struct Budget {
      CallKind Kind;
      const char* Call;
      long Expected;
    };
    const Budget budget[] = {
        // The start by its path, every step below it inside a held folder,
        // every entry reset inside its listed folder.
        {kCallOpen, "CreateFileW and NtCreateFile", 1 + steps + resets},
        {kCallExamine, "GetFileInformationByHandleEx for the kind", 1 + steps},
        {kCallFinalPath, "NtQueryObject", 1 + steps + resets},
        {kCallCompare, "CompareStringOrdinal", 0},
        // What the walk let go of: the previous walk's folders, its own
        // but those it still holds, and every reset's handle of its entry.
        {kCallClose, "CloseHandle", heldBefore + 1 + steps - heldAfter + resets},
        {kCallList, "listing calls", listings},
        // Each folder listed gives its entries' volume, and a folder below
        // the start proves the one its parent listed; each reset proves the
        // entry listed.
        {kCallFileId, "GetFileInformationByHandleEx for the id", n.Directories + resets},
        {kCallReadAttributes, "GetFileAttributes", 0},
        {kCallResetAttributes, "SetFileInformationByHandle", resets},
        {kCallFullPath, "GetFullPathNameW", 0},
        {kCallLookup, "ntdll look-ups", 0},
        // A pair around each block written, none per entry or reset.
        {kCallErrorMode, "SetErrorMode", 2 * writes},
        {kCallLastError, "SetLastError and GetLastError", 2 * writes},
        // None for an ASCII text, one for any other: each name listed, and
        // each step's name on the way down.
        {kCallConvert, "text conversion", n.Converted + (plain ? 0 : steps)},
        // One per file, plus the start time and the first title; a title
        // that is set reads the clock once more.
        {kCallClock, "GetLocalTime", n.Files + 2 + titles},
    };
    for (const Budget& b : budget) EXPECT_EQ(calls[b.Kind], b.Expected) << b.Call;
    // Titles follow the seconds digit, not the entries.
    EXPECT_GE(titles, 1);
    EXPECT_LE(static_cast<double>(titles), seconds + 2);
    // Blocks, not lines: at least as many as the bytes fill, and no more
    // than if each held a line less than it can, plus one for each new
    // second the title saw, when what was held went out.
    const long blocks = static_cast<long>((out.size() + kOutputBlock - 1) / kOutputBlock);
    EXPECT_GE(writes, blocks);
    EXPECT_LE(writes, static_cast<long>(out.size() / (kOutputBlock - lineSize)) + 1 + titles);

    const long perDirectory = calls[kCallOpen] + calls[kCallExamine] + calls[kCallFinalPath] +
                              calls[kCallClose] + calls[kCallList] + calls[kCallFileId] -
                              4 * resets - heldBefore;
    std::printf(
        "%s: %ld directories, %ld entries, %ld files, %ld resets, %.2f s\n"
        "  per directory: %.2f steps, each an NtCreateFile, a kind, a final path and a"
        " CloseHandle; a file id and volume; %.2f listing calls; %.2f calls in all\n"
        "  per entry:     %.3f listing calls, %.3f text conversions\n"
        "  per file:      %.3f GetLocalTime, beyond the start time and the titles\n"
        "  per reset:     %.2f NtCreateFile, %.2f final paths, %.2f file ids and volumes,"
        " %.2f SetFileInformationByHandle, %.2f CloseHandle\n"
        "  per run:       %ld WriteFile for %zu bytes (%zu lines), %ld titles, %ld GetLocalTime\n",
        c.Name, n.Directories, n.Entries, n.Files, resets, seconds, Ratio(steps + 1, n.Directories),
        Ratio(calls[kCallList], n.Directories), Ratio(perDirectory, n.Directories),
        Ratio(calls[kCallList], n.Entries), Ratio(calls[kCallConvert], n.Entries),
        Ratio(calls[kCallClock] - 2 - titles, n.Files), Ratio(calls[kCallOpen] - 1 - steps, resets),
        Ratio(calls[kCallFinalPath] - 1 - steps, resets),
        Ratio(calls[kCallFileId] - n.Directories, resets),
        Ratio(calls[kCallResetAttributes], resets),
        Ratio(calls[kCallClose] - (heldBefore + 1 + steps - heldAfter), resets), writes, out.size(),
        out.size() / lineSize, titles, calls[kCallClock]);
  }
}

}  // namespace

// Tests of the Windows platform services against the real system (under
// Wine here). The implementation is compiled into this file so that its
// internals (the command-line split, the long form, the output buffer and
// the call counts) can be checked directly.
#include "platform/win32.cpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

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
    savedConsole_ = g_stdoutIsConsole;
    g_stdout = write_;
    g_outputUsed = 0;
  }
  void TearDown() override {
    g_outputUsed = 0;
    g_stdout = saved_;
    g_stdoutIsConsole = savedConsole_;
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
  g_stdoutIsConsole = false;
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
  EXPECT_TRUE(FlushOutput());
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
  EXPECT_TRUE(FlushOutput());
  EXPECT_EQ(Pending(), "z\r\n");
}

TEST_F(Win32OutputTest, ConsoleGetsOneWritePerLine) {
  g_stdoutIsConsole = true;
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
  g_stdoutIsConsole = true;
  EXPECT_FALSE(WriteLine("lost"));
  g_stdoutIsConsole = false;
  EXPECT_TRUE(WriteLine("held"));
  EXPECT_FALSE(FlushOutput());
  EXPECT_EQ(g_outputUsed, 0u);
  EXPECT_TRUE(FlushOutput());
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
  }
  void TearDown() override {
    std::wstring form;
    if (LongForm(root_, &form)) RemoveTree(form);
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
    EXPECT_TRUE(ResetAttributes(file));
    // Only a path past the limit asks for its full path.
    EXPECT_EQ(g_calls[kCallFullPath] - fullPaths, file.size() > kAttributePathLimit ? 2 : 0);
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
    EXPECT_FALSE(ResetAttributes(path));
    EXPECT_EQ(Calls(), before) << path;
  }
  const std::vector<long> before = Calls();
  FindEntry entry;
  EXPECT_EQ(OpenListing(root_ + "\\f?\\*.*", &entry), nullptr);
  EXPECT_EQ(OpenListing(std::string("C:\\\0\\*.*", 7), &entry), nullptr);
  EXPECT_EQ(OpenListing("", &entry), nullptr);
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
    EXPECT_FALSE(ResetAttributes(path)) << path;
    EXPECT_EQ(GetErrorMode(), 0u) << "error mode restored";
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ResetAttributes(file));
  EXPECT_EQ(AttributesOf(file) & kKept, 0u);
}

std::set<std::string> ListAll(const std::string& dir, std::vector<FindEntry>* entries) {
  std::set<std::string> names;
  FindEntry entry;
  Listing* listing = OpenListing(dir + "\\*.*", &entry);
  if (listing == nullptr) return names;
  do {
    names.insert(entry.Name);
    entries->push_back(entry);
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
  for (const Case& c : {Case{kAttributePathLimit, 0}, Case{kAttributePathLimit + 1, 2}}) {
    const std::string file = PathOfLength(dir, c.Length);
    ASSERT_TRUE(MakeFile(file, FILE_ATTRIBUTE_HIDDEN));
    const long before = g_calls[kCallFullPath];
    uint32_t word = 0;
    EXPECT_TRUE(ReadAttributes(file, &word)) << c.Length;
    EXPECT_NE(word & FILE_ATTRIBUTE_HIDDEN, 0u) << c.Length;
    EXPECT_TRUE(ResetAttributes(file)) << c.Length;
    EXPECT_EQ(g_calls[kCallFullPath] - before, c.FullPaths) << c.Length;
    EXPECT_EQ(AttributesOf(file) & kKept, 0u) << c.Length;
  }
  // A pattern of MAX_PATH - 1 characters is the longest the plain call takes.
  for (const Case& c : {Case{kListingPatternLimit, 0}, Case{kListingPatternLimit + 1, 1}}) {
    const std::string listed = PathOfLength(dir, c.Length - 4, 'q');
    ASSERT_TRUE(MakeDirectory(listed));
    ASSERT_TRUE(MakeFile(listed + "\\x", 0));
    const long before = g_calls[kCallFullPath];
    std::vector<FindEntry> entries;
    EXPECT_EQ(ListAll(listed, &entries), (std::set<std::string>{".", "..", "x"})) << c.Length;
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
  EXPECT_EQ(OpenListing(root_ + "\\missing\\*.*", &entry), nullptr);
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
  EXPECT_FALSE(ResetAttributes(root_ + "\\inner\\a?..?..?victim"));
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
    const std::vector<long> before = Calls();
    std::vector<FindEntry> entries;
    EXPECT_EQ(ListAll(dir, &entries).size(), static_cast<size_t>(sizes[run] + 2));
    cost[run] = Calls();
    for (int kind = 0; kind < kCallKinds; ++kind) cost[run][kind] -= before[kind];
  }
  EXPECT_EQ(cost[1][kCallFindNext] - cost[0][kCallFindNext], sizes[1] - sizes[0]);
  cost[0][kCallFindNext] = cost[1][kCallFindNext] = 0;
  EXPECT_EQ(cost[0], cost[1]);
  EXPECT_EQ(cost[0][kCallFindFirst], 1);
  EXPECT_EQ(cost[0][kCallFindClose], 1);
}

}  // namespace

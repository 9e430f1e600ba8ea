// A whole run on the fake platform, the fuzz input being the argument text
// and the world a small fixed tree. Whatever the text: the run ends with 0
// or 1, its output is whole CR LF lines that start with the banner, the
// path it acts on is the one the argument rules give, and nothing outside
// the walked directory, nor anything behind a link, is changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/run.h"
#include "tests/expected.h"
#include "tests/fake_platform.h"
#include "tests/fuzz/check.h"

// A use of the platform that breaks the walk's contract is a finding.
void FakeBreach(const std::string& what) {
  std::fprintf(stderr, "fake platform: %s\n", what.c_str());
  std::abort();
}

namespace {

// Lines as the output holds them, each with its CR LF.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const std::string kBannerText = Text({kBanner});
const std::string kMustProvideText = Text({kMustProvide});
const std::string kHelpText = Text(kHelp);

// C: holds the tree T and, beside it, Out. Names "S" and "s" give the
// switch search something to cut inside a path.
void BuildWorld(const std::string& arguments) {
  FakeReset();
  Fake.Arguments = arguments;
  Fake.CurrentDir = "C:\\T";
  Fake.ClockMs = 36000000;
  Fake.ClockStepMs = 300;
  Fake.Attributes["C:"] = 16;    // the drive as the walk lists it
  Fake.Attributes["C:\\"] = 16;  // its root, as the directory test reads it
  FakeAdd("C:\\T", 16);
  FakeAdd("C:\\T\\a", 1);
  FakeAdd("C:\\T\\S", 16 | 2);
  FakeAdd("C:\\T\\S\\b", 32);
  FakeAdd("C:\\T\\s", 16);
  FakeAdd("C:\\T\\s\\c", 4);
  FakeAdd("C:\\T\\Link", 16 | 1024 | 1);
  FakeAdd("C:\\T\\Link\\in", 2);
  FakeAdd("C:\\Out", 16 | 4);
  FakeAdd("C:\\Out\\x", 1 | 2 | 4 | 32);
  FakeAdd("C:\\Out\\S", 16);
  FakeAdd("C:\\Out\\S\\y", 2);
}

std::string Parent(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The start path that the argument rules make of the text, worked out
// with plain string operations: the last "/S" of any case cut out and
// blanks trimmed, "/" made "\", and "." made the current directory.
std::string Normalised(std::string text, bool* recurse) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const size_t at = upper.rfind("/S");
  *recurse = at != std::string::npos;
  if (*recurse) {
    text.erase(at, 2);
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text == ".") text = Fake.CurrentDir;
  return text;
}

std::string StripBackslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Whether the world holds the path as a directory, by the test's rules.
bool NamesDirectory(const std::string& path, const std::map<std::string, uint32_t>& attributes) {
  const std::string trimmed = StripBackslashes(path);
  if (trimmed == ".") return true;
  const std::string asked = !path.empty() && path.back() == ':' ? path + "\\" : trimmed;
  const auto it = attributes.find(asked);
  return it != attributes.end() && (it->second & 16) != 0;
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < output.size();) {
    const size_t end = output.find("\r\n", from);
    if (end == std::string::npos) break;  // callers have checked the last CR LF
    lines.push_back(output.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

void CheckWalk(const std::string& start, bool recurse,
               const std::map<std::string, uint32_t>& before) {
  const std::vector<std::string> lines = Lines(Fake.Output);
  FUZZ_CHECK(lines.size() >= 4);
  FUZZ_CHECK(lines[1] == "Scanning...");
  size_t i = 2;
  int directory_lines = 0;
  for (; i < lines.size() && !StartsWith(lines[i], " Found "); ++i) {
    if (StartsWith(lines[i], "+ ")) {
      FUZZ_CHECK(lines[i].size() == 79);
      ++directory_lines;
    } else {
      FUZZ_CHECK(StartsWith(lines[i], "Error: failed to change \""));
    }
  }
  FUZZ_CHECK(i < lines.size() && EndsWith(lines[i], "."));
  FUZZ_CHECK(StartsWith(lines.back(), " Runtime ") && EndsWith(lines.back(), " seconds."));

  // The walk starts at the path given, and every later listing is of a
  // directory found, not through a link, in an earlier one.
  FUZZ_CHECK(!Fake.Listed.empty() && Fake.Listed[0] == start + "\\*.*");
  FUZZ_CHECK(recurse || Fake.Listed.size() == 1);
  FUZZ_CHECK(directory_lines <= static_cast<int>(Fake.Listed.size()));
  std::set<std::string> listed = {start};
  for (size_t k = 1; k < Fake.Listed.size(); ++k) {
    const std::string& pattern = Fake.Listed[k];
    FUZZ_CHECK(EndsWith(pattern, "\\*.*"));
    const std::string dir = pattern.substr(0, pattern.size() - 4);
    FUZZ_CHECK(listed.count(Parent(dir)) == 1);
    const auto it = before.find(dir);
    FUZZ_CHECK(it != before.end() && (it->second & 16) != 0 && (it->second & 1024) == 0);
    listed.insert(dir);
  }
  // Only entries of listed directories are reset, the start never.
  for (const std::string& reset : Fake.Resets) {
    FUZZ_CHECK(listed.count(Parent(reset)) == 1);
    FUZZ_CHECK(reset != start);
  }
  // A link named as the start is walked; one met on the way is not.
  const std::string link = "C:\\T\\Link";
  const bool through_link = start != link && !Under(start, link);
  for (const auto& [path, attributes] : before) {
    const uint32_t now = Fake.Attributes.at(path);
    if (!Under(path, start) || (through_link && Under(path, link))) {
      FUZZ_CHECK(now == attributes);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string arguments(reinterpret_cast<const char*>(data), size);
  BuildWorld(arguments);
  const std::map<std::string, uint32_t> before = Fake.Attributes;
  const int status = ::Run();

  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK(StartsWith(Fake.Output, kBannerText));
  FUZZ_CHECK(EndsWith(Fake.Output, "\r\n"));
  FUZZ_CHECK(Fake.OpenListings == 0);
  // A walk begun was ended, so the fake checked every directory due.
  FUZZ_CHECK(!Fake.WalkBegun);
  for (const std::string& title : Fake.Titles) FUZZ_CHECK(StartsWith(title, "FLAGWIPE "));

  const std::string rest = Fake.Output.substr(kBannerText.size());
  if (arguments.find('?') != std::string::npos) {
    FUZZ_CHECK(status == 0 && rest == kHelpText);
    FUZZ_CHECK(Fake.Listed.empty() && Fake.Resets.empty() && Fake.Titles.empty());
    return 0;
  }
  bool recurse = false;
  const std::string path = Normalised(arguments, &recurse);
  if (NamesDirectory(path, before)) {
    FUZZ_CHECK(status == 0);
    CheckWalk(StripBackslashes(path), recurse, before);
    return 0;
  }
  FUZZ_CHECK(Fake.Listed.empty() && Fake.Resets.empty() && Fake.Titles.empty());
  if (path.empty()) {
    FUZZ_CHECK(status == 0 && rest == kMustProvideText);
  } else {
    FUZZ_CHECK(status == 1 && rest == "Error: path (" + path + ") not found.\r\n");
  }
  return 0;
}

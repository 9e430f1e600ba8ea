// The Linux services themselves, on the real file system: each test builds
// what it needs in a scratch folder of its own and removes it afterwards.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dosattrib.h"
#include "scanner/scanstate.h"
#include "scanner/walk.h"

namespace {

constexpr char kKey[] = "user.DOSATTRIB";

// A step that another process could take at any moment, taken right after
// the statx that examines the entry named (by that name, or through a
// descriptor of it), once: the listing's later reads of that entry then
// meet what the step left.
const char* g_stepAfter = nullptr;
void (*g_step)() = nullptr;

bool Examines(int dirFd, const char* path, int flags) {
  if (g_stepAfter == nullptr) return false;
  if (path[0] != '\0') return std::strcmp(path, g_stepAfter) == 0;
  if ((flags & AT_EMPTY_PATH) == 0) return false;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size <= 0) return false;
  target[size] = '\0';
  const char* last = std::strrchr(target, '/');
  return last != nullptr && std::strcmp(last + 1, g_stepAfter) == 0;
}

}  // namespace

// The platform's own statx calls come here, in place of the C library's.
extern "C" int statx(int dirFd, const char* path, int flags, unsigned int mask,
                     struct statx* status) {
  const long got = syscall(SYS_statx, dirFd, path, flags, mask, status);
  if (got == 0 && Examines(dirFd, path, flags)) {
    g_stepAfter = nullptr;
    g_step();
  }
  return static_cast<int>(got);
}

namespace {

// A native path as the core spells it.
std::string Core(const std::string& native) {
  std::string core = native;
  for (char& c : core) {
    if (c == '/') c = '\\';
  }
  return core;
}

class LinuxPlatformTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The umask is read once, at the first reset; an entry of its own runs
    // the tests that need another.
    const char* mask = std::getenv("FLAGWIPE_TEST_UMASK");
    umask(mask != nullptr ? static_cast<mode_t>(std::strtoul(mask, nullptr, 8)) : 022);
    ASSERT_TRUE(PlatformStart(0, nullptr));
  }

  void SetUp() override {
    char pattern[] = "/tmp/flagwipe-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    // A mount a test left behind goes first.
    for (const char* mounted : {"mnt", "later"}) umount2(Path(mounted).c_str(), MNT_DETACH);
    // Whatever a test left read-only is made removable first.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
    // A tree deeper than the longest path the system takes in one call.
    if (access(root_.c_str(), F_OK) == 0) {
      const std::string command = "rm -rf '" + root_ + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string CorePath(const std::string& relative) const { return Core(Path(relative)); }

  void MakeFile(const std::string& relative, mode_t mode) {
    const int fd = open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << relative;
    close(fd);
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0);
  }

  void MakeDir(const std::string& relative, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0700), 0) << relative;
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0);
  }

  // A descriptor of the directory relative names, opened a component at a
  // time: its path may be longer than the system takes in one call.
  int OpenDeep(const std::string& relative) const {
    int fd = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t at = 0; fd >= 0 && at < relative.size();) {
      size_t end = relative.find('/', at);
      if (end == std::string::npos) end = relative.size();
      const int next = openat(fd, relative.substr(at, end - at).c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = next;
      at = end + 1;
    }
    return fd;
  }

  // Makes a directory of any depth, from a descriptor of its parent.
  void MakeDeepDir(const std::string& relative) {
    const size_t cut = relative.rfind('/');
    const int parent = OpenDeep(cut == std::string::npos ? "" : relative.substr(0, cut));
    ASSERT_GE(parent, 0) << relative.size();
    const std::string name = cut == std::string::npos ? relative : relative.substr(cut + 1);
    EXPECT_EQ(mkdirat(parent, name.c_str(), 0755), 0) << relative.size();
    close(parent);
  }

  // Swaps the directory at relative for another, "spare", moved in under
  // its name; a new "spare" is made.
  void SwapDir(const std::string& relative) {
    const size_t cut = relative.rfind('/');
    const int parent = OpenDeep(relative.substr(0, cut));
    const int root = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    const std::string name = relative.substr(cut + 1);
    EXPECT_EQ(renameat(parent, name.c_str(), parent, (name + ".old").c_str()), 0);
    EXPECT_EQ(renameat(root, "spare", parent, name.c_str()), 0);
    EXPECT_EQ(mkdirat(root, "spare", 0755), 0);
    close(root);
    close(parent);
  }

  mode_t Mode(const std::string& relative) const {
    struct stat status;
    if (lstat(Path(relative).c_str(), &status) != 0) return static_cast<mode_t>(-1);
    return status.st_mode & 07777;
  }

  // Stores a user.DOSATTRIB text; false where the file system keeps no user
  // xattrs.
  bool TryStore(const std::string& relative, const std::string& text) {
    if (lsetxattr(Path(relative).c_str(), kKey, text.data(), text.size(), 0) == 0) return true;
    EXPECT_EQ(errno, ENOTSUP) << relative;
    return false;
  }

  void Store(const std::string& relative, const std::string& text) {
    ASSERT_EQ(lsetxattr(Path(relative).c_str(), kKey, text.data(), text.size(), 0), 0) << relative;
  }

  // The stored word, or -1 when there is no value or it is in no known form.
  int64_t Stored(const std::string& relative) const {
    unsigned char value[256];
    const ssize_t size = lgetxattr(Path(relative).c_str(), kKey, value, sizeof value);
    uint32_t word = 0;
    if (size < 0 || !ReadDosAttrib(value, static_cast<size_t>(size), &word)) return -1;
    return word;
  }

  // Begins a walk over the directory the core path names, as the walk does.
  void Begin(const std::string& start) {
    BeginWalk(start, true);
    start_ = start;
    keys_.clear();
  }

  // The key of a directory, read by its path: what a listing would give.
  DirKey KeyOf(const std::string& relative) const {
    struct stat status;
    if (lstat(Path(relative).c_str(), &status) != 0) return DirKey();
    return DirKey{status.st_ino, status.st_dev};
  }

  // The keys the walk would pass with the listing of the core path dir: the
  // ones that listings gave it and the directories above it, or key itself
  // when given; none for the start.
  const QueuedDir* QueuedFor(const std::string& dir, const DirKey* key = nullptr) {
    if (dir == start_) return nullptr;
    auto above = [](const std::string& path) {
      const size_t cut = path.rfind('\\');
      return cut == std::string::npos ? std::string() : path.substr(0, cut);
    };
    auto known = [this](const std::string& path) {
      const auto it = keys_.find(path);
      return path.size() <= start_.size() || it == keys_.end() ? DirKey() : it->second;
    };
    queued_.Key = key != nullptr ? *key : known(dir);
    queued_.Parent = known(above(dir));
    queued_.Grandparent = known(above(above(dir)));
    return &queued_;
  }

  // Opens the listing of the core path dir with the keys the walk would
  // pass, and notes the keys of the directories it gives.
  Listing* Open(const std::string& dir, FindEntry* entry, const DirKey* key = nullptr) {
    Listing* listing = OpenListing(dir + "\\*.*", QueuedFor(dir, key), entry);
    listed_ = dir;
    return listing;
  }

  bool Next(Listing* listing, FindEntry* entry) {
    if (!NextEntry(listing, entry)) return false;
    if (WalkEnters(*entry)) keys_[listed_ + "\\" + entry->Name] = entry->Key;
    return true;
  }

  // Every entry of a listing of dir (relative; "" is the root), by name.
  std::map<std::string, uint32_t> List(const std::string& relative) {
    std::map<std::string, uint32_t> names;
    FindEntry entry;
    const std::string dir = relative.empty() ? Core(root_) : CorePath(relative);
    Listing* listing = Open(dir, &entry);
    if (listing == nullptr) return names;
    do {
      EXPECT_EQ(names.count(entry.Name), 0u) << entry.Name;
      names[entry.Name] = entry.Attributes;
    } while (Next(listing, &entry));
    CloseListing(listing);
    return names;
  }

  // Lists dir (relative; "" is the root) up to the entry named and resets
  // that entry, as the walk does; false when it is not listed or the reset
  // fails.
  bool ResetListed(const std::string& relative, const std::string& name) {
    FindEntry entry;
    const std::string dir = relative.empty() ? Core(root_) : CorePath(relative);
    Listing* listing = Open(dir, &entry);
    if (listing == nullptr) return false;
    bool found = entry.Name == name;
    while (!found && Next(listing, &entry)) found = entry.Name == name;
    const bool reset = found && ResetAttributes(listing);
    CloseListing(listing);
    return reset;
  }

  std::string start_;
  std::map<std::string, DirKey> keys_;
  QueuedDir queued_;
  std::string listed_;
  std::string root_;
};

TEST_F(LinuxPlatformTest, ListingGivesEachEntryOnceWithWhatItIs) {
  MakeDir("sub");
  MakeDir("locked", 0555);
  MakeFile("plain", 0644);
  MakeFile("readonly", 0444);
  MakeFile("ownerwrite", 0244);
  MakeFile("a\x01z", 0644);
  ASSERT_EQ(symlink("sub", Path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("readonly", Path("filelink").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0444), 0);
  Begin(Core(root_));
  const std::map<std::string, uint32_t> expected = {
      {".", kAttributeDirectory},
      {"sub", kAttributeDirectory},
      {"locked", kAttributeDirectory | kAttributeReadOnly},
      {"plain", 0},
      {"readonly", kAttributeReadOnly},
      {"ownerwrite", 0},
      // A control byte is presented as "?", which no service takes.
      {"a?z", 0},
      // Links are reparse points and nothing more: their targets are not
      // looked at.
      {"dirlink", kAttributeReparsePoint},
      {"filelink", kAttributeReparsePoint},
      // A FIFO carries nothing to reset, whatever its mode.
      {"pipe", 0},
  };
  EXPECT_EQ(List(""), expected);
  EXPECT_FALSE(ResetListed("", "a?z"));
}

TEST_F(LinuxPlatformTest, StoredValuesShowInTheListingAndAResetClearsThem) {
  struct Case {
    const char* Name;
    const char* Text;
    uint32_t Listed;      // the bits the listing shows
    int64_t StoredAfter;  // the stored word after the reset
  };
  const Case cases[] = {
      {"hidden", "0x2", kAttributeHidden, 0},
      {"all", "0x27", kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive,
       0},
      // Bits a reset does not clear are kept, and not shown.
      {"kept", "0x120", kAttributeArchive, 0x100},
      {"unknown", "junk", 0, -1},
  };
  for (const Case& c : cases) {
    MakeFile(c.Name, 0644);
    if (!TryStore(c.Name, c.Text)) GTEST_SKIP() << "no user xattrs on " << root_;
  }
  Begin(Core(root_));
  std::map<std::string, uint32_t> listed = List("");
  for (const Case& c : cases) {
    EXPECT_EQ(listed[c.Name], c.Listed) << c.Name;
    EXPECT_TRUE(ResetListed("", c.Name)) << c.Name;
    EXPECT_EQ(Stored(c.Name), c.StoredAfter) << c.Name;
  }
  listed = List("");
  for (const Case& c : cases) EXPECT_EQ(listed[c.Name], 0u) << c.Name;
}

TEST_F(LinuxPlatformTest, AResetGivesWriteBitsOnlyToWhatHasNone) {
  struct Case {
    const char* Name;
    bool Directory;
    mode_t Before;
    mode_t After;
  };
  // The umask is 022.
  const Case cases[] = {
      {"ro", false, 0444, 0644},         {"owneronly", false, 0400, 0600},
      {"exec", false, 0555, 0755},       {"writable", false, 0644, 0644},
      {"groupwrite", false, 0464, 0464}, {"setuid", false, 04555, 04755},
      {"dir", true, 0555, 0755},
  };
  for (const Case& c : cases) {
    if (c.Directory) {
      MakeDir(c.Name, c.Before);
    } else {
      MakeFile(c.Name, c.Before);
    }
  }
  Begin(Core(root_));
  for (const Case& c : cases) {
    EXPECT_TRUE(ResetListed("", c.Name)) << c.Name;
    EXPECT_EQ(Mode(c.Name), c.After) << c.Name;
  }
}

TEST_F(LinuxPlatformTest, LinksAreNeverFollowed) {
  MakeDir("outside");
  MakeFile("outside/victim", 0444);
  MakeDir("tree");
  MakeDir("tree/sub");
  ASSERT_EQ(symlink(Path("outside/victim").c_str(), Path("tree/filelink").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/dirlink").c_str()), 0);
  const bool stores = TryStore("outside/victim", "0x2");
  const std::string tree = CorePath("tree");
  Begin(tree);
  FindEntry entry;
  Listing* listing = Open(tree, &entry);
  ASSERT_NE(listing, nullptr);
  while (Next(listing, &entry)) {
  }
  CloseListing(listing);
  // A link is not reset, and nothing is reached through one, even given
  // the key of what it leads to.
  const DirKey outside = KeyOf("outside");
  EXPECT_FALSE(ResetListed("tree", "filelink"));
  EXPECT_EQ(Open(tree + "\\dirlink", &entry, &outside), nullptr);
  EXPECT_FALSE(ResetListed("tree/dirlink", "victim"));
  // Nor is anything outside the walk's start.
  EXPECT_FALSE(ResetListed("outside", "victim"));
  EXPECT_EQ(Open(CorePath("outside"), &entry, &outside), nullptr);
  EXPECT_EQ(Open(tree + "\\sub\\..\\..\\outside", &entry, &outside), nullptr);
  EXPECT_EQ(Mode("outside/victim"), 0444u);
  if (stores) {
    EXPECT_EQ(Stored("outside/victim"), 2);
  }
  // A directory swapped for a link after its parent was listed is not
  // entered either.
  ASSERT_EQ(rename(Path("tree/sub").c_str(), Path("tree/gone").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/sub").c_str()), 0);
  EXPECT_EQ(Open(tree + "\\sub", &entry, &outside), nullptr);
  EXPECT_EQ(Open(tree + "\\sub", &entry), nullptr);
  EXPECT_FALSE(ResetListed("tree/sub", "victim"));
  EXPECT_EQ(Mode("outside/victim"), 0444u);
}

// The walk names its start before listing; the start is opened by its name
// and everything else beneath it. A listing of anything else first is
// refused, and a second walk in the process works.
TEST_F(LinuxPlatformTest, ListingsBelongToTheWalkBegun) {
  MakeDir("one");
  MakeDir("one/sub");
  MakeDir("two");
  MakeDir("two/sub");
  const std::string one = CorePath("one");
  const std::string two = CorePath("two");
  MakeFile("one/ro", 0444);
  FindEntry entry;
  Begin(one);
  const DirKey oneSub = KeyOf("one/sub");
  const DirKey twoSub = KeyOf("two/sub");
  // Below the start, before the start is listed.
  EXPECT_EQ(Open(one + "\\sub", &entry, &oneSub), nullptr);
  // Another directory than the start.
  EXPECT_EQ(Open(two, &entry), nullptr);
  EXPECT_EQ(List("one").count("sub"), 1u);
  Listing* listing = Open(one + "\\sub", &entry);
  EXPECT_NE(listing, nullptr);
  CloseListing(listing);
  EXPECT_EQ(Open(two + "\\sub", &entry, &twoSub), nullptr);
  // The start listed again is read from its descriptor.
  EXPECT_TRUE(ResetListed("one", "ro"));
  EXPECT_EQ(Mode("one/ro"), 0644u);

  Begin(two);
  // The walk before is over.
  EXPECT_EQ(Open(one + "\\sub", &entry, &oneSub), nullptr);
  listing = Open(two, &entry);
  ASSERT_NE(listing, nullptr);
  while (Next(listing, &entry)) {
  }
  CloseListing(listing);
  listing = Open(two + "\\sub", &entry);
  EXPECT_NE(listing, nullptr);
  CloseListing(listing);
  // Once ended, the walk lists nothing more, its start included.
  EndWalk();
  EXPECT_EQ(Open(two + "\\sub", &entry, &twoSub), nullptr);
  EXPECT_EQ(Open(two, &entry), nullptr);
}

// A directory swapped for another directory between its parent's listing
// and its own turn is refused, whichever directory held open it is opened
// from: the start, the directory listed last (a chain), the start again
// for a grandchild, and past the longest path the system takes in one call,
// the parent or grandparent kept from the last directory opened step by
// step. Unswapped, each is listed from there.
TEST_F(LinuxPlatformTest, ADirectorySwappedForAnotherBeforeItsTurnIsRefused) {
  // A chain deep enough that its bottom lies past PATH_MAX below the start.
  std::vector<std::string> chain = {"t"};
  for (int level = 0; level < 17; ++level)
    chain.push_back(chain.back() + "/" + std::string(250, static_cast<char>('a' + level)));
  const std::string deep = chain.back();
  for (const std::string& dir : chain) MakeDeepDir(dir);
  for (const char* dir : {"t/a", "t/b", "t/c", "t/a/x", "t/a/y", "t/b/z", "t/b/z/w"}) MakeDir(dir);
  for (const char* dir : {"/p", "/q", "/r", "/p/g", "/q/g", "/r/g"}) MakeDeepDir(deep + dir);
  MakeDir("spare");
  struct Step {
    std::string Dir;  // listed to its end, in this order
    bool Swapped;     // for another directory just before
  };
  std::vector<Step> steps = {
      {"t", false},       // the start, by its name
      {"t/a", false},     // from the start
      {"t/c", true},      // likewise
      {"t/b", false},     // likewise
      {"t/a/x", false},   // from the start, its parent not held
      {"t/a/y", true},    // likewise
      {"t/b/z", false},   // likewise
      {"t/b/z/w", true},  // from its parent, the directory listed last
  };
  // Down the chain, each from its parent listed last.
  for (size_t i = 1; i < chain.size(); ++i) steps.push_back({chain[i], false});
  const std::vector<Step> bottom = {
      {deep + "/p", false},    // from its parent, listed last
      {deep + "/q", true},     // step by step from the start; its parent kept
      {deep + "/r", false},    // from the kept parent
      {deep + "/p/g", true},   // from the kept grandparent
      {deep + "/q/g", false},  // its parent refused, it is not listed at all
      {deep + "/r/g", false},  // from its parent, listed last
  };
  steps.insert(steps.end(), bottom.begin(), bottom.end());
  Begin(CorePath("t"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Dir.size() < 20             ? step.Dir
                 : step.Dir.size() >= deep.size() ? "bottom" + step.Dir.substr(deep.size())
                                                  : std::to_string(step.Dir.size()) + " bytes");
    if (step.Swapped) SwapDir(step.Dir);
    const bool refused = step.Swapped || step.Dir == deep + "/q/g";
    const std::map<std::string, uint32_t> names = List(step.Dir);
    EXPECT_EQ(names.empty(), refused);
    // What the listing gave is what the directory now holds.
    if (!refused) {
      EXPECT_EQ(names.count("."), 1u);
    }
  }
}

// The walk as the program runs it, twice in one process: every read-only
// file of each tree, at every depth, is reset.
TEST_F(LinuxPlatformTest, TheWalkResetsEveryLevelOfEachTree) {
  const char* const files[] = {"ro", "sub/ro", "sub/deeper/ro"};
  for (const char* tree : {"one", "two"}) {
    MakeDir(tree);
    MakeDir(std::string(tree) + "/sub");
    MakeDir(std::string(tree) + "/sub/deeper");
    for (const char* file : files) MakeFile(std::string(tree) + "/" + file, 0444);
  }
  for (const char* tree : {"one", "two"}) {
    ScanState state;
    Walk(CorePath(tree), true, &state);
    EXPECT_EQ(state.TotalFiles, 3) << tree;
    EXPECT_EQ(state.Changed, 3) << tree;
    EXPECT_EQ(state.Errors, 0) << tree;
    for (const char* file : files) {
      EXPECT_EQ(Mode(std::string(tree) + "/" + file), 0644u) << tree << "/" << file;
    }
  }
  WritePending(OutputMoment::NewSecond);
}

// A reset acts on the entry the listing gave last, and on none before the
// first real entry (the invented ".") or once the listing has ended.
TEST_F(LinuxPlatformTest, AResetActsOnTheEntryJustListedAlone) {
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  for (const char* name : {"a", "b", "c"}) MakeFile(name, 0444);
  Begin(Core(root_));
  FindEntry entry;
  Listing* listing = Open(Core(root_), &entry);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(entry.Name, ".");
  EXPECT_FALSE(ResetAttributes(listing));
  EXPECT_EQ(Mode(""), 0555u);
  std::vector<std::string> done;
  while (NextEntry(listing, &entry)) {
    EXPECT_TRUE(ResetAttributes(listing)) << entry.Name;
    done.push_back(entry.Name);
    for (const char* name : {"a", "b", "c"}) {
      const bool reset = std::find(done.begin(), done.end(), name) != done.end();
      EXPECT_EQ(Mode(name), reset ? 0644u : 0444u) << entry.Name << " then " << name;
    }
  }
  EXPECT_EQ(done.size(), 3u);
  // Made read-only again, the entry listed last is not reset once the
  // listing has ended.
  ASSERT_EQ(chmod(Path(done.back()).c_str(), 0444), 0);
  EXPECT_FALSE(ResetAttributes(listing));
  EXPECT_EQ(Mode(done.back()), 0444u);
  CloseListing(listing);
  EXPECT_EQ(Mode(""), 0555u);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
}

// Run by root, a reset leaves a file with a second name as it is: that name
// may lie outside the tree. The count is the larger of the one the listing
// saw and the one at the reset, so a name added or removed in between
// does not get the file reset either. With one name all along it is reset.
TEST_F(LinuxPlatformTest, RootLeavesAFileWithAnotherName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* Name;
    bool LinkedWhenListed;
    bool LinkedAtReset;
    bool Reset;
  };
  const Case cases[] = {
      {"one", false, false, true},
      {"two", true, true, false},
      {"unlinked", true, false, false},
      {"linked", false, true, false},
  };
  for (const Case& c : cases) {
    MakeFile(c.Name, 0444);
    if (c.LinkedWhenListed) {
      ASSERT_EQ(link(Path(c.Name).c_str(), Path(std::string(c.Name) + ".2").c_str()), 0);
    }
  }
  Begin(Core(root_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string other = Path(std::string(c.Name) + ".2");
    FindEntry entry;
    Listing* listing = Open(Core(root_), &entry);
    ASSERT_NE(listing, nullptr);
    bool found = false;
    while (!found && Next(listing, &entry)) found = entry.Name == c.Name;
    ASSERT_TRUE(found);
    if (c.LinkedWhenListed && !c.LinkedAtReset) {
      ASSERT_EQ(unlink(other.c_str()), 0);
    }
    if (!c.LinkedWhenListed && c.LinkedAtReset) {
      ASSERT_EQ(link(Path(c.Name).c_str(), other.c_str()), 0);
    }
    EXPECT_EQ(ResetAttributes(listing), c.Reset);
    CloseListing(listing);
    EXPECT_EQ(Mode(c.Name), c.Reset ? 0644u : 0444u);
  }
}

// A directory that is the root of another mount is a reparse point in its
// parent's listing and is never entered or reset: neither as listed, nor
// when it is mounted on after its parent's listing, even with the key of
// what is mounted there.
TEST_F(LinuxPlatformTest, AMountRootIsNeverEnteredNorReset) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  MakeDir("mnt", 0555);
  MakeDir("later");
  if (mount("none", Path("mnt").c_str(), "tmpfs", 0, "mode=0555") != 0)
    GTEST_SKIP() << "cannot mount tmpfs here";
  Begin(Core(root_));
  const std::map<std::string, uint32_t> names = List("");
  EXPECT_EQ(names.at("mnt"), kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_EQ(names.at("later"), kAttributeDirectory);
  EXPECT_FALSE(ResetListed("", "mnt"));
  EXPECT_EQ(Mode("mnt"), 0555u);
  ASSERT_EQ(mount("none", Path("later").c_str(), "tmpfs", 0, "mode=0555"), 0);
  const DirKey mounted = KeyOf("later");
  FindEntry entry;
  EXPECT_EQ(Open(CorePath("later"), &entry), nullptr);
  EXPECT_EQ(Open(CorePath("later"), &entry, &mounted), nullptr);
  EXPECT_EQ(umount(Path("later").c_str()), 0);
  EXPECT_EQ(umount(Path("mnt").c_str()), 0);
}

// An NTFS volume mounted with ntfs-3g keeps the attribute word in
// system.ntfs_attrib_be, big-endian: the listing reads it there and a reset
// clears the four bits and keeps the rest (a word left with none reads back
// as normal, 0x80).
TEST_F(LinuxPlatformTest, AnNtfsVolumeKeepsTheWordInItsOwnValue) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string image = Path("ntfs.img");
  const std::string make = "truncate -s 16M '" + image +
                           "' && PATH=$PATH:/usr/sbin:/sbin mkntfs -F -Q -q '" + image +
                           "' >/dev/null 2>&1";
  MakeDir("mnt");
  const std::string mount = "ntfs-3g '" + image + "' '" + Path("mnt") + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "no mkntfs or ntfs-3g mount here";
  static constexpr char kNtfs[] = "system.ntfs_attrib_be";
  struct Case {
    const char* Name;
    bool Directory;
    uint32_t Word;
    uint32_t Listed;  // the bits the listing shows
    uint32_t After;
  };
  const Case cases[] = {
      {"hidden-archive", false, 0x22, kAttributeHidden | kAttributeArchive, 0x80},
      {"system", false, 0x04, kAttributeSystem, 0x80},
      {"temporary-kept", false, 0x120, kAttributeArchive, 0x100},
      {"hidden-dir", true, 0x12, kAttributeDirectory | kAttributeHidden, 0x10},
  };
  auto word = [this](const std::string& relative) -> int64_t {
    unsigned char value[4];
    if (lgetxattr(Path(relative).c_str(), kNtfs, value, sizeof value) != 4) return -1;
    return int64_t{value[0]} << 24 | value[1] << 16 | value[2] << 8 | value[3];
  };
  for (const Case& c : cases) {
    const std::string name = std::string("mnt/") + c.Name;
    if (c.Directory) {
      MakeDir(name);
    } else {
      // With a line in it: ntfs-3g takes a file with the system bit and
      // less than that for a special file of its own.
      MakeFile(name, 0644);
      const int fd = open(Path(name).c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_EQ(write(fd, "text\n", 5), 5);
      close(fd);
    }
    const unsigned char value[4] = {
        static_cast<unsigned char>(c.Word >> 24), static_cast<unsigned char>(c.Word >> 16),
        static_cast<unsigned char>(c.Word >> 8), static_cast<unsigned char>(c.Word)};
    ASSERT_EQ(lsetxattr(Path(name).c_str(), kNtfs, value, sizeof value, 0), 0) << c.Name;
  }
  Begin(CorePath("mnt"));
  const std::map<std::string, uint32_t> listed = List("mnt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = std::string("mnt/") + c.Name;
    ASSERT_EQ(listed.count(c.Name), 1u);
    EXPECT_EQ(listed.at(c.Name) & ~kAttributeReadOnly, c.Listed);
    EXPECT_TRUE(ResetListed("mnt", c.Name));
    EXPECT_EQ(word(name), c.After);
  }
  EndWalk();
}

// Where the umask lets a read-only file gain its group's write bit, a file
// whose access ACL has entries beyond the three that mirror the mode gains
// the owner's alone: its group bits are the ACL's mask. Run only by the
// test entry that sets that umask (FLAGWIPE_TEST_UMASK=002), since the
// umask is read once per process.
TEST_F(LinuxPlatformTest, AFileWithAnExtendedAclGainsTheOwnersWriteBitAlone) {
  const char* mask = std::getenv("FLAGWIPE_TEST_UMASK");
  if (mask == nullptr || std::string(mask) != "002") GTEST_SKIP() << "needs umask 002";
  struct Case {
    const char* Name;
    const char* Entry;  // added to the ACL; null: none
    mode_t After;
  };
  const Case cases[] = {
      {"plain", nullptr, 0664},
      {"named user", "u:nobody:r", 0644},
      {"named group", "g:nogroup:r", 0644},
  };
  for (const Case& c : cases) {
    MakeFile(c.Name, 0444);
    if (c.Entry == nullptr) continue;
    const std::string command =
        std::string("setfacl -m ") + c.Entry + " '" + Path(c.Name) + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ACLs here";
    ASSERT_EQ(chmod(Path(c.Name).c_str(), 0444), 0);
  }
  Begin(Core(root_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(ResetListed("", c.Name));
    EXPECT_EQ(Mode(c.Name), c.After);
  }
}

// A reset acts only on the inode the listing examined: a name that now
// leads to another file, whatever that file's link count, is left alone.
TEST_F(LinuxPlatformTest, AResetLeavesAnEntryReplacedSinceTheListing) {
  MakeFile("listed", 0444);
  MakeFile("other", 0444);
  Begin(Core(root_));
  FindEntry entry;
  Listing* listing = Open(Core(root_), &entry);
  ASSERT_NE(listing, nullptr);
  bool found = false;
  while (!found && NextEntry(listing, &entry)) found = entry.Name == "listed";
  ASSERT_TRUE(found);
  // One name, as the listing saw, but another inode.
  ASSERT_EQ(rename(Path("other").c_str(), Path("listed").c_str()), 0);
  EXPECT_FALSE(ResetAttributes(listing));
  EXPECT_EQ(Mode("listed"), 0444u);
  CloseListing(listing);
}

// The listing reads an entry's value from the inode its statx examined,
// through that entry's own descriptor, never by the name again: a name
// swapped for another file, or mounted over, in between changes nothing.
std::string g_swapRoot;

void SwapListed() {
  const std::string listed = g_swapRoot + "/listed";
  const std::string other = g_swapRoot + "/other";
  ASSERT_EQ(
      syscall(SYS_renameat2, AT_FDCWD, listed.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE),
      0);
}

void MountOverMnt() {
  ASSERT_EQ(mount("none", (g_swapRoot + "/mnt").c_str(), "ramfs", 0, nullptr), 0);
}

TEST_F(LinuxPlatformTest, TheListingReadsTheValueOfTheInodeItExamined) {
  MakeFile("listed", 0644);
  MakeFile("other", 0444);
  if (!TryStore("other", "0x2")) GTEST_SKIP() << "no user xattrs on " << root_;
  g_swapRoot = root_;
  g_step = SwapListed;
  g_stepAfter = "listed";
  Begin(Core(root_));
  const std::map<std::string, uint32_t> listed = List("");
  EXPECT_EQ(g_stepAfter, nullptr) << "the listing never examined the entry";
  g_stepAfter = nullptr;
  // 0644 without a value: neither read-only (the other's mode) nor hidden
  // (the other's value).
  EXPECT_EQ(listed.at("listed"), 0u);
}

TEST_F(LinuxPlatformTest, AMountOverAListedNameIsNotReadNorTakenForTheStore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace of its own";
  MakeDir("mnt");
  MakeFile("valued", 0644);
  if (!TryStore("mnt", "0x2")) GTEST_SKIP() << "no user xattrs on " << root_;
  Store("valued", "0x2");
  g_swapRoot = root_;
  g_step = MountOverMnt;
  g_stepAfter = "mnt";
  Begin(Core(root_));
  std::map<std::string, uint32_t> listed = List("");
  EXPECT_EQ(g_stepAfter, nullptr) << "the listing never examined the entry";
  g_stepAfter = nullptr;
  // The ramfs mount, which keeps no xattrs, was not asked: the directory
  // under it was, through the listing's descriptor.
  EXPECT_EQ(listed.at("mnt"), kAttributeDirectory | kAttributeHidden);
  ASSERT_EQ(umount2(Path("mnt").c_str(), MNT_DETACH), 0);
  // Nor did its answer make the whole file system one without values.
  listed = List("");
  EXPECT_EQ(listed.at("valued"), kAttributeHidden);
  EXPECT_EQ(listed.at("mnt"), kAttributeDirectory | kAttributeHidden);
}

}  // namespace

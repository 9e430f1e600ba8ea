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
    umask(022);
    ASSERT_TRUE(PlatformStart(0, nullptr));
  }

  void SetUp() override {
    char pattern[] = "/tmp/flagwipe-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    // Whatever a test left read-only is made removable first.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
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

  // Every entry of a listing of dir (relative; "" is the root), by name.
  std::map<std::string, uint32_t> List(const std::string& relative) {
    std::map<std::string, uint32_t> names;
    FindEntry entry;
    const std::string dir = relative.empty() ? Core(root_) : CorePath(relative);
    Listing* listing = OpenListing(dir + "\\*.*", &entry);
    if (listing == nullptr) return names;
    do {
      EXPECT_EQ(names.count(entry.Name), 0u) << entry.Name;
      names[entry.Name] = entry.Attributes;
    } while (NextEntry(listing, &entry));
    CloseListing(listing);
    return names;
  }

  // Lists dir (relative; "" is the root) up to the entry named and resets
  // that entry, as the walk does; false when it is not listed or the reset
  // fails.
  bool ResetListed(const std::string& relative, const std::string& name) {
    FindEntry entry;
    const std::string dir = relative.empty() ? Core(root_) : CorePath(relative);
    Listing* listing = OpenListing(dir + "\\*.*", &entry);
    if (listing == nullptr) return false;
    bool found = entry.Name == name;
    while (!found && NextEntry(listing, &entry)) found = entry.Name == name;
    const bool reset = found && ResetAttributes(listing);
    CloseListing(listing);
    return reset;
  }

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
  BeginWalk(Core(root_));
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
  BeginWalk(Core(root_));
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
  BeginWalk(Core(root_));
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
  BeginWalk(tree);
  FindEntry entry;
  Listing* listing = OpenListing(tree + "\\*.*", &entry);
  ASSERT_NE(listing, nullptr);
  CloseListing(listing);
  // A link is not reset, and nothing is reached through one.
  EXPECT_FALSE(ResetListed("tree", "filelink"));
  EXPECT_EQ(OpenListing(tree + "\\dirlink\\*.*", &entry), nullptr);
  EXPECT_FALSE(ResetListed("tree/dirlink", "victim"));
  // Nor is anything outside the walk's start.
  EXPECT_FALSE(ResetListed("outside", "victim"));
  EXPECT_EQ(OpenListing(CorePath("outside") + "\\*.*", &entry), nullptr);
  EXPECT_EQ(OpenListing(tree + "\\sub\\..\\..\\outside\\*.*", &entry), nullptr);
  EXPECT_EQ(Mode("outside/victim"), 0444u);
  if (stores) {
    EXPECT_EQ(Stored("outside/victim"), 2);
  }
  // A directory swapped for a link after its parent was listed is not
  // entered either.
  ASSERT_EQ(rename(Path("tree/sub").c_str(), Path("tree/gone").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/sub").c_str()), 0);
  EXPECT_EQ(OpenListing(tree + "\\sub\\*.*", &entry), nullptr);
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
  BeginWalk(one);
  // Below the start, before the start is listed.
  EXPECT_EQ(OpenListing(one + "\\sub\\*.*", &entry), nullptr);
  // Another directory than the start.
  EXPECT_EQ(OpenListing(two + "\\*.*", &entry), nullptr);
  Listing* listing = OpenListing(one + "\\*.*", &entry);
  ASSERT_NE(listing, nullptr);
  CloseListing(listing);
  listing = OpenListing(one + "\\sub\\*.*", &entry);
  EXPECT_NE(listing, nullptr);
  CloseListing(listing);
  EXPECT_TRUE(ResetListed("one", "ro"));
  EXPECT_EQ(Mode("one/ro"), 0644u);
  EXPECT_EQ(OpenListing(two + "\\sub\\*.*", &entry), nullptr);

  BeginWalk(two);
  // The walk before is over.
  EXPECT_EQ(OpenListing(one + "\\sub\\*.*", &entry), nullptr);
  listing = OpenListing(two + "\\*.*", &entry);
  ASSERT_NE(listing, nullptr);
  CloseListing(listing);
  listing = OpenListing(two + "\\sub\\*.*", &entry);
  EXPECT_NE(listing, nullptr);
  CloseListing(listing);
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
  BeginWalk(Core(root_));
  FindEntry entry;
  Listing* listing = OpenListing(Core(root_) + "\\*.*", &entry);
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
// may lie outside the tree. With one name left it is reset.
TEST_F(LinuxPlatformTest, RootLeavesAFileWithAnotherName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  MakeFile("linked", 0444);
  ASSERT_EQ(link(Path("linked").c_str(), Path("other").c_str()), 0);
  BeginWalk(Core(root_));
  EXPECT_FALSE(ResetListed("", "linked"));
  EXPECT_EQ(Mode("linked"), 0444u);
  ASSERT_EQ(unlink(Path("other").c_str()), 0);
  EXPECT_TRUE(ResetListed("", "linked"));
  EXPECT_EQ(Mode("linked"), 0644u);
}

// A reset acts only on the inode the listing examined: a name that now
// leads to another file, whatever that file's link count, is left alone.
TEST_F(LinuxPlatformTest, AResetLeavesAnEntryReplacedSinceTheListing) {
  MakeFile("listed", 0444);
  MakeFile("other", 0444);
  BeginWalk(Core(root_));
  FindEntry entry;
  Listing* listing = OpenListing(Core(root_) + "\\*.*", &entry);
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
  BeginWalk(Core(root_));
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
  BeginWalk(Core(root_));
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

// The mode rules of a Linux reset, case by case: the mode found, the kind of
// entry, set-id bits, the umask, an extended ACL, and the hard-link rule.
#include "platform/linux/modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using linux_platform::ClearedMode;
using linux_platform::GainsSharedWrite;
using linux_platform::KeptForLinks;

constexpr mode_t kFile = S_IFREG;
constexpr mode_t kDir = S_IFDIR;

struct ModeCase {
  mode_t Found;  // kind and mode
  mode_t Umask;
  bool Acl;       // an access ACL beyond the mode's three entries
  bool Done;      // false: refused, the owner could not write it after all
  mode_t Wanted;  // the mode the reset leaves
  bool Shared;    // without an ACL, group or others would gain write
};

TEST(ClearedModeTest, OnlyWhatHasNoWriteBitGainsAndNeverMoreThanReadingAllows) {
  const ModeCase cases[] = {
      // Files: the owner's write bit, and write where reading is, within
      // the umask.
      {kFile | 0444, 022, false, true, 0644, false},
      {kFile | 0444, 002, false, true, 0664, true},
      {kFile | 0444, 000, false, true, 0666, true},
      {kFile | 0400, 000, false, true, 0600, false},
      {kFile | 0040, 000, false, true, 0260, true},
      {kFile | 0555, 022, false, true, 0755, false},
      {kFile | 0000, 000, false, true, 0200, false},
      // Anything with a write bit is not read-only and is left as it is.
      {kFile | 0644, 000, false, true, 0644, false},
      {kFile | 0464, 000, false, true, 0464, false},
      {kFile | 0204, 000, false, true, 0204, false},
      {kDir | 0775, 000, false, true, 0775, false},
      // A umask that masks the owner's write bit refuses the reset.
      {kFile | 0444, 0200, false, false, 0444, false},
      {kFile | 0444, 0222, false, false, 0444, false},
      {kDir | 0555, 0277, false, false, 0555, false},
      // The owner's write bit alone: directories, set-id files, ACL files.
      {kDir | 0555, 000, false, true, 0755, false},
      {kDir | 0555, 022, false, true, 0755, false},
      {kDir | 0444, 000, false, true, 0644, false},
      {kDir | 01555, 000, false, true, 01755, false},
      {kFile | 04555, 000, false, true, 04755, false},
      {kFile | 02555, 000, false, true, 02755, false},
      {kFile | 06444, 002, false, true, 06644, false},
      {kFile | 0444, 000, true, true, 0644, true},
      {kFile | 0444, 002, true, true, 0644, true},
      {kFile | 0444, 022, true, true, 0644, false},
      {kFile | 0444, 0200, true, false, 0444, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode 0" << c.Found << " umask 0" << c.Umask
                                    << (c.Acl ? " ACL" : ""));
    mode_t wanted = 07777;
    EXPECT_EQ(ClearedMode(c.Found, c.Umask, c.Acl, &wanted), c.Done);
    EXPECT_EQ(wanted, c.Wanted) << std::oct << wanted;
    EXPECT_EQ(GainsSharedWrite(c.Found, c.Umask), c.Shared);
  }
}

struct LinkCase {
  const char* Name;
  mode_t Found;
  nlink_t Listed;  // the count the listing saw
  nlink_t Links;   // the count at the reset
  bool Privileged;
  bool Owned;  // the caller owns the file
  bool Kept;
};

TEST(KeptForLinksTest, AFileWithOtherNamesIsLeftUnlessItsOwnOrdinaryUserResetsIt) {
  const LinkCase cases[] = {
      {"one name, root", kFile | 0444, 1, 1, true, true, false},
      {"two names, root", kFile | 0444, 2, 2, true, true, true},
      {"two names, root on another's file", kFile | 0444, 2, 2, true, false, true},
      {"two names, their owner", kFile | 0444, 2, 2, false, true, false},
      {"two names, another user", kFile | 0444, 2, 2, false, false, true},
      {"a name unlinked since the listing", kFile | 0444, 2, 1, true, true, true},
      {"a name linked since the listing", kFile | 0444, 1, 2, true, true, true},
      {"a directory's links are its subdirectories", kDir | 0555, 5, 5, true, false, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uid_t owner = 1000;
    EXPECT_EQ(KeptForLinks(c.Found, c.Listed, c.Links, c.Privileged, owner, c.Owned ? owner : 0),
              c.Kept);
  }
}

}  // namespace

// The mode rules of a Linux reset, case by case: the mode found, the kind of
// entry, set-id bits, the umask, an extended ACL, file capabilities, a
// set-group-ID bit the kernel would drop, the mode read back, and the
// hard-link rule.
#include "platform/linux/modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using linux_platform::ClearedMode;
using linux_platform::GainsSharedWrite;
using linux_platform::HoldsMode;
using linux_platform::KeptForLinks;
using linux_platform::LosesSetGroupId;

constexpr mode_t kFile = S_IFREG;
constexpr mode_t kDir = S_IFDIR;

// What a file carries besides its mode.
enum Carries { kPlain, kAcl, kCapability };

struct ModeCase {
  mode_t Found;  // kind and mode
  mode_t Umask;
  Carries Extra;  // an access ACL beyond the mode's three entries, or file
                  // capabilities
  bool Done;      // false: refused, the owner could not write it after all
  mode_t Wanted;  // the mode the reset leaves
  bool Shared;    // without either, group or others would gain write
};

TEST(ClearedModeTest, OnlyWhatHasNoWriteBitGainsAndNeverMoreThanReadingAllows) {
  const ModeCase cases[] = {
      // Files: the owner's write bit, and write where reading is, within
      // the umask.
      {kFile | 0444, 022, kPlain, true, 0644, false},
      {kFile | 0444, 002, kPlain, true, 0664, true},
      {kFile | 0444, 000, kPlain, true, 0666, true},
      {kFile | 0400, 000, kPlain, true, 0600, false},
      {kFile | 0040, 000, kPlain, true, 0260, true},
      {kFile | 0555, 022, kPlain, true, 0755, false},
      {kFile | 0000, 000, kPlain, true, 0200, false},
      // Anything with a write bit is not read-only and is left as it is.
      {kFile | 0644, 000, kPlain, true, 0644, false},
      {kFile | 0464, 000, kPlain, true, 0464, false},
      {kFile | 0204, 000, kPlain, true, 0204, false},
      {kDir | 0775, 000, kPlain, true, 0775, false},
      // A umask that masks the owner's write bit refuses the reset.
      {kFile | 0444, 0200, kPlain, false, 0444, false},
      {kFile | 0444, 0222, kPlain, false, 0444, false},
      {kDir | 0555, 0277, kPlain, false, 0555, false},
      // The owner's write bit alone: directories, set-id files, ACL files,
      // files with capabilities.
      {kDir | 0555, 000, kPlain, true, 0755, false},
      {kDir | 0555, 022, kPlain, true, 0755, false},
      {kDir | 0444, 000, kPlain, true, 0644, false},
      {kDir | 01555, 000, kPlain, true, 01755, false},
      {kFile | 04555, 000, kPlain, true, 04755, false},
      {kFile | 02555, 000, kPlain, true, 02755, false},
      {kFile | 06444, 002, kPlain, true, 06644, false},
      {kFile | 0444, 000, kAcl, true, 0644, true},
      {kFile | 0444, 002, kAcl, true, 0644, true},
      {kFile | 0444, 022, kAcl, true, 0644, false},
      {kFile | 0444, 0200, kAcl, false, 0444, false},
      {kFile | 0555, 002, kCapability, true, 0755, true},
      {kFile | 0555, 000, kCapability, true, 0755, true},
      {kFile | 0440, 000, kCapability, true, 0640, true},
      {kFile | 0444, 022, kCapability, true, 0644, false},
      {kFile | 0444, 0200, kCapability, false, 0444, false},
      {kFile | 0755, 000, kCapability, true, 0755, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode 0" << c.Found << " umask 0" << c.Umask
                                    << (c.Extra == kAcl ? " ACL" : "")
                                    << (c.Extra == kCapability ? " capabilities" : ""));
    mode_t wanted = 07777;
    EXPECT_EQ(ClearedMode(c.Found, c.Umask, c.Extra == kAcl, c.Extra == kCapability, &wanted),
              c.Done);
    EXPECT_EQ(wanted, c.Wanted) << std::oct << wanted;
    EXPECT_EQ(GainsSharedWrite(c.Found, c.Umask), c.Shared);
  }
}

struct SetGroupIdCase {
  const char* Name;
  mode_t Found;
  mode_t Wanted;
  bool InGroup;     // the file's group is one of the caller's
  bool KeepsSetId;  // CAP_FSETID
  bool Loses;
};

TEST(LosesSetGroupIdTest, AChangeTheKernelWouldStripOfSetGroupIdIsRefused) {
  const SetGroupIdCase cases[] = {
      {"file, caller outside the group", kFile | 02444, 02644, false, false, true},
      {"directory, caller outside the group", kDir | 02555, 02755, false, false, true},
      {"both set-id bits, caller outside the group", kFile | 06555, 06755, false, false, true},
      {"caller in the group", kFile | 02444, 02644, true, false, false},
      {"caller with CAP_FSETID", kDir | 02555, 02755, false, true, false},
      {"set-user-ID alone survives a change of mode", kFile | 04555, 04755, false, false, false},
      {"no set-id bit", kFile | 0444, 0644, false, false, false},
      {"no change of mode, nothing to lose", kFile | 02644, 02644, false, false, false},
  };
  for (const SetGroupIdCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LosesSetGroupId(c.Found, c.Wanted, c.InGroup, c.KeepsSetId), c.Loses);
  }
}

struct ReadBackCase {
  const char* Name;
  mode_t Found;
  mode_t Wanted;
  mode_t Got;  // the mode read back after the change
  bool Holds;
};

TEST(HoldsModeTest, OnlyAnAddedWriteBitMayBeMissingAfterTheChange) {
  const ReadBackCase cases[] = {
      {"as wanted", kFile | 0444, 0664, kFile | 0664, true},
      {"set-group-ID dropped", kFile | 02444, 02644, kFile | 0644, false},
      {"set-user-ID dropped", kFile | 04555, 04755, kFile | 0755, false},
      {"an added write bit missing", kFile | 0444, 0664, kFile | 0644, true},
      {"no added bit held at all", kDir | 0555, 0755, kDir | 0555, true},
      {"a read bit lost", kFile | 0444, 0644, kFile | 0640, false},
      {"a bit nobody asked for", kFile | 0444, 0644, kFile | 0646, false},
      {"the sticky bit dropped", kDir | 01555, 01755, kDir | 0755, false},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(HoldsMode(c.Found, c.Wanted, c.Got), c.Holds);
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

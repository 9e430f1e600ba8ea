// The reset of one entry on Linux: its mode and its stored value, changed
// on the inode that the listing examined, through a descriptor, never by a
// name looked up again.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/internal.h"
#include "platform/linux/modes.h"

using namespace linux_platform;

namespace {

NewerCall g_fchmodat2;

// Changes the mode of the opened entry itself. Where fchmodat2 is missing
// (before Linux 6.6), the descriptor's /proc link reaches the same inode;
// fchmod refuses an O_PATH descriptor.
bool ChmodOpened(int fd, mode_t mode) {
  if (!g_fchmodat2.Missing) {
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return true;
    if (!TryOlderWay(&g_fchmodat2)) return false;
  }
  const bool done = chmod(ProcPathOf(fd).Text, mode) == 0;
  SettleOlderWay(&g_fchmodat2, done);
  return done;
}

// Who the caller is, read at the first reset: the effective user, whether
// it may change files it does not own (root, or a holder of CAP_FOWNER),
// whether its changes of mode keep set-group-ID bits (CAP_FSETID), its
// groups, and its umask, which nothing changes while the program runs. A
// caller whose rights cannot be read is taken to have the first and lack
// the second, and one whose groups cannot be read to be in its effective
// group alone, which only makes more entries be left as they are.
struct Caller {
  bool Known = false;
  bool Privileged = true;
  bool KeepsSetId = false;
  uid_t User = 0;
  std::vector<gid_t> Groups;  // the effective group, then the others
  mode_t Umask = 022;
};
Caller g_caller;

bool HoldsCapability(const __user_cap_data_struct* data, unsigned capability) {
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

const Caller& TheCaller() {
  if (!g_caller.Known) {
    g_caller.Known = true;
    g_caller.User = geteuid();
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    const bool read = syscall(SYS_capget, &header, data) == 0;
    g_caller.Privileged = g_caller.User == 0 || !read || HoldsCapability(data, CAP_FOWNER);
    g_caller.KeepsSetId = read && HoldsCapability(data, CAP_FSETID);
    g_caller.Groups.assign(1, getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
      g_caller.Groups.resize(1 + static_cast<size_t>(count));
      const int got = getgroups(count, g_caller.Groups.data() + 1);
      g_caller.Groups.resize(1 + static_cast<size_t>(got > 0 ? got : 0));
    }
    g_caller.Umask = umask(0);
    umask(g_caller.Umask);
  }
  return g_caller;
}

bool InGroup(const Caller& caller, gid_t group) {
  for (const gid_t own : caller.Groups) {
    if (own == group) return true;
  }
  return false;
}

// Whether the entry behind an O_PATH descriptor has an access ACL beyond
// the three entries that mirror the mode (see ClearedMode). A value that
// cannot be read is taken for such an ACL, which only narrows what is
// added.
bool HasExtendedAcl(int fd) {
  unsigned char value[kSmallValue];
  const ssize_t size = ValueOfOpened(fd, "system.posix_acl_access", value, sizeof value);
  if (size < 0) return errno != ENODATA && errno != ENOTSUP;
  // A 4-byte version, then 8 bytes an entry: a 16-bit tag, 16-bit
  // permissions, a 32-bit id, little-endian.
  constexpr unsigned kUser = 2, kGroup = 8, kMask = 0x10;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const unsigned tag = value[at] | static_cast<unsigned>(value[at + 1]) << 8;
    if (tag == kUser || tag == kGroup || tag == kMask) return true;
  }
  return false;
}

// Whether the file behind an O_PATH descriptor carries file capabilities
// (see ClearedMode). A value that cannot be read is taken for one.
bool HasFileCapabilities(int fd) {
  unsigned char value[kSmallValue];
  if (ValueOfOpened(fd, "security.capability", value, sizeof value) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// Resets the entry behind an O_PATH descriptor, which must be the inode
// the listing examined (seen): a name swapped since, or unlinked between
// the opening and here, leaves nothing to act on. A link or a special file
// is never touched, and a file kept for its hard links (KeptForLinks) is
// left as it is. The mode comes first, so that an owner who is not root
// may then write the stored value; both must succeed. A value the listing
// did not read (there was none, or it could not be read) is not read here
// either.
bool ResetOpened(int fd, Store store, const EntrySeen& seen) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (status.st_dev != seen.Device || status.st_ino != seen.Inode) return false;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  const Caller& caller = TheCaller();
  if (KeptForLinks(status.st_mode, seen.Links, status.st_nlink, caller.Privileged, status.st_uid,
                   caller.User))
    return false;
  // The server's word is the truth on a share: the mode is its shadow.
  if (IsSmb(store)) return ClearSmbWord(fd, store);
  // The ACL and the capabilities are asked for only where they can change
  // the outcome.
  const bool shared = GainsSharedWrite(status.st_mode, caller.Umask);
  const bool acl = shared && HasExtendedAcl(fd);
  const bool capability = shared && !acl && HasFileCapabilities(fd);
  mode_t wanted = 0;
  if (!ClearedMode(status.st_mode, caller.Umask, acl, capability, &wanted)) return false;
  const mode_t found = status.st_mode;
  if (wanted != (found & 07777)) {
    if (LosesSetGroupId(found, wanted, InGroup(caller, status.st_gid), caller.KeepsSetId))
      return false;
    if (!ChmodOpened(fd, wanted)) return false;
    // Read back: rules the check above cannot see (a user namespace, a
    // server's own) may have dropped a bit. Only the added write bits may
    // be missing: a file system that sets them by its mount options alone
    // (ntfs-3g) answers success and keeps its mode.
    if (fstat(fd, &status) != 0 || !HoldsMode(found, wanted, status.st_mode)) return false;
  }
  if (seen.Absent) return true;
  return ClearStored(fd, store);
}

}  // namespace

bool ResetAttributes(Listing* listing) {
  const ListedEntry last = LastListed(listing);
  // A name that reaches the core holding a wildcard, its own or a byte it
  // cannot carry shown as "?", is refused as every path holding one is.
  if (last.Name == nullptr || !last.Seen->Resettable ||
      HasWildcardOrNul(last.Name, last.NameSize) || NeedsPresenting(last.Name, last.NameSize))
    return false;
  // A FAT volume keeps the four bits in the entry itself.
  if (last.AttributeStore == Store::Fat) return ResetFatEntry(last.DirFd, last.Name, last.Seen);
  // Opened once, without following a link or entering a mount.
  const int fd = OpenEntry(last.DirFd, last.Name, last.Device);
  if (fd < 0) return false;
  const bool reset = ResetOpened(fd, last.AttributeStore, *last.Seen);
  close(fd);
  return reset;
}

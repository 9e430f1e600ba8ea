// The reset of one entry on Linux: its mode and its stored value, changed
// on the inode that the listing examined, through a descriptor, never by a
// name looked up again.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
// and its umask, which nothing changes while the program runs. A caller
// whose rights cannot be read is taken to have them, which only makes more
// files be left as they are.
struct Caller {
  bool Known = false;
  bool Privileged = true;
  uid_t User = 0;
  mode_t Umask = 022;
};
Caller g_caller;

const Caller& TheCaller() {
  if (!g_caller.Known) {
    g_caller.Known = true;
    g_caller.User = geteuid();
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    g_caller.Privileged = g_caller.User == 0 || syscall(SYS_capget, &header, data) != 0 ||
                          (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
    g_caller.Umask = umask(0);
    umask(g_caller.Umask);
  }
  return g_caller;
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
  // The ACL is asked for only where it can change the outcome.
  const bool acl = GainsSharedWrite(status.st_mode, caller.Umask) && HasExtendedAcl(fd);
  mode_t wanted = 0;
  if (!ClearedMode(status.st_mode, caller.Umask, acl, &wanted)) return false;
  if (wanted != (status.st_mode & 07777) && !ChmodOpened(fd, wanted)) return false;
  if (seen.Absent) return true;
  return ClearStored(fd, store);
}

}  // namespace

bool ResetAttributes(Listing* listing) {
  const ListedEntry last = LastListed(listing);
  // A name that reaches the core holding a wildcard, its own or a byte it
  // cannot carry shown as "?", is refused as every path holding one is.
  if (last.Name == nullptr || !last.Seen->Known || HasWildcardOrNul(last.Name, last.NameSize) ||
      NeedsPresenting(last.Name, last.NameSize))
    return false;
  // A FAT volume keeps the four bits in the entry itself.
  if (last.Kind == Store::Fat) return ResetFatEntry(last.DirFd, last.Name, last.Seen);
  // Opened once, without following a link or entering a mount.
  const int fd = OpenEntry(last.DirFd, last.Name);
  if (fd < 0) return false;
  const bool reset = ResetOpened(fd, last.Kind, *last.Seen);
  close(fd);
  return reset;
}

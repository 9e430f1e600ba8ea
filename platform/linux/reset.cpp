// The reset of one entry on Linux: its mode and its stored value, changed
// on the inode that was examined, through a descriptor, never by a name
// looked up again.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "platform/dosattrib.h"
#include "platform/linux/internal.h"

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

// The mode a reset leaves, from the mode found on the entry. Only an entry
// with no write bit at all is read-only, and only such an entry gains
// anything: the owner's write bit, and a write bit wherever reading is
// allowed, within the umask; never a read or execute bit. A directory and a
// set-id file gain the owner's write bit alone, whatever the umask: a
// directory that others may write lets them rename and replace what it
// holds, and a set-id program that others may write runs their code with
// its owner's rights. False when the umask masks the owner's write bit,
// which would leave the entry read-only to its owner.
bool ClearedMode(mode_t found, mode_t mask, mode_t* wanted) {
  const mode_t mode = found & 07777;
  *wanted = mode;
  if ((mode & 0222) != 0) return true;
  if ((mask & 0200) != 0) return false;
  mode_t added = 0200;
  if (!S_ISDIR(found) && (mode & (S_ISUID | S_ISGID)) == 0) added |= (mode & 044) >> 1;
  *wanted = static_cast<mode_t>(mode | (added & ~mask));
  return true;
}

// Reads or, with write set, writes (replacing only) a value of the entry
// behind an O_PATH descriptor: the size read or 0 written, or -1 with errno.
ssize_t ValueOfOpened(int fd, const char* key, unsigned char* value, size_t size, bool write) {
  const ProcPath path = ProcPathOf(fd);
  if (!g_xattrat.Missing && ProcFds() >= 0) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                      write ? static_cast<uint32_t>(XATTR_REPLACE) : 0u};
    const long got = syscall(write ? SYS_setxattrat : SYS_getxattrat, ProcFds(),
                             path.Text + kProcStem, 0, key, &args, sizeof args);
    if (got >= 0) return static_cast<ssize_t>(got);
    if (!TryOlderWay(&g_xattrat)) return -1;
  }
  const ssize_t done = write ? setxattr(path.Text, key, value, size, XATTR_REPLACE)
                             : getxattr(path.Text, key, value, size);
  SettleOlderWay(&g_xattrat, done >= 0);
  return done;
}

// Writes the stored value of the opened entry back with the four bits
// cleared, in the form it had. It is read here, right before the write and
// on the same descriptor, rather than kept from the listing: what is written
// must keep what is stored now (Samba may have set the creation time since),
// and the window in which a client's write can be lost stays as short as
// xattrs allow. Both go through the descriptor's /proc link, since the
// f*xattr calls refuse an O_PATH descriptor; the name is not looked up
// again. No value, or one in no known form, is left as it is; a value that
// cannot be read is a failure, not a reset.
bool ClearStored(int fd, Store store) {
  if (store == Store::None) return true;
  const char* key = KeyOf(store);
  unsigned char small[kSmallValue];
  const unsigned char* value = small;
  ssize_t size = ValueOfOpened(fd, key, small, sizeof small, false);
  if (size < 0 && errno == ERANGE) {
    value = g_largeValue;
    size = ValueOfOpened(fd, key, g_largeValue, sizeof g_largeValue, false);
  }
  if (size < 0) return errno == ENODATA || errno == ENOTSUP;
  std::string cleared;
  bool changed = false;
  const size_t length = static_cast<size_t>(size);
  const bool known = store == Store::Ntfs ? ClearNtfsAttrib(value, length, &cleared, &changed)
                                          : ClearDosAttrib(value, length, &cleared, &changed);
  if (!known || !changed) return true;
  // Replace only: a value removed since it was read is not brought back.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(cleared.data());
  if (ValueOfOpened(fd, key, bytes, cleared.size(), true) == 0) return true;
  return errno == ENODATA;
}

// Who the caller is, read at the first reset: the effective user, and
// whether it may change files it does not own (root, or a holder of
// CAP_FOWNER). A caller whose rights cannot be read is taken to have them,
// which only makes more files be left as they are.
struct Caller {
  bool Known = false;
  bool Privileged = true;
  uid_t User = 0;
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
  }
  return g_caller;
}

// Whether the entry behind an O_PATH descriptor has an access ACL beyond
// the three entries that mirror the mode. Its group bits are then the
// ACL's mask, and a group write bit would give write to every named user
// and group that the mask now holds back. A value that cannot be read is
// taken for such an ACL, which only narrows what is added.
bool HasExtendedAcl(int fd) {
  unsigned char value[kSmallValue];
  const ssize_t size = ValueOfOpened(fd, "system.posix_acl_access", value, sizeof value, false);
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
// the opening and here, leaves nothing to act on, and the link count taken
// is the larger of the two, since the one read here may no longer count
// the name in the tree. A link or a special file is never touched. A file
// with more than one hard link is left as it is unless the caller owns it
// and cannot change the files of others: its other names may lie outside
// the tree, where its owner (root too) may not want it changed. The mode
// comes first, so that an owner who is not root may then write the stored
// value; both must succeed. A value the listing did not read (there was
// none, or it could not be read) is not read here either.
bool ResetOpened(int fd, Store store, const EntrySeen& seen) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (status.st_dev != seen.Device || status.st_ino != seen.Inode) return false;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
  const nlink_t links = status.st_nlink > seen.Links ? status.st_nlink : seen.Links;
  if (S_ISREG(status.st_mode) && links > 1 &&
      (TheCaller().Privileged || status.st_uid != TheCaller().User))
    return false;
  mode_t wanted = 0;
  if (!ClearedMode(status.st_mode, g_umask, &wanted)) return false;
  const mode_t mode = status.st_mode & 07777;
  if ((wanted & ~mode & 0022) != 0 && HasExtendedAcl(fd)) wanted = mode | 0200;
  if (wanted != mode && !ChmodOpened(fd, wanted)) return false;
  if (seen.Absent) return true;
  return ClearStored(fd, store);
}

// Opens a listed entry once, without following a link or entering a mount,
// and resets it through that descriptor. Without what the listing saw
// (seen null), the entry is examined here first, as the listing does.
bool ResetAt(int dirFd, dev_t dirDevice, const char* name, Store store, const EntrySeen* seen) {
  EntrySeen own;
  if (seen == nullptr) {
    struct statx status;
    if (!StatEntry(dirFd, name, &status) || !Examined(status, dirDevice, &own)) return false;
    seen = &own;
  }
  if (!seen->Known) return false;
  if (store == Store::Fat) return ResetFatEntry(dirFd, name, seen);
  const int fd = OpenEntry(dirFd, name);
  if (fd < 0) return false;
  const bool reset = ResetOpened(fd, store, *seen);
  close(fd);
  return reset;
}

}  // namespace

bool ResetAttributes(const std::string& path) {
  if (!Usable(path)) return false;
  const size_t cut = path.rfind('\\');
  const size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
  const char* name = path.c_str() + nameAt;
  const size_t nameSize = path.size() - nameAt;
  if (nameSize == 0 || (name[0] == '.' && (nameSize == 1 || (nameSize == 2 && name[1] == '.'))))
    return false;
  Listing* current = linux_platform::g_current;
  if (current != nullptr && cut != std::string::npos && nameAt == current->Prefix.size() &&
      std::memcmp(path.data(), current->Prefix.data(), nameAt) == 0) {
    const bool last = current->LastName != nullptr && current->LastNameSize == nameSize &&
                      std::memcmp(current->LastName, name, nameSize) == 0;
    return ResetAt(current->Fd, current->Device, name, current->Kind,
                   last ? &current->Last : nullptr);
  }
  const int parent = cut == std::string::npos ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                              : OpenDirectory(path.data(), cut, O_PATH);
  if (parent < 0) return false;
  dev_t device = 0;
  const Store store = StoreOfDirectory(parent, &device);
  const bool reset = ResetAt(parent, device, name, store, nullptr);
  close(parent);
  return reset;
}

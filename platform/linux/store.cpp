// The attributes Linux file systems keep beside the mode, for the programs
// that share files with Windows: which value a file system keeps, and the
// value of a listed entry.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dosattrib.h"
#include "platform/linux/internal.h"

// Linux 5.7 added the exfat driver; older headers lack its magic.
#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif
// The kernel's own NTFS driver (ntfs3), whose magic no header names.
constexpr long kNtfs3Magic = 0x7366746e;
// The kernel's headers have never exported configfs's magic.
#ifndef CONFIGFS_MAGIC
#define CONFIGFS_MAGIC 0x62656570
#endif

using namespace linux_platform;

namespace {

NewerCall g_xattrat;  // getxattrat and setxattrat

// Reads or, with write set, writes (replacing only) a value of the entry
// behind an O_PATH descriptor, through its /proc link, which leads to that
// very inode with no name looked up again: the size read or 0 written, or
// -1 with errno. The f*xattr calls refuse an O_PATH descriptor.
ssize_t ValueAt(int fd, const char* key, unsigned char* value, size_t size, bool write) {
  const ProcPath proc = ProcPathOf(fd);
  const int at = ProcFds();
  if (!g_xattrat.Missing && at >= 0) {
    XattrArgs args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                      write ? static_cast<uint32_t>(XATTR_REPLACE) : 0u};
    // The link is followed, to the inode it stands for, by its number
    // alone: cheaper than resolving the whole /proc path each time.
    const long got = syscall(write ? SYS_setxattrat : SYS_getxattrat, at, proc.Text + kProcStem, 0,
                             key, &args, sizeof args);
    if (got >= 0) return static_cast<ssize_t>(got);
    if (!TryOlderWay(&g_xattrat)) return -1;
  }
  const ssize_t done = write ? setxattr(proc.Text, key, value, size, XATTR_REPLACE)
                             : getxattr(proc.Text, key, value, size);
  SettleOlderWay(&g_xattrat, done >= 0);
  return done;
}

// The kernel sets aside as much room as it is offered, and the values are
// small (a version 5 blob is 24 bytes), so a read offers little; only a
// value that does not fit is read again, into room for the largest there is.
unsigned char g_largeValue[XATTR_SIZE_MAX];

// Reads the value for the store into small or, when it does not fit, into
// the large room; *value points at what was read.
ssize_t ReadValue(int fd, Store store, unsigned char (&small)[kSmallValue],
                  const unsigned char** value) {
  *value = small;
  const ssize_t size = ValueAt(fd, KeyOf(store), small, sizeof small, false);
  if (size >= 0 || errno != ERANGE) return size;
  *value = g_largeValue;
  return ValueAt(fd, KeyOf(store), g_largeValue, sizeof g_largeValue, false);
}

// A value of an open directory itself, for telling its file system apart.
ssize_t GetOwn(int fd, const char* key, unsigned char* value, size_t size) {
  const ssize_t got = fgetxattr(fd, key, value, size);
  if (got >= 0 || errno != EBADF) return got;
  return getxattr(ProcPathOf(fd).Text, key, value, size);
}

// The whole text of a /proc file; false when it cannot be opened or read.
bool ReadWhole(const char* path, std::string* text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

// The file systems through which the kernel shows its own state. What
// their modes say is the kernel's, not a user's: nothing there is read-only,
// hidden, system or archive in the sense of a file share.
bool IsKernelType(unsigned long type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CONFIGFS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Whether an open directory lies on devtmpfs, which has no magic of its
// own: it reports tmpfs's (ramfs's in a kernel built without tmpfs). The
// mount table tells them apart by the type name of the descriptor's mount.
// Without /proc, or when the mount is not found, it is taken for what its
// magic says.
bool IsDevtmpfs(int fd) {
  std::string line;
  return MountOf(fd, &line) && line.compare(0, 9, "devtmpfs ") == 0;
}

// Which value a file system keeps. The kernel's own file systems keep
// none, and their modes are not asked for either. vfat and msdos answer the FAT calls;
// exfat answers them on some kernels only, so it is asked, once per volume.
// ntfs3 keeps the NTFS word under the same name as ntfs-3g (it offers
// system.ntfs_attrib and system.dos_attrib too). ntfs-3g is a FUSE file
// system, mounted as
// fuseblk from a device but as plain fuse from an image file, so it is told
// from other FUSE ones by answering for its own key rather than by its type
// name. One without xattrs says so for its directories as for its files.
Store ProbeStore(int dirFd) {
  unsigned char value[kSmallValue];
  uint32_t word = 0;
  struct statfs fs;
  const bool typed = fstatfs(dirFd, &fs) == 0;
  if (typed && IsKernelType(static_cast<unsigned long>(fs.f_type))) return Store::Kernel;
  if (typed && (fs.f_type == TMPFS_MAGIC || static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC) &&
      IsDevtmpfs(dirFd))
    return Store::Kernel;
  if (typed && fs.f_type == MSDOS_SUPER_MAGIC) return Store::Fat;
  if (typed && fs.f_type == EXFAT_SUPER_MAGIC && FatAnswers(dirFd)) return Store::Fat;
  if (typed && fs.f_type == kNtfs3Magic) return Store::Ntfs;
  // The server hides the values it keeps itself: only the client's word tells.
  if (typed && IsSmbType(static_cast<long>(fs.f_type))) return ProbeSmb(dirFd);
  if (typed && fs.f_type == FUSE_SUPER_MAGIC) {
    const ssize_t size = GetOwn(dirFd, KeyOf(Store::Ntfs), value, sizeof value);
    if (size >= 0 && ReadNtfsAttrib(value, static_cast<size_t>(size), &word)) return Store::Ntfs;
  }
  if (GetOwn(dirFd, KeyOf(Store::Dos), value, sizeof value) < 0 && errno == ENOTSUP)
    return Store::None;
  return Store::Dos;
}

// A cache of what each file system met so far keeps, so that one is probed
// once per run, however many of its directories are listed.
struct DeviceStore {
  dev_t Device = 0;
  Store AttributeStore = Store::None;
};
constexpr size_t kDevicesKept = 8;
DeviceStore g_devices[kDevicesKept];
size_t g_devicesKept = 0;
size_t g_nextDevice = 0;

void RememberStore(dev_t device, Store kind) {
  for (size_t i = 0; i < g_devicesKept; ++i) {
    if (g_devices[i].Device == device) {
      g_devices[i].AttributeStore = kind;
      return;
    }
  }
  g_devices[g_nextDevice] = {device, kind};
  g_nextDevice = (g_nextDevice + 1) % kDevicesKept;
  if (g_devicesKept < kDevicesKept) ++g_devicesKept;
}

// Whether an opened entry lies on an ntfs3 volume.
bool OnNtfs3(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == kNtfs3Magic;
}

// ntfs3 keeps no mode of its own: handed a word without read-only, it
// gives the entry every write bit (0755 becomes 0777, others may write),
// and with read-only it takes them all. So there the word is written with
// read-only set, which only takes write away, and then the mode the entry
// had is given back, which the driver takes as clearing read-only; the
// word is then read again, and the reset counts only once it holds none
// of the four.
bool WriteNtfs3Word(int fd, std::string* cleared) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  (*cleared)[3] = static_cast<char>(static_cast<unsigned char>((*cleared)[3]) | kAttributeReadOnly);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(cleared->data());
  if (ValueAt(fd, KeyOf(Store::Ntfs), bytes, cleared->size(), true) != 0) return errno == ENODATA;
  if (chmod(ProcPathOf(fd).Text, status.st_mode & 07777) != 0) return false;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  uint32_t word = 0;
  const ssize_t size = ReadValue(fd, Store::Ntfs, small, &value);
  if (size < 0 || !ReadNtfsAttrib(value, static_cast<size_t>(size), &word)) return false;
  if ((word & kStoredResetBits) == 0) return true;
  errno = EPERM;
  return false;
}

}  // namespace

namespace linux_platform {

// The descriptor's mount is found by the mount ID that /proc/self/fdinfo
// gives.
bool MountOf(int fd, std::string* line) {
  std::string path = "/proc/self/fdinfo/";
  path += ProcPathOf(fd).Text + kProcStem;
  std::string text;
  if (!ReadWhole(path.c_str(), &text)) return false;
  const size_t at = text.find("mnt_id:");
  if (at == std::string::npos) return false;
  const long id = std::strtol(text.c_str() + at + 7, nullptr, 10);
  if (!ReadWhole("/proc/self/mountinfo", &text)) return false;
  // Each line: the mount ID first; the type name after " - ". The paths
  // between have their blanks escaped.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    char* after = nullptr;
    if (std::strtol(text.c_str() + start, &after, 10) == id && after != text.c_str() + start) {
      const size_t cut = text.find(" - ", start);
      if (cut >= end) return false;
      line->assign(text, cut + 3, end - cut - 3);
      return true;
    }
    start = end + 1;
  }
  return false;
}

const char* KeyOf(Store store) {
  return store == Store::Ntfs ? "system.ntfs_attrib_be" : "user.DOSATTRIB";
}

Store StoreOfDirectory(int dirFd, dev_t device) {
  for (size_t i = 0; i < g_devicesKept; ++i) {
    if (g_devices[i].Device == device) return g_devices[i].AttributeStore;
  }
  const Store kind = ProbeStore(dirFd);
  RememberStore(device, kind);
  return kind;
}

// The four bits of an entry's stored value; none when it has no value, one
// in no known form, or one that cannot be read. *absent tells that no value
// was read: a value that cannot be read (a user.* value needs read
// permission) counts for nothing, so the reset does not read it either. A
// file system that turns out to have no xattrs after all is not asked
// again; only an entry of its own can tell so, never one that another
// mount, over its name for a moment, answered for.
uint32_t StoredAttributes(int fd, bool onStore, dev_t device, Store* store, bool* absent) {
  *absent = true;
  // A FAT listing or a share reads its own entries' words; this is another
  // volume.
  if (*store != Store::Dos && *store != Store::Ntfs) return 0;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  const ssize_t size = ReadValue(fd, *store, small, &value);
  if (size < 0) {
    if (errno == ENOTSUP && onStore) {
      *store = Store::None;
      RememberStore(device, Store::None);
    }
    return 0;
  }
  *absent = false;
  uint32_t word = 0;
  const size_t length = static_cast<size_t>(size);
  const bool known = *store == Store::Ntfs ? ReadNtfsAttrib(value, length, &word)
                                           : ReadDosAttrib(value, length, &word);
  return known ? word & kAttributesCleared : 0;
}

ssize_t ValueOfOpened(int fd, const char* key, unsigned char* value, size_t size) {
  return ValueAt(fd, key, value, size, false);
}

bool WriteValueOfOpened(int fd, const char* key, const void* value, size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(const_cast<void*>(value));
  return ValueAt(fd, key, bytes, size, true) == 0;
}

// It is read here, right before the write and on the same descriptor,
// rather than kept from the listing: what is written must keep what is
// stored now (Samba may have set the creation time since), and the window
// in which a client's write can be lost stays as short as xattrs allow.
bool ClearStored(int fd, Store store) {
  if (store != Store::Dos && store != Store::Ntfs) return true;
  unsigned char small[kSmallValue];
  const unsigned char* value = nullptr;
  const ssize_t size = ReadValue(fd, store, small, &value);
  if (size < 0) return errno == ENODATA || errno == ENOTSUP;
  std::string cleared;
  bool changed = false;
  const size_t length = static_cast<size_t>(size);
  const bool known = store == Store::Ntfs ? ClearNtfsAttrib(value, length, &cleared, &changed)
                                          : ClearDosAttrib(value, length, &cleared, &changed);
  if (!known || !changed) return true;
  if (store == Store::Ntfs && OnNtfs3(fd)) return WriteNtfs3Word(fd, &cleared);
  // Replace only: a value removed since it was read is not brought back.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(cleared.data());
  if (ValueAt(fd, KeyOf(store), bytes, cleared.size(), true) == 0) return true;
  return errno == ENODATA;
}

}  // namespace linux_platform

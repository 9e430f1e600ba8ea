// Listing a directory on Linux, with getdents64, and what each entry's
// attribute word says, read without following a link.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/internal.h"

using namespace linux_platform;

// Room for the entries of one getdents64 call; a directory of a few dozen
// entries comes in one call, and one more says it is done.
constexpr size_t kListingBuffer = 64 * 1024;

struct Listing {
  int Fd = -1;
  dev_t Device = 0;
  DirKey Key;                          // of the directory, the zero key for the start
  Store AttributeStore = Store::None;  // where entries keep attributes
  // The entry given last, while its bytes are still in Buffer.
  const char* LastName = nullptr;
  size_t LastNameSize = 0;
  EntrySeen Last;
  size_t Next = 0;    // the next record in Buffer
  size_t Filled = 0;  // bytes the last getdents64 call gave
  alignas(8) char Buffer[kListingBuffer];
};

// What the mode bits say: read-only is having no write bit at all, for
// owner, group and others alike.
uint32_t linux_platform::ModeAttributes(mode_t mode) {
  uint32_t word = 0;
  if (S_ISDIR(mode)) word |= kAttributeDirectory;
  if ((mode & 0222) == 0) word |= kAttributeReadOnly;
  return word;
}

namespace {

// STATX_ATTR_MOUNT_ROOT, which older headers lack.
constexpr uint64_t kStatxMountRoot = 0x2000;

// The type the listing reported, for an entry that cannot be examined
// itself (a directory without search permission, an entry that vanished).
uint32_t ListedTypeAttributes(unsigned char type) {
  if (type == DT_DIR) return kAttributeDirectory;
  if (type == DT_LNK) return kAttributeReparsePoint;
  return 0;
}

// The statx of a listed entry's own descriptor: answers from the cache
// rather than wait on a server. Where openat2 is missing, the descriptor may
// be of a mount root (see OpenEntryPath): a server there that never
// answers would hold a statx that asked it; the cached attributes tell all
// that is needed here.
bool StatOpened(int fd, struct statx* status) {
  return statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
               STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, status) == 0;
}

// Notes a regular file or directory that is no mount root, what a reset
// may act on, in *seen from its statx; the stored value not yet read.
void NoteResettable(const struct statx& status, EntrySeen* seen) {
  seen->Resettable = true;
  seen->Absent = false;
  seen->Device = makedev(status.stx_dev_major, status.stx_dev_minor);
  seen->Inode = status.stx_ino;
  seen->Links = status.stx_nlink;
}

// What a mount root is: a reparse point, and a directory when it is one.
uint32_t MountRootAttributes(mode_t mode) {
  return (S_ISDIR(mode) ? kAttributeDirectory : 0) | kAttributeReparsePoint;
}

// What the listing says of an entry that openat2 refused as a mount root.
// Only its type is wanted, which the listing tells; where it does not, the
// cached attributes of the name do, as they ask the mount's server nothing.
uint32_t RefusedMountAttributes(int dirFd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return MountRootAttributes(type == DT_DIR ? S_IFDIR : S_IFREG);
  struct statx status;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE,
            &status) != 0)
    return kAttributeReparsePoint;
  return MountRootAttributes(status.stx_mode);
}

// The attribute word of an entry examined through its own descriptor; *key
// gets a directory's, as EntryAttributes gives it.
uint32_t OpenedAttributes(int dirFd, const char* name, int fd, unsigned char type,
                          dev_t listedDevice, Store* store, EntrySeen* seen, DirKey* key) {
  struct statx status;
  if (!StatOpened(fd, &status)) return ListedTypeAttributes(type);
  const mode_t mode = status.stx_mode;
  if (S_ISLNK(mode)) return kAttributeReparsePoint;
  // Only regular files and directories carry attributes a reset can clear.
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return 0;
  if (IsMountRoot(status, listedDevice)) return MountRootAttributes(mode);
  if (S_ISDIR(mode))
    *key = DirKey{status.stx_ino, makedev(status.stx_dev_major, status.stx_dev_minor)};
  // The kernel's own file systems are listed, never read or reset.
  if (*store == Store::Kernel) return S_ISDIR(mode) ? kAttributeDirectory : 0;
  NoteResettable(status, seen);
  uint32_t word = ModeAttributes(mode);
  const bool onStore = seen->Device == listedDevice;
  // On FAT the entry's own word says read-only too, whatever the mode; the
  // mode answers only where the word cannot be read.
  if (*store == Store::Fat && onStore) {
    FatAttributes(dirFd, name, seen, &word);
    return word;
  }
  // On a share the server's word says all four, whatever the mode; the
  // mode, as the client shows read-only in it, answers only where the word
  // cannot be read. A server's own link shown as a file or folder is a
  // link: neither entered nor reset.
  uint32_t smb = 0;
  if (IsSmb(*store) && onStore) {
    if (!SmbAttributes(fd, *store, &smb)) return word;
    if ((smb & kAttributeReparsePoint) != 0) seen->Resettable = false;
    return (word & kAttributeDirectory) | (smb & (kAttributesCleared | kAttributeReparsePoint));
  }
  return word | StoredAttributes(fd, onStore, seen->Device, store, &seen->Absent);
}

// The attribute word of a listed entry, read without following a link. A
// link is a reparse point and nothing more: its target is never looked at,
// since looking could hang on a file system that does not answer. A mount
// root is one too, as a mounted volume's folder is on Windows, and its
// file system is asked nothing more: neither its values nor a reset, since
// a server there may never answer. A FIFO, socket or device is a plain
// file that carries nothing to reset. A name starting with "." is not
// hidden: only a stored value says so.
// The entry is opened once, as O_PATH, and everything is read through that
// descriptor: its statx and its stored value describe the same inode, and
// a mount that comes over the name after the opening is not entered. *key
// gets what the walk hands back when it lists a directory entry, the zero
// key for any other. *gone says that the entry vanished before it could be
// examined and the listing did not tell its type: it is no longer there,
// and it cannot be counted as a file or a directory without a guess (a
// process ending while /proc is listed is the common case).
uint32_t EntryAttributes(int dirFd, const char* name, unsigned char type, dev_t listedDevice,
                         Store* store, EntrySeen* seen, DirKey* key, bool* gone) {
  seen->Resettable = false;
  seen->Absent = false;
  *key = DirKey();
  *gone = false;
  // On FAT the entry opened once is what the listing examines; a link, a
  // mount over the name or an open refused are left to the way below.
  uint32_t fatWord = 0;
  if (*store == Store::Fat && FatListed(dirFd, name, listedDevice, seen, &fatWord)) {
    if ((fatWord & kAttributeDirectory) != 0) *key = DirKey{seen->Inode, seen->Device};
    return fatWord;
  }
  // Its statx refuses a mount root, however it was opened.
  const int fd = OpenEntryPath(dirFd, name, nullptr);
  if (fd < 0) {
    if (errno == EXDEV) return RefusedMountAttributes(dirFd, name, type);
    if (errno == ENOENT && type == DT_UNKNOWN) {
      *gone = true;
      return 0;
    }
    // Short of descriptors the walk still goes on, as the type tells; an
    // entry that vanished or cannot be opened is refused by its zero key.
    if (type == DT_DIR && (errno == EMFILE || errno == ENFILE)) *key = kUnexaminedKey;
    return ListedTypeAttributes(type);
  }
  const uint32_t word = OpenedAttributes(dirFd, name, fd, type, listedDevice, store, seen, key);
  close(fd);
  return word;
}

Listing* g_spareListing = nullptr;

// struct linux_dirent64, whose name runs to the end of the record.
struct Dirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short Reclen;
  unsigned char Type;
  char Name[1];
};

}  // namespace

namespace linux_platform {

// The kernel says so exactly where it reports the attribute (Linux 5.8 on);
// elsewhere a change of device is taken for one, which also holds at a
// btrfs subvolume, the one case the attribute tells apart.
bool IsMountRoot(const struct statx& status, dev_t listedDevice) {
  if (status.stx_attributes_mask & kStatxMountRoot)
    return (status.stx_attributes & kStatxMountRoot) != 0;
  return makedev(status.stx_dev_major, status.stx_dev_minor) != listedDevice;
}

ListedEntry LastListed(const Listing* listing) {
  ListedEntry last;
  last.DirFd = listing->Fd;
  last.Device = listing->Device;
  last.Name = listing->LastName;
  last.NameSize = listing->LastNameSize;
  last.AttributeStore = listing->AttributeStore;
  last.Seen = &listing->Last;
  return last;
}

}  // namespace linux_platform

bool ReadAttributes(const std::string& path, uint32_t* attributes) {
  if (!IsPlainPath(path)) return false;
  struct stat status;
  // Followed: a start path that is a link to a directory is a directory.
  std::string native;
  if (stat(NativeText(path.data(), path.size(), &native), &status) != 0) return false;
  *attributes = ModeAttributes(status.st_mode);
  return true;
}

Listing* OpenListing(const std::string& pattern, const QueuedDir* queued, FindEntry* first) {
  // Only the pattern that matches every name is supported. A queued
  // directory's parent was listed, its text looked at then; were it not,
  // the key check of what is opened refuses it all the same.
  const size_t cut = ListedDirectorySize(pattern, queued != nullptr);
  if (cut == std::string::npos) return nullptr;
  const char* dir = pattern.data();

  // The walk's start by its name; every other directory beneath it, by the
  // key its parent's listing gave.
  // A queued directory's device is its key's: the open checked it.
  dev_t device = queued == nullptr ? 0 : static_cast<dev_t>(queued->Key.Volume);
  const int fd = queued == nullptr ? OpenStart(dir, cut, &device) : OpenQueued(dir, cut, *queued);
  if (fd < 0) return nullptr;
  // One the listing could not examine has no device in its key.
  struct stat status;
  if (queued != nullptr && queued->Key == kUnexaminedKey) {
    if (fstat(fd, &status) != 0) {
      close(fd);
      return nullptr;
    }
    device = status.st_dev;
  }
  Listing* listing = TakeSpare(&g_spareListing);
  listing->Fd = fd;
  listing->Key = queued == nullptr ? DirKey() : queued->Key;
  listing->LastName = nullptr;
  listing->Next = 0;
  listing->Filled = 0;
  listing->Device = device;
  listing->AttributeStore = StoreOfDirectory(fd, device);
  // Every directory holds "." on Windows, so a listing that opens always
  // has a first entry; the system's own "." and ".." are passed over.
  first->Name.assign(1, '.');
  first->Attributes = kAttributeDirectory;
  return listing;
}

bool NextEntry(Listing* listing, FindEntry* entry) {
  while (true) {
    if (listing->Next >= listing->Filled) {
      // The buffer is about to be overwritten, and the last name with it.
      listing->LastName = nullptr;
      const long got = syscall(SYS_getdents64, listing->Fd, listing->Buffer, kListingBuffer);
      if (got <= 0) return false;
      listing->Filled = static_cast<size_t>(got);
      listing->Next = 0;
    }
    const Dirent64* found = reinterpret_cast<const Dirent64*>(listing->Buffer + listing->Next);
    listing->Next += found->Reclen;
    const char* name = found->Name;
    const size_t size = std::strlen(name);
    if (IsDotName(name, size)) continue;
    bool gone = false;
    entry->Attributes =
        EntryAttributes(listing->Fd, name, found->Type, listing->Device, &listing->AttributeStore,
                        &listing->Last, &entry->Key, &gone);
    if (gone) continue;
    listing->LastName = name;
    listing->LastNameSize = size;
    entry->Name.assign(name, size);
    if (NeedsPresenting(name, size)) {
      for (char& c : entry->Name) c = PresentedByte(c);
    }
    return true;
  }
}

void CloseListing(Listing* listing) {
  if (listing == nullptr) return;
  // Kept for the directories below it.
  KeepListed(listing->Fd, listing->Key);
  listing->Fd = -1;
  listing->LastName = nullptr;
  KeepSpare(&g_spareListing, listing);
}

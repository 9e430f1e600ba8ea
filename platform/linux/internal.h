// What the files of the Linux platform share, and nothing else. Each file
// keeps the rest of its own state to itself.
#pragma once

#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// Linux 6.13 added the xattr calls relative to a directory descriptor; the
// build machine's headers may predate them. New calls have carried the same
// number on every architecture but alpha since Linux 5.1.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif
// Linux 6.6 added fchmodat with flags.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace linux_platform {

// ------------------------------------------------------- output.cpp

// Notes whether the standard output is a terminal; once, at the start.
void StartOutput();
// The handler of SIGTERM and SIGHUP: the whole lines held go out first.
void OnTerminate(int signal);
// Writes every byte to fd; false on a failure.
bool WriteAll(int fd, const char* data, size_t size);

// -------------------------------------------------------- names.cpp

// Copies size bytes of a line to out as the user is to see them: "\" as
// "/", and what could command the terminal or read as another path as "?".
void PutShown(char* out, const char* in, size_t size);
// A native name's byte as presented to the core.
char PresentedByte(char c);
// Whether a native name holds a byte the core cannot carry.
bool NeedsPresenting(const char* name, size_t size);

// The native spelling of a core path, built into *native, whose storage is
// the caller's to keep; its text.
const char* NativeText(const char* path, size_t size, std::string* native);

// -------------------------------------------------------- calls.cpp

// A system call newer than the oldest kernel the program runs on. One rule
// for each: the newer call is tried until it is known to be missing. ENOSYS
// says so at once. EPERM may be a seccomp filter refusing a call it does
// not know, or a real refusal: the older way then decides, and unless it is
// refused with EPERM too, the newer call is taken as missing.
struct NewerCall {
  bool Missing = false;
  bool Deciding = false;  // the older way runs on the newer call's EPERM
};
// After the newer call failed (errno tells how): whether to go the older
// way. False leaves errno as the newer call set it.
bool TryOlderWay(NewerCall* call);
// After the older way ran, done or not (errno tells how); errno is kept.
void SettleOlderWay(NewerCall* call, bool done);

// struct xattr_args of the *xattrat calls.
struct XattrArgs {
  alignas(8) uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

// The /proc/self/fd link of a descriptor, which reaches its inode without
// looking any name up again: the f*xattr calls and fchmod refuse an O_PATH
// descriptor.
struct ProcPath {
  char Text[32];
};
ProcPath ProcPathOf(int fd);
constexpr size_t kProcStem = sizeof "/proc/self/fd/" - 1;
// /proc/self/fd as a directory descriptor, or -1.
int ProcFds();
// Closes fd, keeping errno: the caller reports what failed before it.
void CloseKeepingError(int fd);

// -------------------------------------------------------- store.cpp

// Besides the mode, hidden, system, archive (and read-only again) are kept
// where the programs that share files with Windows keep them: Samba and Wine
// in user.DOSATTRIB, ntfs-3g in system.ntfs_attrib_be; a FAT volume keeps
// all four in its directory entries; the kernel's SMB client serves the
// server's own word, from its cache (Smb) or, on mounts where the cached one
// is wrong, asked afresh for each entry (SmbFresh). The kernel's own file
// systems (proc, sysfs and their kind) carry none, in their modes neither.
enum class Store { None, Dos, Ntfs, Fat, Kernel, Smb, SmbFresh };
inline bool IsSmb(Store store) { return store == Store::Smb || store == Store::SmbFresh; }
const char* KeyOf(Store store);

// The room a read of a value offers first; the values are small (a
// version 5 blob is 24 bytes).
constexpr size_t kSmallValue = 256;

// The end of the mount table's line for the mount a descriptor is on: the
// type name, the source and the file system's own options, a blank
// between. False without /proc, or when the mount is not found.
bool MountOf(int fd, std::string* line);
// Which value the file system of an open directory, on device, keeps.
Store StoreOfDirectory(int dirFd, dev_t device);
// The stored bits of a listed entry, read through its O_PATH descriptor;
// *absent tells that no value was read (there is none, or it could not be
// read). onStore says that the descriptor is of an entry on the store's own
// device, which alone may tell that the store keeps no values after all.
uint32_t StoredAttributes(int fd, bool onStore, dev_t device, Store* store, bool* absent);
// A value of the entry behind an O_PATH descriptor, read into value: the
// size read, or -1 with errno.
ssize_t ValueOfOpened(int fd, const char* key, unsigned char* value, size_t size);
// Replaces a value of the entry behind an O_PATH descriptor.
bool WriteValueOfOpened(int fd, const char* key, const void* value, size_t size);
// Writes the stored value of the entry behind an O_PATH descriptor back
// with the four bits cleared, in the form it had, read afresh on that
// descriptor. No value, or one in no known form, is left as it is; a value
// that cannot be read is a failure, not a reset.
bool ClearStored(int fd, Store store);

// --------------------------------------------------------- open.cpp

// Opens the walk's start directory: by its name the first time, from the
// descriptor that opening keeps after that; -1 when the directory is not
// the start. *device gets the start's device, read once per walk.
int OpenStart(const char* dir, size_t size, dev_t* device);
// The key of a directory the listing could not open to examine for want of
// descriptors: it is opened, when its turn comes, as safely as any other,
// but cannot be checked to be the directory listed. It names no directory
// held open, since every such directory has this one key.
constexpr DirKey kUnexaminedKey{0, ~uint64_t{0}};
// Opens a directory the core names below the start with the keys the walk
// gave, without following a link below the start, and only when it is the
// directory of queued.Key (or queued.Key is kUnexaminedKey).
int OpenQueued(const char* dir, size_t size, const QueuedDir& queued);
// Takes over a closed listing's descriptor, of the directory of key, kept
// for the directories below it; closes it when it is the start's.
void KeepListed(int fd, const DirKey& key);
// Opens one name in dirFd, a directory on listedDevice, as O_PATH, without
// following a link or entering another mount: -1 (EXDEV) on a mount root,
// whose file system is never asked anything.
int OpenEntry(int dirFd, const char* name, dev_t listedDevice);
// Opens one name in dirFd with flags in a single call, never through a link
// nor into another mount (a mount over the name refuses the open): the
// descriptor, -1 with errno, or kNoOpenat2 where the kernel lacks the call
// for it, and the caller takes its older way.
constexpr int kNoOpenat2 = -2;
int OpenEntryOnce(int dirFd, const char* name, int flags);
// Opens one name in dirFd as O_PATH without following a link: where
// openat2 exists, as OpenEntryOnce does; elsewhere with openat alone, which
// may land on a mount root: *unchecked (when given) then says so, and the
// caller must refuse one from the descriptor's own statx (which asks the
// file system nothing) before anything else is asked through it.
int OpenEntryPath(int dirFd, const char* name, bool* unchecked);

// ------------------------------------------------------ listing.cpp

// What the listing learnt of the entry it gave last, so that a reset of
// that entry, which follows at once, need not ask again: a cache of one.
// The reset acts only on this very inode.
struct EntrySeen {
  bool Resettable = false;  // a regular file or directory, no mount root
  bool Absent = false;      // no stored value was read: none, or unreadable
  dev_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Links = 0;
};

// The attribute word the mode bits give: the directory bit, and read-only
// for an entry with no write bit at all.
uint32_t ModeAttributes(mode_t mode);

// Whether what statx saw is the root of another mount, seen from a
// directory on listedDevice.
bool IsMountRoot(const struct statx& status, dev_t listedDevice);

// The entry that a listing gave last, as a reset needs it: the listed
// directory's descriptor and device, the entry's native name (null when the listing
// has given none since it opened, or has ended), where the directory's
// file system keeps values, and what the listing saw of the entry.
struct ListedEntry {
  int DirFd = -1;
  dev_t Device = 0;  // the listed directory's
  const char* Name = nullptr;
  size_t NameSize = 0;
  Store AttributeStore = Store::None;
  const EntrySeen* Seen = nullptr;
};
ListedEntry LastListed(const Listing* listing);

// ---------------------------------------------------------- fat.cpp

// Whether the volume of an open directory answers the FAT attribute calls
// (vfat and msdos do; exfat does only on some kernels).
bool FatAnswers(int dirFd);
// The attribute word of a listed entry on a FAT volume, read on a
// descriptor of its own, opened without following a link, of the inode
// that seen names. False, *word untouched, when it cannot be read.
bool FatAttributes(int dirFd, const char* name, const EntrySeen* seen, uint32_t* word);
// Examines a listed entry of a FAT volume through one descriptor, opened
// with openat2, that enters neither a link nor another mount: fills *seen
// from its fstat and *word from its mode and its FAT word. False, with
// nothing examined, where that open is refused or missing, or the entry is
// no regular file or directory of the listed device.
bool FatListed(int dirFd, const char* name, dev_t listedDevice, EntrySeen* seen, uint32_t* word);
// Clears the four bits of a listed entry on a FAT volume and keeps every
// other bit; seen, when known, names the inode that must be reset.
bool ResetFatEntry(int dirFd, const char* name, const EntrySeen* seen);

// ---------------------------------------------------------- smb.cpp

// Whether a statfs type is one of the kernel's SMB client (SMB 2 and 3, or
// SMB1).
bool IsSmbType(long type);
// Which store an open directory on the SMB client's mount gives: Smb,
// SmbFresh, or None where the mount gives no word (the mode then says
// read-only, as on any file system that keeps no values).
Store ProbeSmb(int dirFd);
// The word of a listed entry on a share, read through the listing's O_PATH
// descriptor of it. False, *word untouched, when it cannot be read.
bool SmbAttributes(int fd, Store store, uint32_t* word);
// Writes the word of the entry behind an O_PATH descriptor with the four
// bits cleared and every other bit kept, then reads it back from the
// server: a bit still set there is a failure.
bool ClearSmbWord(int fd, Store store);

}  // namespace linux_platform

// The attributes a FAT volume keeps in each directory entry, read and
// written through the FAT driver's own calls on a descriptor of the entry.
#include <errno.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/linux/internal.h"

// Linux 5.7 added the exfat driver; older headers lack its magic.
#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

using namespace linux_platform;

namespace {

// The FAT calls refuse an O_PATH descriptor. O_NONBLOCK and O_NOCTTY keep an
// entry that is a FIFO or a terminal after all from blocking the walk or
// becoming its terminal.
constexpr int kEntryOpen = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The directory entry's bits numbered as Windows numbers them; the volume
// label bit is the one FAT bit that is no attribute of a file.
constexpr uint32_t kFatWord = kAttributesCleared | kAttributeDirectory;

// Opens a listed entry as the FAT calls need it, never through a link nor
// into another mount. Where openat2 exists that is one open, which refuses
// a link and a mount over the name itself. Elsewhere, first as O_PATH, as
// every reset opens, then that very inode again through its /proc link,
// with no name looked up a second time; that link is itself a link, so
// O_NOFOLLOW would refuse it, but what it leads to was opened without
// following one. Either way, the descriptor must be a regular file or
// directory and, where the listing saw the entry, the inode seen then;
// *directory tells which. -1 otherwise.
int OpenFatEntry(int dirFd, const char* name, const EntrySeen* seen, bool* directory) {
  int fd = OpenEntryOnce(dirFd, name, kEntryOpen);
  if (fd == kNoOpenat2) {
    // What the listing saw is of the listed device (a mount root is never
    // seen); without it, the directory says which that is.
    struct stat dir;
    if (seen == nullptr && fstat(dirFd, &dir) != 0) return -1;
    const int path = OpenEntry(dirFd, name, seen != nullptr ? seen->Device : dir.st_dev);
    if (path < 0) return -1;
    fd = open(ProcPathOf(path).Text, kEntryOpen);
    close(path);
  }
  if (fd < 0) return -1;
  struct stat status;
  const bool same =
      fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) &&
      (seen == nullptr || (status.st_dev == seen->Device && status.st_ino == seen->Inode));
  if (!same) {
    close(fd);
    return -1;
  }
  *directory = S_ISDIR(status.st_mode);
  return fd;
}

// The exfat driver that answers the FAT calls (Linux 6.12) never shows a
// folder's read-only bit, which a volume written elsewhere may hold: the
// word it reads lacks it. Writing the word back writes the entry without
// it, so on such a volume every folder whose word shows none of the four
// has it written back. Nothing says whether the bit was there, so that
// write is not counted.
bool HidesFolderReadOnly(int fd, bool directory) {
  struct statfs fs;
  return directory && fstatfs(fd, &fs) == 0 && fs.f_type == EXFAT_SUPER_MAGIC;
}

}  // namespace

namespace linux_platform {

bool FatAnswers(int dirFd) {
  uint32_t word = 0;
  return ioctl(dirFd, FAT_IOCTL_GET_ATTRIBUTES, &word) == 0;
}

bool FatListed(int dirFd, const char* name, dev_t listedDevice, EntrySeen* seen, uint32_t* word) {
  const int fd = OpenEntryOnce(dirFd, name, kEntryOpen);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) ||
      status.st_dev != listedDevice) {
    close(fd);
    return false;
  }
  seen->Resettable = true;
  seen->Device = status.st_dev;
  seen->Inode = status.st_ino;
  seen->Links = static_cast<uint32_t>(status.st_nlink);
  *word = ModeAttributes(status.st_mode);
  uint32_t found = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &found) == 0) {
    if ((found & kAttributesCleared) == 0 && HidesFolderReadOnly(fd, S_ISDIR(status.st_mode)) &&
        ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &found) != 0)
      found |= kAttributeReadOnly;
    *word = found & kFatWord;
  }
  close(fd);
  return true;
}

bool FatAttributes(int dirFd, const char* name, const EntrySeen* seen, uint32_t* word) {
  bool directory = false;
  const int fd = OpenFatEntry(dirFd, name, seen, &directory);
  if (fd < 0) return false;
  uint32_t found = 0;
  const bool read = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &found) == 0;
  // A folder that cannot be written back may be read-only all the same:
  // its reset is then tried, and fails with its failure line.
  if (read && (found & kAttributesCleared) == 0 && HidesFolderReadOnly(fd, directory) &&
      ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &found) != 0)
    found |= kAttributeReadOnly;
  close(fd);
  if (read) *word = found & kFatWord;
  return read;
}

// Read again on the reset's own descriptor, so that only the four bits
// change and every other bit the entry has now, the directory bit among
// them, is written back as it is, and read back once written. Read-only is one of the four, so the
// driver gives the mode its write bits as the mount options say.
bool ResetFatEntry(int dirFd, const char* name, const EntrySeen* seen) {
  bool directory = false;
  const int fd =
      OpenFatEntry(dirFd, name, seen != nullptr && seen->Resettable ? seen : nullptr, &directory);
  if (fd < 0) return false;
  uint32_t word = 0;
  bool done = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &word) == 0;
  if (done && (word & kAttributesCleared) == 0 && HidesFolderReadOnly(fd, directory)) {
    done = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &word) == 0;
  } else if (done && (word & kAttributesCleared) != 0) {
    word &= ~kAttributesCleared;
    done = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &word) == 0 &&
           ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &word) == 0;
    // The call can succeed and leave a bit: on a volume mounted "quiet", a
    // user who does not own it has read-only kept and is told nothing.
    // The reset counts only once the entry holds the cleared word.
    if (done && (word & kAttributesCleared) != 0) {
      done = false;
      errno = EPERM;
    }
  }
  CloseKeepingError(fd);
  return done;
}

}  // namespace linux_platform

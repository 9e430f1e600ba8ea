// Shares mounted with the kernel's SMB client: the server's own attribute
// word, which the client serves for each entry as a value of its own and
// sends back to the server when it is written.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/linux/internal.h"
#include "platform/linux/smbword.h"

using namespace linux_platform;

namespace {

// statfs types of the client's mounts: SMB 2 and 3, then SMB1.
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kSmb1Magic = 0xFF534D42;

// The name the client serves the word under, then the older name of the
// same word for kernels that lack the first. The kernel decides which it
// knows, so the first one it answered for is asked from then on.
constexpr const char* kWordKeys[] = {"user.smb3.dosattrib", "user.cifs.dosattrib"};
constexpr size_t kWordKeyCount = sizeof kWordKeys / sizeof kWordKeys[0];
size_t g_wordKey = 0;

// Reads the word of an entry: behind an O_PATH descriptor (opened), or of
// an open directory itself. False when no key gives a word of the right
// size.
bool ReadWord(int fd, bool opened, uint32_t* word) {
  unsigned char value[8];
  for (size_t key = g_wordKey; key < kWordKeyCount; ++key) {
    const ssize_t size = opened ? ValueOfOpened(fd, kWordKeys[key], value, sizeof value)
                                : fgetxattr(fd, kWordKeys[key], value, sizeof value);
    if (size >= 0) {
      g_wordKey = key;
      return ReadSmbWord(value, static_cast<size_t>(size), word);
    }
    // A kernel that does not know the name takes it for a value the
    // server should hold, and finds none.
    if (errno != ENODATA && errno != ENOTSUP) return false;
  }
  return false;
}

// The word of the entry behind an O_PATH descriptor, as the client has it
// cached, or, with fresh, as the server answers now.
bool WordOfOpened(int fd, bool fresh, uint32_t* word) {
  struct statx status;
  if (fresh && statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_INO, &status) != 0)
    return false;
  return ReadWord(fd, true, word);
}

// Whether the client's mount of an open directory carries options under
// which the word a listing caches is wrong, so that each entry's must be
// asked of the server afresh. A mount table that cannot be read asks for
// nothing more.
bool MountNeedsFreshWord(int dirFd) {
  std::string line;
  if (!MountOf(dirFd, &line)) return false;
  const size_t source = line.find(' ');
  const size_t options = source == std::string::npos ? source : line.find(' ', source + 1);
  if (options == std::string::npos) return false;
  const std::string type = line.substr(0, source);
  if (type != "cifs" && type != "smb3") return false;
  return NeedsFreshWord(line.data() + options + 1, line.size() - options - 1);
}

}  // namespace

namespace linux_platform {

bool IsSmbType(long type) { return type == kSmb2Magic || type == kSmb1Magic; }

// The directory's own word tells whether the mount gives one; a directory
// whose word cannot be read, or a kernel that serves none, leaves the mode
// to say what it can, as on a file system that keeps no values.
Store ProbeSmb(int dirFd) {
  uint32_t word = 0;
  if (!ReadWord(dirFd, false, &word) || GivesNoWord(word)) return Store::None;
  if (MountNeedsFreshWord(dirFd)) return Store::SmbFresh;
  return Store::Smb;
}

// Read through the listing's own O_PATH descriptor of the entry, so the
// word is of the inode the listing examined and no mount that came over the
// name since is asked. The cached word costs no round trip to the server:
// the listing filled the cache; the fresh one costs one.
bool SmbAttributes(int fd, Store store, uint32_t* word) {
  return WordOfOpened(fd, store == Store::SmbFresh, word);
}

// The word is read again on the reset's own descriptor, so that every bit
// the entry has now but the four is written back as it is; and read back
// from the server afterwards, since a server may keep a bit it was asked
// to clear.
bool ClearSmbWord(int fd, Store store) {
  uint32_t word = 0;
  if (!WordOfOpened(fd, store == Store::SmbFresh, &word)) return false;
  if ((word & kAttributesCleared) == 0) return true;
  const uint32_t cleared = ClearedSmbWord(word);
  if (!WriteValueOfOpened(fd, kWordKeys[g_wordKey], &cleared, sizeof cleared)) return false;
  return WordOfOpened(fd, true, &word) && (word & kAttributesCleared) == 0;
}

}  // namespace linux_platform

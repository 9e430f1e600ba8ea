// The mode rules of a reset on Linux, decided from numbers alone: what the
// reset found on the inode, the umask, and who the caller is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace linux_platform {

// The mode a reset leaves, from the mode found on the entry. Only an entry
// with no write bit at all is read-only, and only such an entry gains
// anything: the owner's write bit, and a write bit wherever reading is
// allowed, within the umask; never a read or execute bit. A directory, a
// privileged file (set-id bits or file capabilities) and a file with an
// extended ACL gain the owner's write bit alone, whatever the umask: a
// directory that others may write lets them rename and replace what it
// holds; a privileged program that others may write runs their code with
// its rights (a write through a shared mapping keeps its capabilities,
// unlike write(2)); and the group bits of a file whose access ACL has
// entries beyond the three that mirror the mode are the ACL's mask, so a
// group write bit would give write to every named user and group that the
// mask now holds back. False when the umask masks the owner's write bit,
// which would leave the entry read-only to its owner.
inline bool ClearedMode(mode_t found, mode_t mask, bool extendedAcl, bool capability,
                        mode_t* wanted) {
  const mode_t mode = found & 07777;
  *wanted = mode;
  if ((mode & 0222) != 0) return true;
  if ((mask & 0200) != 0) return false;
  mode_t added = 0200;
  if (!S_ISDIR(found) && (mode & (S_ISUID | S_ISGID)) == 0 && !extendedAcl && !capability)
    added |= (mode & 044) >> 1;
  *wanted = static_cast<mode_t>(mode | (added & ~mask));
  return true;
}

// Whether the ACL and the capabilities can matter: without them the entry
// would gain a write bit for its group or for others. Elsewhere they are
// not asked for.
inline bool GainsSharedWrite(mode_t found, mode_t mask) {
  mode_t wanted = 0;
  return ClearedMode(found, mask, false, false, &wanted) && (wanted & ~found & 0022) != 0;
}

// Whether changing the mode from found to wanted would lose the
// set-group-ID bit: the kernel clears it for a caller who is neither in the
// entry's group nor allowed to keep it (CAP_FSETID). Such a reset is
// refused beforehand and the entry left as it is, rather than counted done
// with a bit gone. A change of mode keeps the set-user-ID bit.
inline bool LosesSetGroupId(mode_t found, mode_t wanted, bool inGroup, bool keepsSetId) {
  return (found & S_ISGID) != 0 && (wanted & 07777) != (found & 07777) && !inGroup && !keepsSetId;
}

// Whether the mode read back after a change from found to wanted keeps
// every bit as wanted, save the write bits the change added.
inline bool HoldsMode(mode_t found, mode_t wanted, mode_t got) {
  const mode_t added = wanted & ~found & 0222;
  return ((got ^ wanted) & 07777 & ~added) == 0;
}

// Whether a reset leaves a regular file as it is for its hard links: with
// more than one (the larger of the count the listing saw and the one read
// at the reset, since the latter may no longer count the name in the
// tree), unless the caller owns it and cannot change the files of others.
// Its other names may lie outside the tree, where its owner, root too, may
// not want it changed.
inline bool KeptForLinks(mode_t found, nlink_t listedLinks, nlink_t links, bool privileged,
                         uid_t owner, uid_t caller) {
  const nlink_t most = links > listedLinks ? links : listedLinks;
  return S_ISREG(found) && most > 1 && (privileged || owner != caller);
}

}  // namespace linux_platform

"""The SMB share's tree in the test machine, run by the host's own python in
a chroot of the host's root (tests/vm/smb.sh):

  make MOUNT          makes the tree on a share mounted with the kernel's
                      client and gives each entry its word, as a client sets it
  client MOUNT [fresh]
                      what the client shows, in the order a walk lists it:
                      "TYPE PATH WORD MODE" a line, breadth first, each
                      directory in the order it lists its entries; with
                      fresh, the words are read once the attributes the
                      listing cached have expired, and so come from the
                      server (the posix mount option caches wrong ones)
  stored SHARE-DIR    the word the server keeps, read from the disk and
                      decoded by Samba's own NDR code: "PATH WORD" a line
  paths -             the tree's paths, in the order they are made

WORD is 8 hex digits. A word that cannot be read is "none".
"""
import os
import stat
import sys
import time

KEY = "user.smb3.dosattrib"
R, H, S, D, A = 0x1, 0x2, 0x4, 0x10, 0x20
NORMAL, OFFLINE, NOT_INDEXED = 0x80, 0x1000, 0x2000
COMBOS = ["", "r", "h", "s", "a", "rh", "rs", "ra", "hs", "ha", "sa", "rhs", "rha",
          "rsa", "hsa", "rhsa"]


def bits(letters):
    return sum({"r": R, "h": H, "s": S, "a": A}[c] for c in letters)


def tree():
    """(type, path, word) in the order they are made."""
    out = []
    for c in COMBOS:
        out.append(("f", "f_%s.txt" % (c or "0"), bits(c) or NORMAL))
    out.append(("f", "f_r_offline.txt", R | OFFLINE))
    out.append(("f", "f_h_notindexed.txt", H | NOT_INDEXED))
    for i, c in enumerate(COMBOS):
        out.append(("d", "d_%s" % (c or "0"), D | bits(c)))
        inner = COMBOS[(i + 5) % len(COMBOS)]
        out.append(("f", "d_%s/in_%s.txt" % (c or "0", inner or "0"), bits(inner) or NORMAL))
    out.append(("d", "d_rhsa/deep", D | H | S | NOT_INDEXED))
    out.append(("d", "d_rhsa/deep/deeper", D | R | A))
    out.append(("f", "d_rhsa/deep/deeper/leaf.txt", bits("rhsa")))
    return out


def make(mount):
    made = tree()
    for kind, path, _ in made:
        full = os.path.join(mount, path)
        if kind == "d":
            os.mkdir(full)
        else:
            with open(full, "w") as f:
                f.write(path * (len(path) % 7 + 1))
    # The words last, the deepest first, so that a read-only folder does
    # not stand in the way of what goes into it.
    for kind, path, word in reversed(made):
        os.setxattr(os.path.join(mount, path), KEY, word.to_bytes(4, sys.byteorder),
                    follow_symlinks=False)


def word_of(path):
    try:
        return "%08x" % int.from_bytes(os.getxattr(path, KEY, follow_symlinks=False),
                                       sys.byteorder)
    except OSError:
        return "none"


def client(mount, fresh=False):
    queue, listed = [""], []
    while queue:
        here = queue.pop(0)
        for name in os.listdir(os.path.join(mount, here)):
            path = here + "/" + name if here else name
            mode = os.lstat(os.path.join(mount, path)).st_mode
            kind = "d" if stat.S_ISDIR(mode) else "f"
            if kind == "d":
                queue.append(path)
            listed.append((kind, path, mode))
    if fresh:
        time.sleep(2)  # past the default attribute cache time, 1 second
    for kind, path, mode in listed:
        print(kind, path, word_of(os.path.join(mount, path)), "%o" % stat.S_IMODE(mode))


def stored(share):
    from samba.dcerpc import xattr
    from samba.ndr import ndr_unpack
    for _, path, _ in tree():
        try:
            blob = os.getxattr(os.path.join(share, path), "user.DOSATTRIB",
                               follow_symlinks=False)
            value = ndr_unpack(xattr.DOSATTRIB, blob)
            print(path, "%08x" % getattr(value.info, "attrib"))
        except OSError:
            print(path, "none")


def paths(_):
    for _, path, _ in tree():
        print(path)


if __name__ == "__main__":
    {"make": make, "client": client, "stored": stored, "paths": paths}[sys.argv[1]](*sys.argv[2:])

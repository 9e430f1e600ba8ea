#!/usr/bin/env bash
# An entry that the listing names but that is gone when it is examined,
# with no type given by the listing (as /proc does for a process that ends
# meanwhile): it is no longer there and is not counted, neither as a file
# nor as a directory. A FUSE server of our own lists such a name beside a
# file and a directory. Needs root, /dev/fuse and libfuse3's headers; skips
# loudly without them.
# Usage: bash vanished.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/rootfuse.sh"
begin "$1" rootfuse_stop
trap 'exit 1' INT TERM HUP
rootfuse_require

cat >server.c <<'EOF'
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <string.h>

/* The root lists "file", "dir" and "gone"; "gone" is listed without a
   type and cannot be looked up. */
static int attributes(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0 || strcmp(path, "/dir") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (strcmp(path, "/file") == 0) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

static int list(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return 0;
  struct stat st;
  attributes("/file", &st, NULL);
  fill(buf, "file", &st, 0, 0);
  attributes("/dir", &st, NULL);
  fill(buf, "dir", &st, 0, 0);
  fill(buf, "gone", NULL, 0, 0);
  return 0;
}

static const struct fuse_operations ops = {.getattr = attributes, .readdir = list};

int main(int argc, char* argv[]) { return fuse_main(argc, argv, &ops, NULL); }
EOF
rootfuse_serve
ls -f mnt | grep -qx gone || skip "the FUSE listing does not name the vanished entry"

run_case "a name gone before it is examined" 0 mnt -- "${HEAD[@]}" "$(dirline mnt 1)" \
  " Found 1 file in 1 directory." "$RUNTIME"

finish "all vanished entry cases passed"

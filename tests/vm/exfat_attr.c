/* Sets bits in the attributes of an entry of an exFAT volume's root
 * directory, on the unmounted device itself, as a volume written elsewhere
 * would hold them: no tool here gives an exFAT folder read-only, and no
 * kernel driver keeps it. Names are ASCII; the root directory's first
 * cluster is searched. The entry set's checksum is made anew.
 * Usage: exfat_attr DEVICE NAME BITS (BITS in C notation, ORed in). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: exfat_attr DEVICE NAME BITS\n");
    return 2;
  }
  const char* name = argv[2];
  const unsigned bits = (unsigned)strtoul(argv[3], NULL, 0);
  const int fd = open(argv[1], O_RDWR);
  unsigned char boot[512];
  if (fd < 0 || pread(fd, boot, sizeof boot, 0) != (ssize_t)sizeof boot ||
      memcmp(boot + 3, "EXFAT   ", 8) != 0) {
    fprintf(stderr, "exfat_attr: %s is no exFAT volume\n", argv[1]);
    return 1;
  }
  const uint64_t sector = 1u << boot[108], cluster = sector << boot[109];
  const off_t root = (off_t)((le32(boot + 88) * sector) + (le32(boot + 96) - 2) * cluster);
  unsigned char* dir = malloc(cluster);
  if (dir == NULL || pread(fd, dir, cluster, root) != (ssize_t)cluster) return 1;
  for (uint64_t at = 0; at + 32 <= cluster; at += 32) {
    unsigned char* set = dir + at;
    if (set[0] != 0x85) continue;
    const unsigned count = set[1];
    if (at + 32 * (count + 1) > cluster || count < 2 || set[32] != 0xC0) continue;
    const unsigned length = set[32 + 3];
    if (length != strlen(name)) continue;
    int same = 1;
    for (unsigned i = 0; i < length && same; ++i) {
      const unsigned char* part = set + 64 + 32 * (i / 15) + 2 + 2 * (i % 15);
      same = part[0] == (unsigned char)name[i] && part[1] == 0;
    }
    if (!same) continue;
    set[4] |= bits & 0xFF;
    set[5] |= (bits >> 8) & 0xFF;
    uint16_t sum = 0;
    for (unsigned i = 0; i < 32 * (count + 1); ++i) {
      if (i == 2 || i == 3) continue;
      sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    set[2] = sum & 0xFF;
    set[3] = sum >> 8;
    if (pwrite(fd, dir, cluster, root) != (ssize_t)cluster || fsync(fd) != 0) return 1;
    printf("%s: attributes 0x%02x%02x\n", name, set[5], set[4]);
    return 0;
  }
  fprintf(stderr, "exfat_attr: no %s in the root directory\n", name);
  return 1;
}

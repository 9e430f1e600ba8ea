// The floor of a clean run on a FAT volume: the least work the kernel
// allows for reading every entry's attribute word. Lists every directory
// below the start, breadth first, with getdents64 into a large buffer, and
// per entry one openat, FAT_IOCTL_GET_ATTRIBUTES and close. Prints the
// entries and directories it met, so that a run that read nothing shows.
//
//   fat_floor DIR
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

struct LinuxDirent64 {
  uint64_t Inode;
  int64_t Offset;
  unsigned short Length;
  unsigned char Type;
  char Name[1];  // as long as the entry says
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fat_floor DIR\n");
    return 2;
  }
  std::deque<std::string> queue{argv[1]};
  static char buffer[1 << 16];
  uint64_t entries = 0, dirs = 0, unread = 0;
  while (!queue.empty()) {
    const std::string dir = std::move(queue.front());
    queue.pop_front();
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;
    ++dirs;
    long got;
    while ((got = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->Length;
        const char* name = entry->Name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        ++entries;
        const int fd =
            openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        uint32_t word = 0;
        if (fd < 0 || ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &word) != 0) ++unread;
        if (fd >= 0) close(fd);
        if (entry->Type == DT_DIR) queue.push_back(dir + "/" + name);
      }
    }
    close(dirFd);
  }
  std::printf("%llu entries in %llu directories, %llu unread\n",
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(dirs),
              static_cast<unsigned long long>(unread));
  return 0;
}

// Builds a reproducible tree for the benchmark, or puts an existing one
// back into a given state.
//
//   make_tree [--seed N] [--state dirty|clean|ro21|rw20] [--reuse] SHAPE DIR
//
// Shapes:
//   flat  one directory of 100,000 files
//   20k   about 20,000 files in 2,000 directories (quick runs, profiling)
//   200k  about 200,000 files in 20,000 directories
//   1m    about 1,000,000 files in 100,000 directories
// Directories form a tree of fan-out 10 (directory k holds directories
// 10k+1 to 10k+10); each holds 0 to 20 files, 10 on average.
//
// Every name and every attribute follows from the seed, the directory's
// index and the file's index alone, so the same seed always gives the same
// tree, whatever was built before. In the dirty state a third of the files
// are read-only (mode 0444) and a fifth of the files and directories carry
// user.DOSATTRIB with hidden and archive set (hidden for directories), half
// as Samba's old hex text "0x22" with its NUL, half as its current version 5
// record. The clean state is what one reset of everything leaves: the same
// entries and values with those bits cleared, mode 0644. The ro21 and rw20
// states give every file something to reset, the same way: ro21 makes every
// file 0444 with a value of read-only and archive (0x21), rw20 every file
// 0644 with a value of archive alone (0x20); directories are as in the
// clean state.
//
// --reuse does not create anything: it walks an existing tree of the same
// shape and seed and sets every mode and value to the state asked for, which
// is much quicker than building the tree again.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kName = "user.DOSATTRIB";
constexpr int kFanOut = 10;

struct Shape {
  const char* Name;
  uint64_t Dirs;
  uint64_t FixedFiles;  // files in every directory; 0 means 0 to 20 at random
};

constexpr Shape kShapes[] = {
    {"flat", 1, 100000},
    {"20k", 2000, 0},
    {"200k", 20000, 0},
    {"1m", 100000, 0},
};

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t Draw(uint64_t seed, uint64_t dir, uint64_t item) {
  return Mix(Mix(Mix(seed) ^ dir) ^ (item + 1));
}

enum class State { Dirty, Clean, ReadOnly21, Writable20 };
constexpr const char* kStateNames[] = {"dirty", "clean", "ro21", "rw20"};

struct Options {
  uint64_t Seed = 1;
  State Wanted = State::Dirty;
  bool Dirty = true;  // the dirty state
  bool Reuse = false;
  const Shape* Kind = nullptr;
};

struct Totals {
  uint64_t Dirs = 0;
  uint64_t Files = 0;
  uint64_t ReadOnly = 0;
  uint64_t WithValue = 0;
  uint64_t Failures = 0;
};

// Letters for names, with capitals, digits, "-", "_" and the blank, so that
// names differ in length and look as real ones do.
void AppendLetters(std::string* out, uint64_t r, int count) {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_ ";
  for (int i = 0; i < count; ++i) {
    r = Mix(r);
    *out += kLetters[r % (sizeof kLetters - 1)];
  }
}

std::string FileName(uint64_t r, uint64_t index) {
  static const char* const kExtensions[] = {".txt", ".doc", ".jpg", ".dat", "", ".tar.gz", ".h"};
  std::string name;
  AppendLetters(&name, r, static_cast<int>(3 + r % 18));
  name += '_';
  name += std::to_string(index);
  name += kExtensions[(r >> 20) % (sizeof kExtensions / sizeof kExtensions[0])];
  return name;
}

std::string DirName(uint64_t r, int child) {
  std::string name = "d";
  name += std::to_string(child);
  name += '_';
  AppendLetters(&name, r, static_cast<int>(2 + r % 10));
  return name;
}

// The stored value for an entry that carries one: a hex text with its NUL,
// or a version 5 record with an empty hex text in front.
std::string StoredValue(uint64_t r, uint32_t attributes) {
  if ((r >> 40) % 2 == 0) {
    char text[16];
    const int size = std::snprintf(text, sizeof text, "0x%x", attributes);
    return std::string(text, static_cast<size_t>(size) + 1);
  }
  unsigned char blob[24] = {0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0};
  for (int i = 0; i < 4; ++i) blob[12 + i] = static_cast<unsigned char>(attributes >> (8 * i));
  // A creation time in 2015 to 2025, in 100 ns units since 1601.
  const uint64_t created = 130645440000000000ULL + (r % 3155760000000000ULL);
  for (int i = 0; i < 8; ++i) blob[16 + i] = static_cast<unsigned char>(created >> (8 * i));
  return std::string(reinterpret_cast<const char*>(blob), sizeof blob);
}

bool WriteValue(int fd, const std::string& value) {
  return fsetxattr(fd, kName, value.data(), value.size(), 0) == 0;
}

void Fail(const char* what, const std::string& name, Totals* totals) {
  if (totals->Failures++ < 10)
    std::fprintf(stderr, "make_tree: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
}

void MakeFile(const Options& options, int dirFd, uint64_t dir, uint64_t index, Totals* totals) {
  const uint64_t r = Draw(options.Seed, dir, index);
  const std::string name = FileName(r, index);
  const bool every = options.Wanted == State::ReadOnly21 || options.Wanted == State::Writable20;
  const bool readOnly = every ? options.Wanted == State::ReadOnly21 : r % 3 == 0;
  const bool withValue = every || (r / 3) % 5 == 0;
  const mode_t mode = (options.Dirty || every) && readOnly ? 0444 : 0644;
  ++totals->Files;
  if (mode == 0444) ++totals->ReadOnly;
  if (withValue) ++totals->WithValue;

  int fd = -1;
  if (options.Reuse) {
    fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fchmod(fd, mode) != 0) Fail("chmod", name, totals);
  } else {
    // Opened for writing whatever the mode: the mode binds later openers.
    fd = openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
  }
  if (fd < 0) return Fail("open", name, totals);
  const uint32_t word = every ? (readOnly ? 0x21 : 0x20) : options.Dirty ? 0x22 : 0;
  if (withValue && !WriteValue(fd, StoredValue(r, word))) Fail("setxattr", name, totals);
  // A state with fewer values than the last one takes the others away.
  if (!withValue && options.Reuse && fremovexattr(fd, kName) != 0 && errno != ENODATA)
    Fail("removexattr", name, totals);
  close(fd);
}

// Builds or revisits directory index dir, open as dirFd, and everything
// below it, depth first: a descriptor per level is all it holds.
void MakeDir(const Options& options, int dirFd, uint64_t dir, Totals* totals) {
  ++totals->Dirs;
  const uint64_t r = Draw(options.Seed, dir, ~0ULL);
  if (dir != 0 && (r / 3) % 5 == 0) {
    ++totals->WithValue;
    if (!WriteValue(dirFd, StoredValue(r, options.Dirty ? 0x12 : 0x10)))
      Fail("setxattr", "directory", totals);
  }
  const uint64_t files = options.Kind->FixedFiles ? options.Kind->FixedFiles : r % 21;
  for (uint64_t i = 0; i < files; ++i) MakeFile(options, dirFd, dir, i, totals);
  for (int c = 1; c <= kFanOut; ++c) {
    const uint64_t child = dir * kFanOut + static_cast<uint64_t>(c);
    if (child >= options.Kind->Dirs) break;
    const std::string name = DirName(Draw(options.Seed, child, ~1ULL), c);
    if (!options.Reuse && mkdirat(dirFd, name.c_str(), 0755) != 0) {
      Fail("mkdir", name, totals);
      continue;
    }
    const int childFd =
        openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      Fail("open", name, totals);
      continue;
    }
    MakeDir(options, childFd, child, totals);
    close(childFd);
  }
}

int Usage() {
  std::fputs(
      "usage: make_tree [--seed N] [--state dirty|clean|ro21|rw20] [--reuse] flat|20k|200k|1m "
      "DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      options.Seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--state" && i + 1 < argc) {
      const std::string state = argv[++i];
      if (state == "dirty") {
        options.Wanted = State::Dirty;
      } else if (state == "clean") {
        options.Wanted = State::Clean;
      } else if (state == "ro21") {
        options.Wanted = State::ReadOnly21;
      } else if (state == "rw20") {
        options.Wanted = State::Writable20;
      } else {
        return Usage();
      }
      options.Dirty = options.Wanted == State::Dirty;
    } else if (arg == "--reuse") {
      options.Reuse = true;
    } else if (options.Kind == nullptr && arg[0] != '-') {
      for (const Shape& shape : kShapes) {
        if (arg == shape.Name) options.Kind = &shape;
      }
      if (options.Kind == nullptr) return Usage();
    } else if (root == nullptr && arg[0] != '-') {
      root = argv[i];
    } else {
      return Usage();
    }
  }
  if (options.Kind == nullptr || root == nullptr) return Usage();

  umask(0);
  if (!options.Reuse && mkdir(root, 0755) != 0) {
    std::perror(root);
    return 1;
  }
  const int rootFd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    std::perror(root);
    return 1;
  }
  Totals totals;
  MakeDir(options, rootFd, 0, &totals);
  close(rootFd);
  std::fprintf(
      stderr, "make_tree: %s %s: %llu directories, %llu files, %llu read-only, %llu values%s\n",
      options.Kind->Name, kStateNames[static_cast<int>(options.Wanted)],
      static_cast<unsigned long long>(totals.Dirs), static_cast<unsigned long long>(totals.Files),
      static_cast<unsigned long long>(totals.ReadOnly),
      static_cast<unsigned long long>(totals.WithValue), options.Reuse ? " (reused)" : "");
  if (totals.Failures > 0) {
    std::fprintf(stderr, "make_tree: %llu failures\n",
                 static_cast<unsigned long long>(totals.Failures));
    return 1;
  }
  return 0;
}

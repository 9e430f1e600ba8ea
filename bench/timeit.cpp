// Runs one command and records its wall time, CPU times and peak resident
// memory, from the kernel's own accounting of that child (wait4).
//
//   timeit [--record FILE] [--label TEXT] [--stdout FILE] -- COMMAND [ARGS...]
//
// Appends one line to FILE (or writes it to stderr):
//   LABEL WALL_S USER_S SYS_S MAXRSS_KIB EXIT_STATUS
// The command's standard output goes to --stdout (default /dev/null), so
// that a terminal never takes part in what is measured.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Usage() {
  std::fputs("usage: timeit [--record FILE] [--label TEXT] [--stdout FILE] -- COMMAND [ARGS...]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = nullptr;
  const char* label = "run";
  const char* output = "/dev/null";
  int at = 1;
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--") == 0) {
      ++at;
      break;
    }
    if (at + 1 >= argc) return Usage();
    if (std::strcmp(argv[at], "--record") == 0) {
      record = argv[++at];
    } else if (std::strcmp(argv[at], "--label") == 0) {
      label = argv[++at];
    } else if (std::strcmp(argv[at], "--stdout") == 0) {
      output = argv[++at];
    } else {
      return Usage();
    }
  }
  if (at >= argc) return Usage();

  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    execvp(argv[at], argv + at);
    std::perror(argv[at]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 1;
  }
  const double wall = Now() - start;
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* out = stderr;
  if (record != nullptr) {
    out = std::fopen(record, "a");
    if (out == nullptr) {
      std::perror(record);
      return 1;
    }
  }
  std::fprintf(out, "%s %.6f %.6f %.6f %ld %d\n", label, wall, Seconds(usage.ru_utime),
               Seconds(usage.ru_stime), usage.ru_maxrss, exitStatus);
  if (out != stderr) std::fclose(out);
  return exitStatus;
}

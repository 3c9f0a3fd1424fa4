// Looks at processes a test started, through /proc.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_system.h"

namespace hd::testing {

// The stat line of `pid`, empty when there is none. Plain reads: a process that ends
// while its file is read fails the read (ESRCH), which a stream would throw for.
inline std::string proc_stat(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// True while `pid` runs: there, and not a zombie waiting to be reaped.
inline bool process_alive(pid_t pid) {
  std::string stat = proc_stat(pid);
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The process id a program wrote into `file`, 0 while there is none.
inline pid_t read_pid(const Path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace hd::testing

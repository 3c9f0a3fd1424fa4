// Looks at processes a test started, through /proc.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace hd::testing {

// True while `pid` runs: there, and not a zombie waiting to be reaped. Read with plain
// reads: a process that ends while its file is read fails the read (ESRCH), which a
// stream would throw for.
inline bool process_alive(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return false;
  std::string_view stat(buffer, static_cast<std::size_t>(got));
  std::size_t close = stat.rfind(')');
  return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The process id a program wrote into `file`, 0 while there is none.
inline pid_t read_pid(const Path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace hd::testing

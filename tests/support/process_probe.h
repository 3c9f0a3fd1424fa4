// Looks at processes a test started, through /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

#include "platform/file_system.h"

namespace hd::testing {

// The stat line of `pid`, empty when there is none.
inline std::string proc_stat(pid_t pid) { return process_stat_line(static_cast<int>(pid)); }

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

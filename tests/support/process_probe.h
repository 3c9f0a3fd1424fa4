// Looks at processes a test started, through /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_system.h"

namespace hd::testing {

// True while `pid` runs: there, and not a zombie waiting to be reaped.
inline bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
}

// The process id a program wrote into `file`, 0 while there is none.
inline pid_t read_pid(const Path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace hd::testing

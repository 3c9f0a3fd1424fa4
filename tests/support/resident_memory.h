// The process's resident memory, for tests that bound what a step takes. Under a
// sanitizer the figures mean nothing (its shadow memory and quarantine grow on their own),
// so such tests skip there with `sanitizer_hides_memory()` as their reason.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace hd::testing {

// Resident bytes now, from /proc/self/statm.
inline std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HD_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HD_UNDER_SANITIZER 1
#endif
#endif

// Why memory cannot be measured in this build, or nullptr when it can.
inline const char* sanitizer_hides_memory() {
#ifdef HD_UNDER_SANITIZER
  return "a sanitizer's own memory hides what the step takes";
#else
  return nullptr;
#endif
}

}  // namespace hd::testing

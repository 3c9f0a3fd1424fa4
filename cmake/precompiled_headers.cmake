# The standard and JSON headers most files include, parsed once a target instead of once a
# file: a sixth off an unoptimised build, most of CI's time on a small machine. Optimised
# builds go without: through precompiled headers GCC 12's optimiser warns about the
# standard library's own string code (false bounds and overflow warnings). A file still
# includes what it uses; the release check (scripts/check_release_hooks.sh) builds the
# programs without them, so a missing include there fails CI.
option(HEARTHDOCK_PRECOMPILED_HEADERS "Precompile the headers most files include (unoptimised builds)"
       ON)
set(hearthdock_precompiling OFF)
if(HEARTHDOCK_PRECOMPILED_HEADERS AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT HEARTHDOCK_TSAN)
  set(hearthdock_precompiling ON)
endif()

set(hearthdock_common_headers
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>
  <nlohmann/json.hpp>)

# Gives TARGET the common headers and any further ones named after it.
function(hearthdock_precompile_headers target)
  if(hearthdock_precompiling)
    target_precompile_headers(${target} PRIVATE ${hearthdock_common_headers} ${ARGN})
  endif()
endfunction()

# TARGET uses FROM's precompiled headers; the two must build with the same flags.
function(hearthdock_reuse_precompiled_headers target from)
  if(hearthdock_precompiling)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

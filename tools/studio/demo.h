// The demo game the README's walk-through installs: a few data files and a program that
// is a shell script printing its arguments and environment, in two builds (the second
// with patches against the first) on the channels "live" and "beta".
#pragma once

#include <string>

#include "errors/result.h"
#include "studio/studio.h"

namespace hd::studio {

inline constexpr const char* kDemoGameId = "lantern-hollow";

// Writes the demo's sources below `work_folder` and publishes them into the studio.
// Publishing again into the same data folder reuses what is stored.
Status publish_demo(Studio& studio, const Path& work_folder);

}  // namespace hd::studio

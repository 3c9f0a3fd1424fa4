// Where the launcher keeps things on disk. Every call reads the environment variables,
// the registry and the known folder afresh; nothing is cached, nothing is created, and
// none of these fails: each always reaches a path.
//
// `{envPrefix}_DATA_DIR` moves the data folder (and the library below it);
// `{envPrefix}_GAME_DATA_DIR` moves the games' data folders. A set but empty value counts
// as set and gives the empty path (names joined to it are relative to the working
// folder); a value that is not UTF-8 counts as not set. The registry values `DataDir` and
// `LibraryDir` under the product's key come next.
#pragma once

#include <string_view>

#include "platform/file_system.h"
#include "product/product.h"

namespace hd {

// `base` with `name` as one further piece: a '/' between the two unless `base` is empty
// or already ends in one.
Path join_folder_name(const Path& base, std::string_view name);

// LocalAppData, or "." when the system cannot say.
Path local_app_data();

// The launcher's data folder: the settings file and the saved catalogues.
Path data_dir();

// The default parent of game installs.
Path library_dir();

// The folder the games' data folders sit in: `{envPrefix}_GAME_DATA_DIR` when set,
// else LocalAppData.
Path games_data_root();

// The saved catalogue of `environment`: "catalogue-production.json" or
// "catalogue-staging.json" in the data folder.
Path catalogue_cache_path(Environment environment);

}  // namespace hd

/*
 * Builds two versions of a small demo game on disk and publishes them through the studio.
 * write_sources fills one folder per version from fixed text and seeded pseudo-random data, so
 * running it again gives the same files. publish_demo registers the game first, then publishes
 * 1.0.0 and, with patches against it, 1.0.1; each step returns at the first error.
 */
#include "studio/demo.h"

#include <random>

namespace hd::studio {
namespace {

constexpr const char* kProgram = R"script(#!/bin/sh
# The demo game: shows how the launcher started it.
echo "Lantern Hollow is running."
echo "arguments:"
for argument in "$@"; do
  echo "  $argument"
done
echo "environment from the launcher:"
echo "  LANTERN_HOLLOW_API=$LANTERN_HOLLOW_API"
echo "  LANTERN_HOLLOW_CHANNEL=$LANTERN_HOLLOW_CHANNEL"
# A sign-in token is a secret: the game only shows that it has one.
if [ -n "$LANTERN_HOLLOW_TOKEN" ]; then echo "  LANTERN_HOLLOW_TOKEN is set"; else echo "  LANTERN_HOLLOW_TOKEN is not set"; fi
echo "working folder: $(pwd)"
)script";

// Incompressible but repeatable bytes, so the builds share most of their chunks.
std::string world_bytes(std::size_t size, unsigned seed) {
  // The standard fixes this generator's output for a given seed, and shifting out the low byte
  // first makes the bytes independent of the machine's byte order. Only whole groups of 8 are
  // filled: a size of 20 would leave the last 4 bytes zero.
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t value = generator();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(value >> (8 * b));
  }
  return bytes;
}

Status write_sources(const Path& folder, int version) {
  std::string world = world_bytes(3 * 1024 * 1024, 7);
  std::string settings = "[video]\nwidth = 1280\nheight = 720\n";
  // The replacement text is 16 characters for 16 bytes, so the file keeps its length and the bytes
  // after it their offsets.
  if (version > 1) {
    // A small change in the middle of a large file: a patch of a few bytes rebuilds it.
    world.replace(world.size() / 2, 16, "lantern-hollow-2");
    settings += "[audio]\nvolume = 80\n";
  }
  RETURN_IF_ERROR(write_whole_file(folder / "bin" / "lantern-hollow.sh", kProgram));
  RETURN_IF_ERROR(write_whole_file(folder / "data" / "world.dat", world));
  RETURN_IF_ERROR(write_whole_file(folder / "config" / "settings.ini", settings));
  // Version 1 gives "1.0.0" and version 2 "1.0.1", matching the build ids that publish_demo uses.
  RETURN_IF_ERROR(write_whole_file(
      folder / "readme.txt", "Lantern Hollow, build 1.0." + std::to_string(version - 1) + "\n"));
  return {};
}

}  // namespace

Status publish_demo(Studio& studio, const Path& work_folder) {
  GameSpec game;
  game.id = kDemoGameId;
  game.name = "Lantern Hollow";
  game.studio = product().studio;
  game.tagline = "A small game to try the launcher with.";
  game.channels = {{"live", "Live", "The released game."},
                   {"beta", "Beta", "The next update, early."}};
  game.build.executables = {"bin/lantern-hollow.sh"};
  game.build.pass_data_dir_arg = "--data-dir={dataDir}";
  game.folders = {"Lantern Hollow", "Game", {"Saves"}};
  game.you.channels = {"live", "beta"};
  RETURN_IF_ERROR(studio.add_game(game));

  Path first = work_folder / "lantern-hollow-1.0.0";
  Path second = work_folder / "lantern-hollow-1.0.1";
  RETURN_IF_ERROR(write_sources(first, 1));
  RETURN_IF_ERROR(write_sources(second, 2));
  // Must come before the second publish, whose patch_from names this build.
  RETURN_IF_ERROR(studio.publish(kDemoGameId, "live", first, "1.0.0", {}, "The first release."));
  PublishOptions patched;
  patched.patch_from = {"1.0.0"};
  RETURN_IF_ERROR(studio.publish(kDemoGameId, "beta", second, "1.0.1", patched, "Audio settings."));
  return {};
}

}  // namespace hd::studio

/*
 * Puts on disk what a test of an interrupted swap starts from: the old program in place, the new
 * build's files in staging, and a journal whose index and manifest list those same files. Settings
 * that lead to such folders are written separately.
 */
#include "support/pending_swap.h"

#include <gtest/gtest.h>

#include "install/install_index.h"
#include "install/install_layout.h"
#include "install/swap_journal.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace hd::testing {

namespace {
// Shared by all staged files and not computed from their contents, so only the recorded sizes
// match what is on disk.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
}  // namespace

void leave_pending_swap(const Path& folder, const std::string& program, int files) {
  write_text(folder / program, "#!/bin/sh\necho b1\n");
  Journal journal;
  journal.build = "b2";
  journal.index.build = "b2";
  Manifest manifest;
  manifest.format = "fable-manifest";
  manifest.v = 1;
  manifest.build = "b2";
  for (int i = 0; i < files; ++i) {
    // For i = 123 this gives "data/23/123.pak"; with `files` at 0 the journal names nothing.
    std::string path =
        i == 0 ? program : "data/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".pak";
    std::string content = i == 0 ? "#!/bin/sh\necho b2\n" : "part " + std::to_string(i);
    write_text(staging_dir(folder) / path, content);
    journal.replace.push_back(path);
    manifest.files.push_back({path, content.size(), kDigest, {{kDigest, content.size()}}, {}});
    journal.index.files[path] = {content.size(), 1700000000000000000, kDigest};
  }
  journal.index.manifest = std::move(manifest);
  Status saved = save_swap_journal(folder, journal);
  // A failed assertion returns from this helper only; the calling test goes on unless it checks
  // for the failure.
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
}

void save_install_folders(const std::map<std::string, Path>& folders) {
  Settings settings;
  for (const auto& [game, folder] : folders) settings.games[game].install_dir = folder.string();
  ASSERT_TRUE(write_settings(settings).ok());
}

}  // namespace hd::testing

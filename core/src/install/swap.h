// The swap: moving an update's staged files into an install folder as its journal
// records, so that an interruption at any point is finished by the next `recover_swap`.
#pragma once

#include <string>
#include <vector>

#include "errors/result.h"
#include "install/install_index.h"
#include "install/swap_journal.h"
#include "platform/file_system.h"

namespace hd {

// Performs the swap `journal` records (it is only read): each replace path, then each
// remove path, moves the installed file (if any) into the previous folder and the
// staged file (replace paths whose staged file exists) into place; then saves the
// journal's index, deletes swap-journal.json and removes the staging folder.
//
// Running it again after an interruption at any point reaches the same end state.
// A journal that `check_swap_journal` refuses is refused before anything moves. A file
// standing where the new build needs a folder is moved aside first. A staged file that
// is not a plain file of one name, or lies below a link in staging, is passed over (the
// next run fetches it anew); an update moves nothing aside below a link to a folder of
// the install folder unless a staged file takes its place, and records what it moves out
// from there (outside_moves.h) before it moves. A file moved aside into the previous
// folder is flushed there before its place is given to the new file.
// Errors: "move aside {}", "move into place {}" (the target path, over the system's
// error), those of `write_file_atomic` for install.json, otherwise the system's error.
// A folder the install lacks, whose staged copy holds just the journal's files below it,
// moves into place whole, in one rename. The files of different folders are moved side
// by side, so a failure stops only its own folder's: nothing is undone, the journal
// stays, and a later call finishes the swap. The index is written while the files move
// and replaces install.json only once their folders are flushed. `manifest`, when given,
// is the index's manifest in place of `journal.index.manifest` (see
// `save_install_index`). `written_index`, when given, is the journal's index already
// written beside install.json (`write_install_index_temp`), put in place as it is. With
// `passed_over`, the replace paths whose staged file was passed over are added to it, and
// when there are any the swap stops before the index: install.json and the journal stay,
// for the caller to stage those files again and call it once more.
Status commit_swap(const Path& install_dir, const Journal& journal,
                   const Manifest* manifest = nullptr, const Path* written_index = nullptr,
                   std::vector<std::string>* passed_over = nullptr);

// Refuses a journal that would reach outside the install folder: one naming a path that
// breaks the manifest path rule, of a kind that discards files (repair, rollback) with a
// replace or remove path whose folders include a symbolic link, in the install folder or
// where its new files wait, or an update that would move out from below such a link
// anything but the installed build's own file, as install.json lists it with its size
// and time ("not following the symbolic link {path}").
// Removals never follow links anyway; the check keeps the swap from getting that far.
// Fails with the system's error when a folder cannot be looked at.
Status check_swap_journal(const Path& install_dir, const Journal& journal);

// Finishes the swap that swap-journal.json records, if there is one; without a journal
// it succeeds and touches nothing. A journal that cannot be read or parsed stays on
// disk and its error is returned, every time. `finished_rollback`, when given, is set to
// whether the swap finished was a rollback.
Status recover_swap(const Path& install_dir, bool* finished_rollback = nullptr);

// Readies the folder for the swap of an update to another build: the previous folder and
// its kept index go (only one earlier build is kept), then, when `installed` (the index
// on disk) names its build and manifest, install.json is kept as the previous index and
// an empty previous folder made for the files the swap replaces. Fails with the system's
// error. A repair of the installed build must not call it: its swap keeps both.
Status keep_installed_build(const Path& install_dir, const InstallIndex& installed);

}  // namespace hd

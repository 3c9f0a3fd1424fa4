// Everything a command handler reaches: the shared state, the window and the openers.
// Built once at start; shared with every command task and background thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "auth/browser_sign_in.h"
#include "host.h"

namespace hd::shell {

struct ShellContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Host> host;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<FolderOpener> folder_opener;
  // The program file and arguments as recorded once at start (readlink /proc/self/exe):
  // what a launcher update replaces, and what a restart starts again.
  Path program_path;
  std::vector<std::string> program_args;
  // How long `sign_in` waits for the browser to come back; tests shorten it.
  std::chrono::milliseconds sign_in_wait = kSignInWait;
};

}  // namespace hd::shell

// Everything a command handler reaches: the shared state, the window and the openers.
// Built once at start; shared with every command task and background thread.
#pragma once

#include <memory>

#include "app_state.h"
#include "host.h"

namespace hd::shell {

struct ShellContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Host> host;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<FolderOpener> folder_opener;
};

}  // namespace hd::shell

// What the shell needs of the window it runs in, and of the system's openers. The GTK
// window layer implements these; the tests use the recording fakes in tests/support.
//
// Every member may be called from any thread and never waits for the window: events and
// window operations are posted to the window thread and may be lost when it is gone.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/result.h"
#include "files/file_utils.h"

namespace hd {
class StagedUpdate;
}

namespace hd::shell {

class Host {
 public:
  virtual ~Host() = default;
  // Sends the event to every listener of the page; a failure to send is ignored.
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
  // Window `main`; failures are ignored by callers.
  virtual Status minimize_main() = 0;
  virtual Status unminimize_main() = 0;
  virtual Status focus_main() = 0;
  // Starts the program anew, the window staying up meanwhile, and ends this process once
  // the new one has come up and stayed up. With `update`, the new one is started from the
  // update's own file, which is put in place over the program only then; when it does not
  // come up (or the window is closed meanwhile), it is ended with all it started and the
  // update's file is gone before this returns or the process ends. Returns only when the
  // new one did not come up; never call it from the window's thread.
  virtual Status restart(StagedUpdate* update) = 0;
};

// Opens an "https://" address in the default browser; returns once the opener started.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open_url(std::string_view address) = 0;
};

// Shows a folder in the file manager; returns once the opener started, never waits for it.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  virtual Status open_folder(const Path& folder) = 0;
};

}  // namespace hd::shell

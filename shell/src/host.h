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
  // Leaves the window loop and starts the program file again, ending this process once
  // the new one came up; returns only when it did not.
  virtual Status restart() = 0;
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

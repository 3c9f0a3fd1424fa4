// The Linux openers: `xdg-open` with the address or the folder as its one argument,
// started through the core's process layer (no shell) and reaped in the background, so it
// never waits for the browser or the file manager and leaves no zombie behind.
#pragma once

#include "host.h"

namespace hd::shell {

class DesktopUrlOpener : public UrlOpener {
 public:
  // Fails only when `xdg-open` cannot be started.
  Status open_url(std::string_view address) override;
};

class DesktopFolderOpener : public FolderOpener {
 public:
  // Fails only when `xdg-open` cannot be started.
  Status open_folder(const Path& folder) override;
};

}  // namespace hd::shell

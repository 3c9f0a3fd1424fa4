/*
 * Both openers copy their argument into a string and return what `open_with_desktop` reports about
 * the start.
 */
#include "platform/desktop_openers.h"

#include <string>

#include "platform/process.h"

namespace hd::shell {

Status DesktopUrlOpener::open_url(std::string_view address) {
  return open_with_desktop(std::string(address));
}

Status DesktopFolderOpener::open_folder(const Path& folder) {
  return open_with_desktop(folder.string());
}

}  // namespace hd::shell

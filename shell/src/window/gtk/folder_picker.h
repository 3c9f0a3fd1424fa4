// The native file or folder picker behind `dialog:open`, over GTK's file chooser. Does not
// block the loop.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "app_state.h"
#include "bridge/framework/picker_options.h"

namespace hd::window {

// Opens the picker modal to `parent`, in the folder `picker_start` gives, with the page's
// title, filters and choice of one or several. Answers the chosen path (a list of paths
// with `multiple`), null when the user closed the picker, or a refusal for a name that is
// not UTF-8. On the GTK thread; `done` runs there once.
void open_picker(GtkWindow* parent, const PickerOptions& options,
                 std::function<void(shell::Answer)> done);

}  // namespace hd::window

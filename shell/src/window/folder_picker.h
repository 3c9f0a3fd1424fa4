// The native folder (or file) picker behind `dialog:open`. Does not block the loop.
#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app_state.h"

namespace hd::window {

// Options: `directory` (a folder when true), `title`, `defaultPath`. Answers the chosen
// path, null when the user closed the picker, or a refusal for a name that is not UTF-8.
// On the GTK thread; `done` runs there once.
void open_picker(GtkWindow* parent, const nlohmann::json& options,
                 std::function<void(shell::Answer)> done);

}  // namespace hd::window

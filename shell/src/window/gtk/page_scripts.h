// The page-facing parts of two framework plug-ins. Native dialogs: the page's
// `window.alert` and `window.confirm` become GTK message boxes modal to the window, a
// confirm answering true for OK only (prompts and the leave-page question stay the view's
// own). Link opening: a script in the app's top frame sends a link meant for a new window
// whose address is for another program (http, https, mailto, tel) to the default browser
// through the bridge's `opener:open_url`; every other click behaves as it would without
// it. Both are set up once, before the first load, on the GTK thread.
#pragma once

#include <webkit2/webkit2.h>

namespace hd::window {

// Boxes are made transient for `parent`, which must outlive the view.
void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* parent);

// Adds the link script; it reaches the bridge at click time, so either may come first.
void add_link_opening_script(WebKitUserContentManager* content);

}  // namespace hd::window

/*
 * Answers the page's questions about the window, its monitors and the pointer by asking GTK and
 * GDK anew at each call, and carries out a few commands on the window. GTK measures in logical
 * units, so positions and sizes are multiplied by a scale factor into device pixels before they
 * leave. The one state changed here is `picker_open_`, which lets one picker run at a time.
 * `attach` must come first, as the queries use the window and view without a null check.
 */
#include "gtk/native_window_gtk.h"

#include "gtk/folder_picker.h"

namespace hd::window {

WindowFacts GtkNativeWindow::facts() {
  WindowFacts facts;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realized has no GDK window: the state is then empty, so minimized, fullscreen
  // and always on top read as false.
  GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const gchar* title = gtk_window_get_title(window_);
  facts.title = title != nullptr ? title : "";
  facts.maximized = gtk_window_is_maximized(window_);
  facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  facts.focused = gtk_window_is_active(window_);
  facts.visible = gtk_widget_is_visible(GTK_WIDGET(window_));
  facts.resizable = gtk_window_get_resizable(window_);
  facts.decorated = gtk_window_get_decorated(window_);
  facts.closable = gtk_window_get_deletable(window_);
  facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  facts.enabled = gtk_widget_is_sensitive(GTK_WIDGET(window_));
  facts.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window_));

  int view_scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  // The view's size alone, without a menu bar above it: 800 by 600 at scale 2 gives 1600 by 1200.
  facts.inner_size = {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * view_scale,
                      gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * view_scale};
  int view_x = 0, view_y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &view_x, &view_y);
  facts.view_position = {view_x * view_scale, view_y * view_scale};
  int scale = facts.scale_factor;
  if (gdk != nullptr) {
    // The frame is the window manager's, around the window's own (client) area; without
    // one the two are the same.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    facts.outer_position = {frame.x * scale, frame.y * scale};
    facts.outer_size = {frame.width * scale, frame.height * scale};
    int client_x = 0, client_y = 0;
    gdk_window_get_origin(gdk, &client_x, &client_y);
    // `view_position` is in device pixels already and must not be scaled again: origin y 80 at
    // scale 2 with the view 30 units down gives 160 + 60 = 220.
    facts.inner_position = {client_x * scale + facts.view_position.x,
                            client_y * scale + facts.view_position.y};
  } else {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    facts.outer_size = {width * scale, height * scale};
    gtk_window_get_position(window_, &facts.outer_position.x, &facts.outer_position.y);
    // GTK wrote logical units straight into the fields, so they are scaled in place before the
    // inner position is derived from them.
    facts.outer_position = {facts.outer_position.x * scale, facts.outer_position.y * scale};
    facts.inner_position = {facts.outer_position.x + facts.view_position.x,
                            facts.outer_position.y + facts.view_position.y};
  }
  return facts;
}

std::vector<MonitorFacts> GtkNativeWindow::monitors() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* current = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  std::vector<MonitorFacts> all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    // Each monitor is scaled by its own factor, its origin included: one at x 1920, 1920 wide, at
    // scale 2 becomes x 3840, 3840 wide.
    auto device = [scale](const GdkRectangle& rect) {
      return PixelRect{{rect.x * scale, rect.y * scale}, {rect.width * scale, rect.height * scale}};
    };
    GdkRectangle area, work_area;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work_area);
    MonitorFacts facts;
    if (const char* model = gdk_monitor_get_model(monitor)) facts.name = model;
    facts.area = device(area);
    facts.work_area = device(work_area);
    facts.scale_factor = scale;
    // Without a primary monitor named by the system, the first counts as primary.
    facts.primary = primary != nullptr ? monitor == primary : i == 0;
    facts.current = monitor == current;
    all.push_back(std::move(facts));
  }
  return all;
}

std::optional<std::pair<double, double>> GtkNativeWindow::cursor_position() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  // The pointer is scaled by the window's factor, whichever monitor it is on.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return std::pair{x * scale, y * scale};
}

void GtkNativeWindow::maximize() { gtk_window_maximize(window_); }

void GtkNativeWindow::unmaximize() { gtk_window_unmaximize(window_); }

void GtkNativeWindow::open_picker(const PickerOptions& options,
                                  std::function<void(shell::Answer)> done) {
  // Each call would stack one more modal picker on the window.
  if (picker_open_) return done(shell::Answer::refuse(std::string(kPickerAlreadyOpen)));
  // Set before the picker opens: an answer given within the call would otherwise be overwritten
  // and refuse every later picker.
  picker_open_ = true;
  // Qualified, since the member of the same name hides the free function. The callback holds
  // `this`, so this object must outlive the picker.
  hd::window::open_picker(window_, options, [this, done = std::move(done)](shell::Answer chosen) {
    // Cleared before `done` runs, so that `done` may open the next picker.
    picker_open_ = false;
    done(std::move(chosen));
  });
}

bool GtkNativeWindow::toggle_inspector() {
#ifdef NDEBUG
  // Release builds carry no inspector.
  return false;
#else
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // WebKit is asked rather than a flag kept, so an inspector the user closed by hand is shown
  // again at the next call.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  // True says that an inspector exists to toggle, not that it is now open.
  return true;
#endif
}

}  // namespace hd::window

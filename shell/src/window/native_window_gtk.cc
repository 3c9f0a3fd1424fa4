#include "native_window_gtk.h"

#include "folder_picker.h"

namespace hd::window {

WindowFacts GtkNativeWindow::facts() {
  WindowFacts facts;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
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
  facts.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window_));

  int view_scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  facts.inner_size = {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * view_scale,
                      gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * view_scale};
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  facts.outer_size = {width * facts.scale_factor, height * facts.scale_factor};
  gtk_window_get_position(window_, &facts.position.x, &facts.position.y);
  return facts;
}

std::vector<MonitorFacts> GtkNativeWindow::monitors() { return {}; }

std::optional<std::pair<double, double>> GtkNativeWindow::cursor_position() { return std::nullopt; }

void GtkNativeWindow::maximize() { gtk_window_maximize(window_); }

void GtkNativeWindow::unmaximize() { gtk_window_unmaximize(window_); }

void GtkNativeWindow::open_picker(const nlohmann::json& options,
                                  std::function<void(shell::Answer)> done) {
  hd::window::open_picker(window_, options, std::move(done));
}

bool GtkNativeWindow::toggle_inspector() { return false; }

}  // namespace hd::window

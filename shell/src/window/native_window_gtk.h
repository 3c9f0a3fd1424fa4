// `NativeWindow` over GTK and WebKitGTK: window `main` and its web view as they are now.
// On the GTK thread only; both widgets must outlive it.
#pragma once

#include <webkit2/webkit2.h>

#include "native_window.h"

namespace hd::window {

class GtkNativeWindow : public NativeWindow {
 public:
  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }

  WindowFacts facts() override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<std::pair<double, double>> cursor_position() override;
  void maximize() override;
  void unmaximize() override;
  void open_picker(const nlohmann::json& options, std::function<void(shell::Answer)> done) override;
  bool toggle_inspector() override;

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace hd::window

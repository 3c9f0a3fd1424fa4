// Window `main`: a GTK window holding one web view that shows the embedded front end from
// hearthdock://app/ under the security policy. The view refuses every navigation away
// from the app's origin and every new window; drops never reach the page; the title comes
// from the product, never from the page. When the page's web process ends, the page is
// loaded anew (with a fresh bridge key); when it ends again at once, the window closes.
// Closing the window also closes the page's message boxes. On the GTK thread only; lives
// until the process ends.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "gtk/page_bridge.h"

namespace hd::window {

struct WindowOptions {
  // Test builds only: a WebDriver session drives the view.
  bool automation = false;
  // Test builds only: every http(s) request of the page is blocked.
  bool block_web_requests = false;
};

class MainWindow {
 public:
  MainWindow(const AppContext& app, PageBridge& bridge, WindowOptions options);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Shows the window in the theme's colours; the page is not loaded yet.
  void show();
  // Lets the start page load: it loads once this was called and the test filter (if any)
  // is in place.
  void mark_ready();
  // Raises the window for a second start.
  void bring_forward();
  // True once the window was closed (or its view closed by a session).
  bool closed() const { return closed_; }
  // True when the page's web process ended again right after the page was loaded anew;
  // the window is closed then.
  bool page_failed() const { return page_failed_; }

 private:
  // The view, in the order it is made: its context, its web view, the bridge, what keeps
  // it on the app, how the window follows its page, and its place in the window.
  void create_view();
  void create_web_context();
  void make_web_view();
  void connect_bridge();
  void keep_view_on_the_app();
  void follow_the_page();
  void place_view();
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  void allow_automation();
  void install_content_filter();
#endif
  void maybe_load();
  void load_start_page();
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);

  const AppContext& app_;
  PageBridge& bridge_;
  WindowOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int gates_closed_ = 1;  // the start-up's own, plus the test filter's
  bool loaded_ = false;
  bool closed_ = false;
  bool page_failed_ = false;
  // When the page was last loaded anew after its web process ended; zero: never.
  gint64 reloaded_at_us_ = 0;
};

}  // namespace hd::window

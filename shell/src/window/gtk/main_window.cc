#include "gtk/main_window.h"

#include <string>

#include "config/app_response.h"
#include "gtk/page_scripts.h"

namespace hd::window {
namespace {

constexpr const char* kScheme = "hearthdock";
constexpr const char* kAppHost = "app";
// A web process that ends this soon after the page was loaded anew ends the program.
constexpr gint64 kEndedAgainWithinUs = 10 * G_USEC_PER_SEC;

// Window `main`, for the event hook.
GtkWidget* main_widget = nullptr;

// A modal message box's grab makes GTK drop the window manager's close of window `main`;
// closing it must still close the window (and its boxes with it) and end the program.
void handle_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE && main_widget != nullptr && gtk_grab_get_current() != nullptr &&
      event->any.window == gtk_widget_get_window(main_widget)) {
    gtk_widget_destroy(main_widget);
    return;
  }
  gtk_main_do_event(event);
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it used more memory than allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "it was ended";
}

GdkRGBA gdk_colour(const Rgba& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                 colour.alpha / 255.0};
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext& app = *static_cast<const AppContext*>(data);
  // The handler is reached for every host of the scheme; only the app's is served.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = uri != nullptr && g_uri_get_host(uri) != nullptr &&
                  std::string_view(g_uri_get_host(uri)) == kAppHost;
  std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  if (!own_host) return finish_not_found(request);

  Result<std::optional<AppResponse>> answer =
      respond_to_app_request(app.assets, app.security_policy, path);
  if (!answer.ok()) {
    g_printerr("hearthdock: the page was not served: %s\n", answer.error().chain().c_str());
    return finish_not_found(request);
  }
  if (!*answer) return finish_not_found(request);
  AppResponse& served = **answer;
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(served.content_type).c_str());
  if (served.policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
// Test builds count each refused navigation in the page, so a test waits for the refusal
// rather than for time to pass.
void count_refused_navigation(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(
      view, "window.__refused_navigations = (window.__refused_navigations || 0) + 1;", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
}
#else
void count_refused_navigation(WebKitWebView*) {}
#endif

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (target != nullptr && is_app_address(target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    count_refused_navigation(view);
  }
  return TRUE;
}

// Release builds offer no navigation, reload or inspector from the context menu.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
#ifdef NDEBUG
  static constexpr WebKitContextMenuAction kDropped[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (WebKitContextMenuAction dropped : kDropped) {
      if (action == dropped) webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
#else
  (void)menu;
  return FALSE;
#endif
}

}  // namespace

MainWindow::MainWindow(const AppContext& app, PageBridge& bridge, WindowOptions options)
    : app_(app), bridge_(bridge), options_(options) {
  const WindowSettings& settings = app_.main_window();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", settings.dark_frame,
               nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(settings.min_width);
  geometry.min_height = static_cast<int>(settings.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_decorated(window_, settings.decorated);

  // The window itself is painted in the page's colour before the view draws anything.
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }",
                settings.background.red, settings.background.green, settings.background.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  if (!app_.default_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader,
                                reinterpret_cast<const guchar*>(app_.default_icon_png.data()),
                                app_.default_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(window_, gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<MainWindow*>(self)->closed_ = true;
                     main_widget = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  main_widget = GTK_WIDGET(window_);
  gdk_event_handler_set(handle_event, nullptr, nullptr);
  create_view();
}

void MainWindow::create_view() {
  create_web_context();
  content_ = webkit_user_content_manager_new();
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  if (options_.automation) allow_automation();
#endif
  make_web_view();
  connect_bridge();
  keep_view_on_the_app();
  follow_the_page();
  place_view();
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  if (options_.block_web_requests) install_content_filter();
#endif
}

void MainWindow::create_web_context() {
  // Not private: the view keeps its data (the art's cache among it) under the data and
  // cache folders named after the program's identifier. The app's scheme is not marked
  // secure; its pages are a secure context all the same.
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_request,
                                         const_cast<AppContext*>(&app_), nullptr);
}

#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
// A WebDriver session drives this window's view, and reads the page's policy violations.
void MainWindow::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(
      web_context_, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer w) {
                           return static_cast<MainWindow*>(w)->view_;
                         }),
                         self);
      }),
      this);
  // Policy violations from the first moment on, for the tests to read.
  static constexpr char kRecorder[] =
      "(() => { const seen = [];"
      " document.addEventListener('securitypolicyviolation',"
      "   (e) => seen.push(e.violatedDirective + ' ' + e.blockedURI));"
      " Object.defineProperty(window, '__hearthdock_test_violations',"
      "   { value: seen, enumerable: false }); })();";
  WebKitUserScript* recorder =
      webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, recorder);
  webkit_user_script_unref(recorder);
}
#endif

void MainWindow::make_web_view() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A document restored from the back/forward cache would hold a key the bridge no longer
  // takes: every document going back is loaded anew, with a key of its own.
  webkit_settings_set_enable_page_cache(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_,
      "settings", settings, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(settings);
  GdkRGBA background = gdk_colour(app_.main_window().background);
  webkit_web_view_set_background_color(view_, &background);
}

void MainWindow::connect_bridge() {
  bridge_.attach(content_, view_, window_);
  add_link_opening_script(content_);
  show_script_dialogs_natively(view_, window_);
}

// The view stays on the app's own pages, in one view, at its start zoom.
void MainWindow::keep_view_on_the_app() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // window.open asks for a view of its own without a policy decision first.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  // Zoom stays at its start value whatever the keyboard or the wheel ask.
  g_signal_connect(view_, "notify::zoom-level",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     if (webkit_web_view_get_zoom_level(view) != 1.0) {
                       webkit_web_view_set_zoom_level(view, 1.0);
                     }
                   }),
                   nullptr);
}

// A new document, an ended web process and a closed view, each as the window takes it.
void MainWindow::follow_the_page() {
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer bridge) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<PageBridge*>(bridge)->forget_page();
                   }),
                   &bridge_);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<MainWindow*>(self)->on_web_process_ended(reason);
      }),
      this);
  // A session that closes the view ends the program, as closing the window does.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
}

void MainWindow::place_view() {
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Drops are the window's: nothing dropped reaches the page or navigates it.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
}

#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
void MainWindow::install_content_filter() {
  ++gates_closed_;
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "hearthdock-test-filters", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  static constexpr char kRules[] =
      R"([{"trigger":{"url-filter":"^https?:"},"action":{"type":"block"}}])";
  GBytes* rules = g_bytes_new_static(kRules, sizeof kRules - 1);
  webkit_user_content_filter_store_save(
      store, "no-network", rules, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        auto* window = static_cast<MainWindow*>(self);
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (filter != nullptr) {
          webkit_user_content_manager_add_filter(window->content_, filter);
          webkit_user_content_filter_unref(filter);
          --window->gates_closed_;
          window->maybe_load();
        } else {
          // Without the filter the page must not load at all.
          g_printerr("hearthdock: the test content filter failed: %s\n",
                     error != nullptr ? error->message : "?");
          g_clear_error(&error);
        }
        g_object_unref(source);
      },
      this);
  g_bytes_unref(rules);
}
#endif

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::mark_ready() {
  --gates_closed_;
  maybe_load();
}

void MainWindow::maybe_load() {
  if (gates_closed_ > 0 || loaded_) return;
  loaded_ = true;
  load_start_page();
}

void MainWindow::load_start_page() {
  std::string start = std::string(kAppOrigin) + app_.main_window().start_page;
  webkit_web_view_load_uri(view_, start.c_str());
}

void MainWindow::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  if (closed_) return;
  gint64 now = g_get_monotonic_time();
  if (reloaded_at_us_ != 0 && now - reloaded_at_us_ < kEndedAgainWithinUs) {
    g_printerr(
        "hearthdock: the launcher's page stopped again right after it was loaded anew (%s); "
        "the launcher ends. Start it again, and if this keeps happening, reinstall it.\n",
        termination_text(reason));
    page_failed_ = true;
    // Not inside the view's own signal: destroying the view there crashes WebKit on return.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window_), g_object_unref);
    return;
  }
  g_printerr("hearthdock: the launcher's page stopped (%s); it is loaded anew\n",
             termination_text(reason));
  reloaded_at_us_ = now;
  // The new document gets a fresh key as any load does (the bridge's load-changed).
  if (loaded_) load_start_page();
}

void MainWindow::bring_forward() {
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

}  // namespace hd::window

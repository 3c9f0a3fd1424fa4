#include "gtk/page_scripts.h"

#include <string>

#include "config/openable_address.h"
#include "gtk/page_bridge.h"

std::string_view hearthdock_link_script();

namespace hd::window {
namespace {

constexpr std::string_view kSchemesPlaceholder = "/* OPENABLE_SCHEMES */";
// A box shows this many characters of the page's text at most; a longer text would make
// the box unreadable (or larger than any screen).
constexpr glong kShownTextCharacters = 400;

std::string shown_text(const gchar* message) {
  if (message == nullptr) return {};
  gchar* valid = g_utf8_make_valid(message, -1);
  std::string text;
  if (g_utf8_strlen(valid, -1) <= kShownTextCharacters) {
    text = valid;
  } else {
    gchar* start = g_utf8_substring(valid, 0, kShownTextCharacters);
    text = std::string(start) + "\u2026";
    g_free(start);
  }
  g_free(valid);
  return text;
}

// The page's dialog, answered when its box goes: by a button, by closing the box or with
// the window, so the waiting page always gets its answer (not OK unless OK was pressed).
struct PendingScriptDialog {
  WebKitScriptDialog* dialog;
  bool confirmed = false;
};

void note_response(GtkDialog* box, gint response, gpointer data) {
  static_cast<PendingScriptDialog*>(data)->confirmed = response == GTK_RESPONSE_OK;
  gtk_widget_destroy(GTK_WIDGET(box));
}

void answer_on_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(pending->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(pending->dialog, pending->confirmed);
  }
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer parent_window) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWindow* parent = GTK_WINDOW(parent_window);
  // The page's text is shown as it is, never read as markup or a format. The box goes
  // with the window: closing the window answers every box.
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      shown_text(webkit_script_dialog_get_message(dialog)).c_str());
  const gchar* title = gtk_window_get_title(parent);
  gtk_window_set_title(GTK_WINDOW(box), title != nullptr ? title : "");
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The page waits for the answer while the loop runs on.
  auto* pending = new PendingScriptDialog{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(note_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(answer_on_destroy), pending);
  gtk_widget_show(box);
  return TRUE;
}

// The script as injected, with the schemes the host opens filled in.
std::string link_opening_script() {
  std::string schemes = "[";
  for (std::string_view scheme : openable_schemes()) {
    if (schemes.size() > 1) schemes += ", ";
    schemes += "'" + std::string(scheme) + "'";
  }
  schemes += "]";
  std::string source(hearthdock_link_script());
  std::size_t at = source.find(kSchemesPlaceholder);
  if (at != std::string::npos) source.replace(at, kSchemesPlaceholder.size(), schemes);
  return source;
}

}  // namespace

void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), parent);
}

void add_link_opening_script(WebKitUserContentManager* content) {
  std::string source = link_opening_script();
  std::string allowed_pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {allowed_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace hd::window

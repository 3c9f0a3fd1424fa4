/*
 * Shows the desktop's own file chooser and hands the answer to a callback later, from the main
 * loop. open_picker reads the options leniently, builds the dialog and returns once it has asked
 * for it to be shown. A heap-allocated PickerCall carries the dialog and the callback over to
 * on_response, which answers first and then releases both.
 */
#include "folder_picker.h"

#include <string>

namespace hd::window {
namespace {

struct PickerCall {
  GtkFileChooserNative* dialog;
  std::function<void(shell::Answer)> done;
};

std::string text_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void on_response(GtkNativeDialog* /*dialog*/, gint response, gpointer data) {
  auto* call = static_cast<PickerCall*>(data);
  // Stays null on a cancel, and also when accepting gives no local path.
  shell::Answer answer = shell::Answer::null();
  // Escape gives "delete event", not "cancel": anything but accept is a cancel.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(call->dialog));
    if (chosen != nullptr && g_utf8_validate(chosen, -1, nullptr)) {
      answer = shell::Answer::of(std::string(chosen));
    } else if (chosen != nullptr) {
      answer = shell::Answer::refuse(
          "That folder's name can't be used. Choose a folder whose name is plain text.");
    }
    g_free(chosen);
  }
  call->done(std::move(answer));
  // This drops the reference that gtk_file_chooser_native_new gave. open_picker must not drop it,
  // since the dialog is still open when it returns.
  g_object_unref(call->dialog);
  delete call;
}

}  // namespace

void open_picker(GtkWindow* parent, const nlohmann::json& options,
                 std::function<void(shell::Answer)> done) {
  // Anything but an object is served as if no option was given. The conditional yields a copy, and
  // the reference extends its life to the end of the function.
  const nlohmann::json& opts = options.is_object() ? options : nlohmann::json::object();
  auto directory_option = opts.find("directory");
  bool directory = directory_option != opts.end() && directory_option->is_boolean() &&
                   directory_option->get<bool>();
  std::string title = text_option(opts, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Select",
      "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  std::string start = text_option(opts, "defaultPath");
  // A default path that is missing or names a file is ignored, and the chooser picks its own
  // starting folder.
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  }
  auto* call = new PickerCall{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace hd::window

/*
 * Shows the native GTK chooser for files or folders and reports the choice through a callback.
 * Opening returns at once; the answer comes later, when the dialog's response signal fires. A
 * heap-allocated record carries the dialog and the callback from the opening call to the response
 * handler, which answers and then frees both.
 */
#include "gtk/folder_picker.h"

#include <string>

#include "state/folders.h"

namespace hd::window {
namespace {

// Owns one reference to the dialog, which the response handler releases before deleting this
// record.
struct PickerCall {
  GtkFileChooserNative* dialog;
  bool directory;
  bool multiple;
  std::function<void(shell::Answer)> done;
};

// Gives null for no selection, an array when several may be chosen (even if only one was), and
// otherwise a single string.
shell::Answer chosen_paths(const PickerCall& call) {
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(call.dialog));
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  bool readable = true;
  for (GSList* at = names; at != nullptr; at = at->next) {
    auto* name = static_cast<gchar*>(at->data);
    // File names on Linux can be any bytes, but JSON text must be UTF-8. One unusable name refuses
    // the whole choice rather than dropping that entry silently.
    if (g_utf8_validate(name, -1, nullptr)) {
      paths.push_back(std::string(name));
    } else {
      readable = false;
    }
  }
  // The list and its strings belong to the caller; `paths` already holds copies.
  g_slist_free_full(names, g_free);
  if (!readable) {
    return shell::Answer::refuse(
        call.directory
            ? "That folder's name can't be used. Choose a folder whose name is plain text."
            : "That file's name can't be used. Choose a file whose name is plain text.");
  }
  if (paths.empty()) return shell::Answer::null();
  if (call.multiple) return shell::Answer::of(std::move(paths));
  return shell::Answer::of(std::move(paths.front()));
}

void on_response(GtkNativeDialog* /*dialog*/, gint response, gpointer data) {
  auto* call = static_cast<PickerCall*>(data);
  // Escape gives "delete event", not "cancel": anything but accept is a cancel.
  shell::Answer answer =
      response == GTK_RESPONSE_ACCEPT ? chosen_paths(*call) : shell::Answer::null();
  // The callback lives inside `call`, so it has to run before the delete below.
  call->done(std::move(answer));
  g_object_unref(call->dialog);
  delete call;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

}  // namespace

void open_picker(GtkWindow* parent, const PickerOptions& options,
                 std::function<void(shell::Answer)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      options.directory ? "_Select" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  // Keeps the choice to files that have a local path, which is what
  // `gtk_file_chooser_get_filenames` can return.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.directory) add_filters(chooser, options.filters);

  // Without a folder of its own the chooser shows "Recent", where nothing is chosen.
  PickerStart start = picker_start(options, Path(g_get_home_dir()), data_dir());
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (start.file) gtk_file_chooser_select_filename(chooser, start.file->c_str());

  // Only the two flags are copied from `options`, since the caller's object may be gone by the
  // time the user responds.
  auto* call = new PickerCall{dialog, options.directory, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace hd::window

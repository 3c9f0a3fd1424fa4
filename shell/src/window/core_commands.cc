// The framework's own modules that need nothing of the window (application information,
// events, resources, images, paths) and the plug-ins' granted commands.
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "framework_handlers.h"
#include "openable_address.h"
#include "path_commands.h"
#include "picker_options.h"

namespace hd::window {
namespace {

// An image the page made from its own pixels.
struct Image : Resource {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

std::optional<std::uint32_t> u32_arg(const nlohmann::json& args, const char* key) {
  std::optional<std::int64_t> value = integer_arg(args, key);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::vector<std::string>> strings_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const nlohmann::json& item : *it) {
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

void answer_result(const FrameworkCall& call, const Result<std::string>& result) {
  if (!result.ok()) return call.answer(shell::Answer::refuse(result.error().message()));
  call.answer_value(*result);
}

// The one string argument `path` of most path commands; refused when missing.
std::optional<std::string> path_of(const FrameworkCall& call) {
  std::optional<std::string> path = string_arg(call.args, "path");
  if (!path) call.answer(missing_arg(call.command, "path"));
  return path;
}

std::shared_ptr<Image> image_of(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::uint32_t> rid = u32_arg(call.args, "rid");
  if (!rid) {
    call.answer(missing_arg(call.command, "rid"));
    return nullptr;
  }
  std::shared_ptr<Image> image = context.resources.get<Image>(*rid);
  if (!image) call.answer(shell::Answer::refuse(bad_resource_id(*rid)));
  return image;
}

}  // namespace

// --- application information ---

void app_name(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.product_name);
}

void app_version(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.version);
}

void app_identifier(FrameworkContext& context, const FrameworkCall& call) {
  call.answer_value(context.app.identifier);
}

// The program is not one of the installer packages the framework can tell apart.
void app_bundle_type(FrameworkContext&, const FrameworkCall& call) { call.answer_value(nullptr); }

// The application's own events (a phone's back button) never happen on this system: a
// listener is taken and never called.
void app_register_listener(FrameworkContext&, const FrameworkCall& call) {
  if (!string_arg(call.args, "event")) return call.answer(missing_arg(call.command, "event"));
  if (!integer_arg(call.args, "handler")) return call.answer(missing_arg(call.command, "handler"));
  call.answer_value(nullptr);
}

void app_remove_listener(FrameworkContext&, const FrameworkCall& call) {
  if (!string_arg(call.args, "event")) return call.answer(missing_arg(call.command, "event"));
  if (!integer_arg(call.args, "channelId")) {
    return call.answer(missing_arg(call.command, "channelId"));
  }
  call.answer_value(nullptr);
}

// --- events ---

void event_listen(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> event = string_arg(call.args, "event");
  if (!event || event->empty()) return call.answer(missing_arg(call.command, "event"));
  std::optional<std::int64_t> handler = integer_arg(call.args, "handler");
  if (!handler) return call.answer(missing_arg(call.command, "handler"));
  call.answer_value(context.events.listen(*event, *handler));
}

void event_unlisten(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> id = integer_arg(call.args, "eventId");
  if (!id) return call.answer(missing_arg(call.command, "eventId"));
  context.events.unlisten(*id);
  call.answer_value(nullptr);
}

// The page's own events go to the page's own listeners; `emit_to` has only this page to
// reach.
void event_emit(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> event = string_arg(call.args, "event");
  if (!event || event->empty()) return call.answer(missing_arg(call.command, "event"));
  context.events.deliver(*event, call.args.contains("payload")
                                     ? nlohmann::ordered_json(call.args["payload"])
                                     : nlohmann::ordered_json(nullptr));
  call.answer_value(nullptr);
}

// --- resources and images ---

void resources_close(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::uint32_t> rid = u32_arg(call.args, "rid");
  if (!rid) return call.answer(missing_arg(call.command, "rid"));
  if (!context.resources.close(*rid)) {
    return call.answer(shell::Answer::refuse(bad_resource_id(*rid)));
  }
  call.answer_value(nullptr);
}

void image_new(FrameworkContext& context, const FrameworkCall& call) {
  auto image = std::make_shared<Image>();
  auto rgba = call.args.find("rgba");
  if (rgba == call.args.end() || !rgba->is_array()) {
    return call.answer(missing_arg(call.command, "rgba"));
  }
  image->rgba.reserve(rgba->size());
  for (const nlohmann::json& byte : *rgba) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      return call.answer(missing_arg(call.command, "rgba"));
    }
    image->rgba.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  std::optional<std::uint32_t> width = u32_arg(call.args, "width");
  if (!width) return call.answer(missing_arg(call.command, "width"));
  std::optional<std::uint32_t> height = u32_arg(call.args, "height");
  if (!height) return call.answer(missing_arg(call.command, "height"));
  image->width = *width;
  image->height = *height;
  call.answer_value(context.resources.add(std::move(image)));
}

// Decoding image files is left out of this window, as the framework leaves it out unless
// its image formats are built in; a page thus reads no file by its path.
void image_from_file(FrameworkContext& context, const FrameworkCall& call) {
  not_offered(context, call, "the launcher decodes no image files");
}

void image_rgba(FrameworkContext& context, const FrameworkCall& call) {
  if (std::shared_ptr<Image> image = image_of(context, call)) call.answer_value(image->rgba);
}

void image_size(FrameworkContext& context, const FrameworkCall& call) {
  if (std::shared_ptr<Image> image = image_of(context, call)) {
    call.answer_value({{"width", image->width}, {"height", image->height}});
  }
}

// --- paths ---

void path_resolve_directory(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> directory = integer_arg(call.args, "directory");
  if (!directory || *directory < static_cast<int>(BaseDirectory::Audio) ||
      *directory > static_cast<int>(BaseDirectory::Template)) {
    return call.answer(missing_arg(call.command, "directory"));
  }
  std::optional<std::string> path;
  if (!absent_arg(call.args, "path")) {
    path = string_arg(call.args, "path");
    if (!path) return call.answer(missing_arg(call.command, "path"));
  }
  FolderOwner owner{context.app.identifier, context.shell->program_path, context.app.product_name};
  answer_result(call, resolve_directory(static_cast<int>(*directory), std::move(path), owner));
}

void path_resolve(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::vector<std::string>> paths = strings_arg(call.args, "paths");
  if (!paths) return call.answer(missing_arg(call.command, "paths"));
  std::error_code failed;
  Path current = std::filesystem::current_path(failed);
  if (failed) {
    return call.answer(shell::Answer::refuse("failed to read current dir: " + failed.message()));
  }
  call.answer_value(resolve_path_texts(current, *paths));
}

void path_normalize(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    call.answer_value(normalize_path_text(*path));
  }
}

void path_join(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::vector<std::string>> paths = strings_arg(call.args, "paths");
  if (!paths) return call.answer(missing_arg(call.command, "paths"));
  call.answer_value(join_path_texts(*paths));
}

void path_dirname(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    answer_result(call, hd::window::path_dirname(*path));
  }
}

void path_extname(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    answer_result(call, hd::window::path_extname(*path));
  }
}

void path_basename(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::string> path = path_of(call);
  if (!path) return;
  std::optional<std::string> ext;
  if (!absent_arg(call.args, "ext")) {
    ext = string_arg(call.args, "ext");
    if (!ext) return call.answer(missing_arg(call.command, "ext"));
  }
  answer_result(call, hd::window::path_basename(*path, ext));
}

void path_is_absolute(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    call.answer_value(hd::window::path_is_absolute(*path));
  }
}

// --- plug-ins ---

void dialog_open(FrameworkContext& context, const FrameworkCall& call) {
  std::string wrong_key;
  std::optional<PickerOptions> options = read_picker_options(
      call.args.contains("options") ? call.args["options"] : nlohmann::json(), &wrong_key);
  if (!options) {
    return call.answer(
        missing_arg(call.command, wrong_key == "options" ? wrong_key : "options." + wrong_key));
  }
  context.window.open_picker(*options,
                             [reply = call.reply](shell::Answer chosen) { reply->answer(chosen); });
}

void opener_open_url(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> url = string_arg(call.args, "url");
  if (!url || url->empty()) return call.answer(missing_arg(call.command, "url"));
  if (!is_openable_address(*url)) {
    return call.answer(shell::Answer::refuse(std::string(kUnopenableAddressRefusal)));
  }
  if (!context.shell->url_opener) {
    return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  }
  Status opened = context.shell->url_opener->open_url(*url);
  if (!opened.ok()) return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  call.answer_value(nullptr);
}

void process_restart(FrameworkContext& context, const FrameworkCall& call) {
  // The restart waits for the loop to end, so it cannot run on this thread.
  std::thread([shell = context.shell, reply = call.reply] {
    Status restarted = shell->host->restart();
    Reply::answer_later(reply, restarted.ok() ? shell::Answer::null()
                                              : shell::Answer::refuse(restarted.error().message()));
  }).detach();
}

// The launcher carries no tray icon (and a desktop may run no tray to show one in); the
// commands answer as the framework does when built without its tray.
void tray_not_offered(FrameworkContext& context, const FrameworkCall& call) {
  not_offered(context, call, "the launcher shows no tray icon");
}

}  // namespace hd::window

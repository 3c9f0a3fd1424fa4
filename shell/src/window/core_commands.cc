// The framework's own modules that need nothing of the window (application information,
// events, resources, images, paths) and the plug-ins' granted commands.
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "framework_handlers.h"
#include "image_decoding.h"
#include "openable_address.h"
#include "path_commands.h"
#include "picker_options.h"
#include "platform/file_system.h"

namespace hd::window {
namespace {

// Goes through a signed 64-bit value so that -1 or 4,294,967,296 gives none instead of wrapping
// round to a number that looks valid. Callers cannot tell a missing value from one out of range,
// and refuse both as a missing argument.
std::optional<std::uint32_t> u32_arg(const nlohmann::json& args, const char* key) {
  std::optional<std::int64_t> value = integer_arg(args, key);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

// All or nothing: one element that is not a string makes the whole argument none. An empty array
// is a valid, empty list.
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

// Turns a result into the call's one answer: the error's message as a refusal, or the text as the
// value.
void answer_result(const FrameworkCall& call, const Result<std::string>& result) {
  if (!result.ok()) return call.answer(shell::Answer::refuse(result.error().message()));
  call.answer_value(*result);
}

// The one string argument `path` of most path commands; refused when missing.
std::optional<std::string> path_of(const FrameworkCall& call) {
  std::optional<std::string> path = string_arg(call.args, "path");
  // The refusal is sent here, so a caller that gets none must return without answering again.
  if (!path) call.answer(missing_arg(call.command, "path"));
  return path;
}

// An array of numbers 0 to 255; none for anything else.
std::optional<std::vector<std::uint8_t>> byte_array(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const nlohmann::json& byte : value) {
    // The type is tested before the value is read: the JSON library does not count -1 or 1.5 as
    // unsigned. The range is tested before the cast, which would turn 256 into 0.
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return bytes;
}

// `named` serves the error text alone. With "/a.png" a failure reads "could not decode the image
// /a.png: ...", with an empty name "could not decode the image: ...".
Result<std::shared_ptr<Image>> decoded(std::string_view bytes, std::string_view named) {
  std::string what = named.empty() ? "the image" : "the image " + std::string(named);
  Result<Image> image = decode_image_file(bytes);
  if (!image.ok()) return Error("could not decode " + what + ": " + image.error().message());
  return std::make_shared<Image>(std::move(*image));
}

// Takes the bytes of an encoded image file, not raw pixels. The limit is the one
// `image_from_file_at` reads files with, so both ways in accept the same sizes.
Result<std::shared_ptr<Image>> image_from_byte_array(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxImageFileBytes) {
    return Error("could not decode the image: it is larger than " +
                 std::to_string(kMaxImageFileBytes) + " bytes");
  }
  return decoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "");
}

Result<std::shared_ptr<Image>> image_from_file_at(const std::string& path) {
  Result<std::string> bytes = read_file(path, kMaxImageFileBytes);
  if (!bytes.ok()) {
    // A file-system error names the file itself.
    const Error& error = bytes.error();
    return Error("could not read the image " + (error.is<IoError>() ? "" : path + ": ") +
                 error.message());
  }
  // The path goes along so that a decoding error names the file too.
  return decoded(*bytes, path);
}

// The common end of `image_from_bytes` and `image_from_path`. The page gets no pixels but the
// number the image is kept under, which it sends back as `rid` to ask for pixels or size, or to
// close it.
void answer_image(FrameworkContext& context, const FrameworkCall& call,
                  Result<std::shared_ptr<Image>> image) {
  if (!image.ok()) return call.answer(shell::Answer::refuse(image.error().message()));
  call.answer_value(context.resources.add(std::move(*image)));
}

// Null means the call is already answered, with a missing `rid` and an unknown one refused in
// different words. The returned pointer shares ownership, so the image stays valid for the caller
// even if its number is closed meanwhile.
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
  // Neither argument is kept, yet both are checked, so a malformed call is refused instead of
  // seeming to succeed.
  if (!string_arg(call.args, "event")) return call.answer(missing_arg(call.command, "event"));
  if (!integer_arg(call.args, "handler")) return call.answer(missing_arg(call.command, "handler"));
  call.answer_value(nullptr);
}

// `app_register_listener` stores nothing, so there is nothing to take out; the arguments are
// checked and the call succeeds.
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
  // The page needs this value again: `event_unlisten` expects it as `eventId`.
  call.answer_value(context.events.listen(*event, *handler));
}

void event_unlisten(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> id = integer_arg(call.args, "eventId");
  if (!id) return call.answer(missing_arg(call.command, "eventId"));
  // No outcome is looked at, so the page gets null whether or not the number belonged to a
  // listener.
  context.events.unlisten(*id);
  call.answer_value(nullptr);
}

// The page's own events go to the page's own listeners; `emit_to` has only this page to
// reach.
void event_emit(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> event = string_arg(call.args, "event");
  if (!event || event->empty()) return call.answer(missing_arg(call.command, "event"));
  // A missing payload reaches the listeners as null, just like an explicit one. `contains` has to
  // come first, because `[]` on a constant JSON object is undefined for a key that is not there.
  context.events.deliver(*event, call.args.contains("payload")
                                     ? nlohmann::ordered_json(call.args["payload"])
                                     : nlohmann::ordered_json(nullptr));
  call.answer_value(nullptr);
}

// --- resources and images ---

void resources_close(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::uint32_t> rid = u32_arg(call.args, "rid");
  if (!rid) return call.answer(missing_arg(call.command, "rid"));
  // Unlike `event_unlisten`, a number that cannot be closed is refused.
  if (!context.resources.close(*rid)) {
    return call.answer(shell::Answer::refuse(bad_resource_id(*rid)));
  }
  call.answer_value(nullptr);
}

void image_new(FrameworkContext& context, const FrameworkCall& call) {
  auto image = std::make_shared<Image>();
  std::optional<std::vector<std::uint8_t>> rgba =
      call.args.contains("rgba") ? byte_array(call.args["rgba"]) : std::nullopt;
  // Arguments are checked in the order rgba, width, height, and the refusal names the first bad
  // one. Nothing is added to the resources until all three are good.
  if (!rgba) return call.answer(missing_arg(call.command, "rgba"));
  image->rgba = std::move(*rgba);
  std::optional<std::uint32_t> width = u32_arg(call.args, "width");
  if (!width) return call.answer(missing_arg(call.command, "width"));
  std::optional<std::uint32_t> height = u32_arg(call.args, "height");
  if (!height) return call.answer(missing_arg(call.command, "height"));
  // The size is stored as given and not compared with the pixel count. Code that relies on the two
  // matching has to ask `fills_its_size`, as `icon_argument` does.
  image->width = *width;
  image->height = *height;
  call.answer_value(context.resources.add(std::move(image)));
}

// An array with a bad element is refused as a missing argument; proper bytes that are no readable
// image get the decoder's message instead.
void image_from_bytes(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::vector<std::uint8_t>> bytes =
      call.args.contains("bytes") ? byte_array(call.args["bytes"]) : std::nullopt;
  if (!bytes) return call.answer(missing_arg(call.command, "bytes"));
  answer_image(context, call, image_from_byte_array(*bytes));
}

void image_from_path(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> path = string_arg(call.args, "path");
  if (!path || path->empty()) return call.answer(missing_arg(call.command, "path"));
  answer_image(context, call, image_from_file_at(*path));
}

// The JSON type of `value` picks its meaning: a non-empty string is a file path, an array the
// bytes of an encoded file, an unsigned number the id of a kept image, and an object raw pixels
// with their size. Anything else, such as null, an empty string or -1, is refused under `key`.
// Errors are returned rather than answered, so the caller must send the refusal.
Result<std::shared_ptr<const Image>> image_argument(FrameworkContext& context,
                                                    std::string_view command,
                                                    const nlohmann::json& value,
                                                    std::string_view key) {
  // Borrows the refusal text of `missing_arg`, so a bad image reads like any other bad argument.
  auto invalid = [&] { return Error(missing_arg(command, key).refusal); };
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    ASSIGN_OR_RETURN(std::shared_ptr<Image> image, image_from_file_at(value.get<std::string>()));
    return std::shared_ptr<const Image>(std::move(image));
  }
  if (value.is_array()) {
    std::optional<std::vector<std::uint8_t>> bytes = byte_array(value);
    if (!bytes) return invalid();
    ASSIGN_OR_RETURN(std::shared_ptr<Image> image, image_from_byte_array(*bytes));
    return std::shared_ptr<const Image>(std::move(image));
  }
  if (value.is_number_unsigned()) {
    // Tested before the conversion, which would otherwise cut a larger number down to the id of
    // some other resource.
    if (value.get<std::uint64_t>() > std::numeric_limits<ResourceId>::max()) return invalid();
    auto rid = value.get<ResourceId>();
    std::shared_ptr<Image> image = context.resources.get<Image>(rid);
    if (!image) return Error(bad_resource_id(rid));
    // Shares ownership of the kept image, so closing its id later does not take it from the
    // caller.
    return std::shared_ptr<const Image>(image);
  }
  if (value.is_object()) {
    auto image = std::make_shared<Image>();
    std::optional<std::vector<std::uint8_t>> rgba =
        value.contains("rgba") ? byte_array(value["rgba"]) : std::nullopt;
    std::optional<std::uint32_t> width = u32_arg(value, "width"), height = u32_arg(value, "height");
    // One refusal under `key` covers all three fields; `image_new`, by contrast, names the field
    // at fault.
    if (!rgba || !width || !height) return invalid();
    image->rgba = std::move(*rgba);
    image->width = *width;
    image->height = *height;
    return std::shared_ptr<const Image>(image);
  }
  return invalid();
}

// Adds to `image_argument` the check that the pixels match the stated size, which matters for the
// object form and for images made by `image_new`, where the page states both. At four bytes a
// pixel, a 2 × 2 icon needs 16 bytes; with 12 the message ends "2 × 2 pixels need 16 bytes, not
// 12". The width is widened before multiplying, since 40,000 × 40,000 × 4 is already past 32 bits.
Result<std::shared_ptr<const Image>> icon_argument(FrameworkContext& context,
                                                   std::string_view command,
                                                   const nlohmann::json& value,
                                                   std::string_view key) {
  ASSIGN_OR_RETURN(std::shared_ptr<const Image> image,
                   image_argument(context, command, value, key));
  if (!image->fills_its_size()) {
    return Error("the icon's pixels do not fill its size: " + std::to_string(image->width) + " × " +
                 std::to_string(image->height) + " pixels need " +
                 std::to_string(static_cast<std::uint64_t>(image->width) * image->height * 4) +
                 " bytes, not " + std::to_string(image->rgba.size()));
  }
  return image;
}

void image_rgba(FrameworkContext& context, const FrameworkCall& call) {
  // Nothing is left to do on null, as `image_of` has then sent the refusal.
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
  // Compared at 64 bits, before the cast to int further down: 4,294,967,297 would typically narrow
  // to 1 and pass for a real folder.
  if (!directory || *directory < static_cast<int>(BaseDirectory::Audio) ||
      *directory > static_cast<int>(BaseDirectory::Template)) {
    return call.answer(missing_arg(call.command, "directory"));
  }
  std::optional<std::string> path;
  // An absent path is fine and stays none; one that is present but no string is refused rather
  // than treated as absent.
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
  // With an error code the call does not throw when the working folder cannot be read, for example
  // because it was deleted; the page gets a refusal.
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

// Unlike `path_resolve`, this does not ask for the current folder, so it has no failure beyond a
// bad argument.
void path_join(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::vector<std::string>> paths = strings_arg(call.args, "paths");
  if (!paths) return call.answer(missing_arg(call.command, "paths"));
  call.answer_value(join_path_texts(*paths));
}

void path_dirname(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    // The single string argument selects the overload that works on path text, not this
    // two-parameter handler. The next handlers do the same.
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
  // Leaving out `ext` is allowed, but a value of another type is refused, so a mistake by the page
  // does not silently count as no extension.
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
    // A fault in the options as a whole is reported as "options"; a fault in a field k inside them
    // as "options.k".
    return call.answer(
        missing_arg(call.command, wrong_key == "options" ? wrong_key : "options." + wrong_key));
  }
  // The command returns without an answer, which follows when the picker reports its result. The
  // callback therefore holds its own copy of the reply pointer and not `call`, a reference it must
  // not rely on after this function ends.
  context.window.open_picker(*options,
                             [reply = call.reply](shell::Answer chosen) { reply->answer(chosen); });
}

void opener_open_url(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> url = string_arg(call.args, "url");
  if (!url || url->empty()) return call.answer(missing_arg(call.command, "url"));
  // Must stay ahead of `open_url`, which gets exactly the text tested here. A refused address gets
  // this answer whether or not an opener is set.
  if (!is_openable_address(*url)) {
    return call.answer(shell::Answer::refuse(std::string(kUnopenableAddressRefusal)));
  }
  if (!context.shell->url_opener) {
    return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  }
  // A failed opening is answered in the same words as a missing opener; the error's own message
  // does not reach the page.
  Status opened = context.shell->url_opener->open_url(*url);
  if (!opened.ok()) return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  call.answer_value(nullptr);
}

// Returns at once; the page hears back when `restart` returns. The detached thread may outlive
// this call, so it captures the shell and reply pointers by value and touches neither `context`
// nor `call`.
void process_restart(FrameworkContext& context, const FrameworkCall& call) {
  // The restart waits for the loop to end, so it cannot run on this thread.
  std::thread([shell = context.shell, reply = call.reply] {
    Status restarted = shell->host->restart();
    // Uses `answer_later` instead of answering directly, because this runs on the new thread and
    // not on the one the command came in on.
    Reply::answer_later(reply, restarted.ok() ? shell::Answer::null()
                                              : shell::Answer::refuse(restarted.error().message()));
  }).detach();
}

}  // namespace hd::window

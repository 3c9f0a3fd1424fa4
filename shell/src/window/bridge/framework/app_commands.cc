// The framework's own modules that need nothing of the window: application information,
// events, resources and images.
#include <limits>
#include <vector>

#include "bridge/framework/handlers.h"
#include "bridge/framework/image_decoding.h"
#include "platform/file_system.h"

namespace hd::window {
namespace {

// An array of numbers 0 to 255; none for anything else.
std::optional<std::vector<std::uint8_t>> byte_array(const nlohmann::json& value) {
  // The JSON parser stores -1 as signed and 1.5 as floating point, so both fail the unsigned test,
  // and 256 fails the range test. One bad element refuses the whole array; an empty array gives an
  // empty vector, not none.
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const nlohmann::json& byte : value) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return bytes;
}

Result<std::shared_ptr<Image>> decoded(std::string_view bytes, std::string_view named) {
  // With the name a.png the refusal reads "could not decode the image a.png: ..."; with an empty
  // name it says just "the image".
  std::string what = named.empty() ? "the image" : "the image " + std::string(named);
  Result<Image> image = decode_image_file(bytes);
  if (!image.ok()) return Error("could not decode " + what + ": " + image.error().message());
  return std::make_shared<Image>(std::move(*image));
}

Result<std::shared_ptr<Image>> image_from_byte_array(const std::vector<std::uint8_t>& bytes) {
  // The same limit that image_from_file_at gives to read_file, tested before the decoder sees the
  // bytes.
  if (bytes.size() > kMaxImageFileBytes) {
    return Error("could not decode the image: it is larger than " + size_text(kMaxImageFileBytes));
  }
  return decoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "");
}

Result<std::shared_ptr<Image>> image_from_file_at(const std::string& path) {
  Result<std::string> bytes = read_file(path, kMaxImageFileBytes);
  if (!bytes.ok()) {
    // A file-system error names the file itself.
    const Error& error = bytes.error();
    // Only errors of another kind get the path put in front; for an IoError it would appear twice.
    return Error("could not read the image " + (error.is<IoError>() ? "" : path + ": ") +
                 error.message());
  }
  return decoded(*bytes, path);
}

// Common end of the three commands that make an image. It answers in every case, so callers do
// nothing after it. The pixels must be accepted by keep_pixels before the image is added: a
// refused image gets no resource id and is released with the pointer.
void answer_image(FrameworkContext& context, const FrameworkCall& call,
                  Result<std::shared_ptr<Image>> image) {
  if (!image.ok()) return call.answer(shell::Answer::refuse(image.error().message()));
  Status kept = context.resources.keep_pixels(**image);
  if (!kept.ok()) return call.answer(shell::Answer::refuse(kept.error().message()));
  call.answer_value(context.resources.add(std::move(*image)));
}

// A null result means the refusal has already been answered, and the caller just returns. A
// missing rid and an rid that names no image get different texts.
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

// The application's own events (a phone's back button) never happen on this system: a
// listener is taken and never called.
void app_listener_taken(FrameworkContext&, const FrameworkCall& call, const std::string&,
                        std::int64_t) {
  call.answer_value(nullptr);
}

void event_listen(FrameworkContext& context, const FrameworkCall& call, const std::string& event,
                  std::int64_t handler) {
  // The id answered here is the one event:unlisten expects as eventId. The handler number is the
  // page's own and comes back with each delivery.
  call.answer_value(context.events.listen(event, handler));
}

void event_unlisten(FrameworkContext& context, const FrameworkCall& call, std::int64_t id) {
  // An id that is not registered is no error and is answered with null as well. Deliveries already
  // queued for the listener stay queued.
  context.events.unlisten(id);
  call.answer_value(nullptr);
}

// The page's own events go to the page's own listeners; `emit_to` has only this page to
// reach.
void event_emit(FrameworkContext& context, const FrameworkCall& call, const std::string& event) {
  // The key is tested first because reading a missing key of a const JSON object is undefined.
  // Without a payload the listeners get null. A waiting poll is answered inside deliver, so before
  // this call's own answer.
  context.events.deliver(event, call.args.contains("payload")
                                    ? nlohmann::ordered_json(call.args["payload"])
                                    : nlohmann::ordered_json(nullptr));
  call.answer_value(nullptr);
}

void resources_close(FrameworkContext& context, const FrameworkCall& call, std::uint32_t rid) {
  if (!context.resources.close(rid))
    return call.answer(shell::Answer::refuse(bad_resource_id(rid)));
  call.answer_value(nullptr);
}

void image_new(FrameworkContext& context, const FrameworkCall& call) {
  auto image = std::make_shared<Image>();
  std::optional<std::vector<std::uint8_t>> rgba =
      call.args.contains("rgba") ? byte_array(call.args["rgba"]) : std::nullopt;
  // Arguments are checked one by one, so the refusal names the first bad one in the order rgba,
  // width, height.
  if (!rgba) return call.answer(missing_arg(call.command, "rgba"));
  image->rgba = std::move(*rgba);
  std::optional<std::uint32_t> width = u32_arg(call.args, "width");
  if (!width) return call.answer(missing_arg(call.command, "width"));
  std::optional<std::uint32_t> height = u32_arg(call.args, "height");
  if (!height) return call.answer(missing_arg(call.command, "height"));
  image->width = *width;
  image->height = *height;
  answer_image(context, call, std::move(image));
}

void image_from_bytes(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::vector<std::uint8_t>> bytes =
      call.args.contains("bytes") ? byte_array(call.args["bytes"]) : std::nullopt;
  if (!bytes) return call.answer(missing_arg(call.command, "bytes"));
  answer_image(context, call, image_from_byte_array(*bytes));
}

void image_from_path(FrameworkContext& context, const FrameworkCall& call,
                     const std::string& path) {
  answer_image(context, call, image_from_file_at(path));
}

// The pixels as the page's array of numbers, whose text is made off this thread; the image
// comes back with the answer, so that its pixels are given back to the document here.
void image_rgba(FrameworkContext& context, const FrameworkCall& call) {
  std::shared_ptr<const Image> image = image_of(context, call);
  if (!image) return;
  // The limit applies to the raw pixel bytes and is tested before any text is made from them.
  if (image->rgba.size() > kMostPixelAnswerBytes) {
    return call.answer(shell::Answer::refuse(
        "the image's pixels are " + size_text(image->rgba.size()) + ", more than the " +
        size_text(kMostPixelAnswerBytes) + " one answer of the launcher carries"));
  }
  // The work holds its own reference to the image, so the pixels stay valid if the page closes the
  // resource while the text is being made.
  bool queued = context.workers.post([image, reply = call.reply, post = context.post]() mutable {
    std::string text = bytes_answer_text(
        std::string_view(reinterpret_cast<const char*>(image->rgba.data()), image->rgba.size()));
    post([image = std::move(image), reply = std::move(reply), text = std::move(text)]() mutable {
      reply->send_text(std::move(text));
    });
  });
  // When the pool does not take the work, nothing else would answer with a result, so the refusal
  // is sent from here.
  if (!queued) call.answer(shell::Answer::refuse(std::string(kDroppedCall)));
}

void image_size(FrameworkContext& context, const FrameworkCall& call) {
  if (std::shared_ptr<Image> image = image_of(context, call)) {
    call.answer_value({{"width", image->width}, {"height", image->height}});
  }
}

// Row order is free, since the merged table is sorted by name. The keys given to with_args must
// follow the order of the handler's parameters. Plain rows get only the context and the call, and
// their handlers check the arguments themselves.
std::vector<FrameworkCommand> rows() {
  return {
      {"app:name", [](auto& context, auto& call) { call.answer_value(context.app.product_name); }},
      {"app:version", [](auto& context, auto& call) { call.answer_value(context.app.version); }},
      {"app:identifier",
       [](auto& context, auto& call) { call.answer_value(context.app.identifier); }},
      // The program is not one of the installer packages the framework can tell apart.
      {"app:bundle_type", [](auto&, auto& call) { call.answer_value(nullptr); }},
      with_args("app:register_listener", app_listener_taken, text_key("event"),
                integer_key("handler")),
      with_args("app:remove_listener", app_listener_taken, text_key("event"),
                integer_key("channelId")),
      with_args("event:listen", event_listen, nonempty_text_key("event"), integer_key("handler")),
      with_args("event:unlisten", event_unlisten, integer_key("eventId")),
      with_args("event:emit", event_emit, nonempty_text_key("event")),
      with_args("event:emit_to", event_emit, nonempty_text_key("event")),
      with_args("resources:close", resources_close, u32_key("rid")),
      {"image:new", image_new},
      {"image:from_bytes", image_from_bytes},
      with_args("image:from_path", image_from_path, nonempty_text_key("path")),
      {"image:rgba", image_rgba},
      {"image:size", image_size},
  };
}

}  // namespace

std::span<const FrameworkCommand> app_commands() {
  // Built on the first call and kept for the life of the program, because the returned span points
  // into it.
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

// Picks the meaning by JSON type: a non-empty string is a file path, an array is the bytes of an
// image file to decode, an unsigned number is a resource id, and an object carries raw pixels with
// width and height. Failures are returned, not answered, so the caller has to send the refusal.
Result<std::shared_ptr<const Image>> image_argument(FrameworkContext& context,
                                                    std::string_view command,
                                                    const nlohmann::json& value,
                                                    std::string_view key) {
  // Borrows the text of missing_arg, so a value of the wrong form is refused in the same words as
  // a missing argument.
  auto invalid = [&] { return Error(missing_arg(command, key).refusal); };
  // An image made for the argument is kept by what it is given to, and charged as one
  // the page holds.
  auto kept = [&](std::shared_ptr<Image> image) -> Result<std::shared_ptr<const Image>> {
    RETURN_IF_ERROR(context.resources.keep_pixels(*image));
    return std::shared_ptr<const Image>(std::move(image));
  };
  // An empty string matches none of the branches and ends at the last return as invalid, as do
  // null, booleans, and negative or fractional numbers.
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    ASSIGN_OR_RETURN(std::shared_ptr<Image> image, image_from_file_at(value.get<std::string>()));
    return kept(std::move(image));
  }
  if (value.is_array()) {
    std::optional<std::vector<std::uint8_t>> bytes = byte_array(value);
    if (!bytes) return invalid();
    ASSIGN_OR_RETURN(std::shared_ptr<Image> image, image_from_byte_array(*bytes));
    return kept(std::move(image));
  }
  if (value.is_number_unsigned()) {
    // Tested on the 64-bit value before narrowing, which could otherwise turn a number too large
    // into the id of some other resource.
    if (value.get<std::uint64_t>() > std::numeric_limits<ResourceId>::max()) return invalid();
    auto rid = value.get<ResourceId>();
    std::shared_ptr<Image> image = context.resources.get<Image>(rid);
    if (!image) return Error(bad_resource_id(rid));
    // This image is already in the resource table and was charged when it was added, so it skips
    // kept.
    return std::shared_ptr<const Image>(image);
  }
  if (value.is_object()) {
    auto image = std::make_shared<Image>();
    std::optional<std::vector<std::uint8_t>> rgba =
        value.contains("rgba") ? byte_array(value["rgba"]) : std::nullopt;
    std::optional<std::uint32_t> width = u32_arg(value, "width"), height = u32_arg(value, "height");
    // Any bad field refuses the argument as a whole: the text names key, not rgba, width or
    // height.
    if (!rgba || !width || !height) return invalid();
    image->rgba = std::move(*rgba);
    image->width = *width;
    image->height = *height;
    return kept(std::move(image));
  }
  return invalid();
}

Result<std::shared_ptr<const Image>> icon_argument(FrameworkContext& context,
                                                   std::string_view command,
                                                   const nlohmann::json& value,
                                                   std::string_view key) {
  ASSIGN_OR_RETURN(std::shared_ptr<const Image> image,
                   image_argument(context, command, value, key));
  // image_argument takes an object's width and height as given, so the match with the pixel count
  // is tested here. At four bytes a pixel, a 16 × 16 icon needs 1024 bytes.
  if (!image->fills_its_size()) {
    // The width is widened to 64 bits before multiplying: 65536 × 65536 would come out as 0 in 32
    // bits and the text would name a wrong size.
    return Error("the icon's pixels do not fill its size: " + std::to_string(image->width) + " × " +
                 std::to_string(image->height) + " pixels need " +
                 std::to_string(static_cast<std::uint64_t>(image->width) * image->height * 4) +
                 " bytes, not " + std::to_string(image->rgba.size()));
  }
  return image;
}

}  // namespace hd::window

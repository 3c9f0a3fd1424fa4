// The framework's path module: the page's path texts and standard folders (path_text.h).
#include <filesystem>
#include <vector>

#include "framework/handlers.h"
#include "framework/path_text.h"

namespace hd::window {
namespace {

// One item that is not a string makes the whole argument invalid, so a handler does not work on
// part of a list. An empty array is valid and gives an empty vector.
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

// Gives the call one answer either way: the error's text as a refusal, or the value. A handler
// must not answer again after this.
void answer_result(const FrameworkCall& call, const Result<std::string>& result) {
  if (!result.ok()) return call.answer(shell::Answer::refuse(result.error().message()));
  call.answer_value(*result);
}

// The one string argument `path` of most path commands; refused when missing.
std::optional<std::string> path_of(const FrameworkCall& call) {
  // When this gives nullopt the call has already been answered, so the handlers just return.
  std::optional<std::string> path = string_arg(call.args, "path");
  if (!path) call.answer(missing_arg(call.command, "path"));
  return path;
}

void path_resolve_directory(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> directory = integer_arg(call.args, "directory");
  // Checked while still 64 bits wide, before the cast to int below: 4294967297 would otherwise
  // narrow to 1 and pass for a real folder. The test relies on Audio being the lowest value of the
  // enum and Template the highest.
  if (!directory || *directory < static_cast<int>(path_text::BaseDirectory::Audio) ||
      *directory > static_cast<int>(path_text::BaseDirectory::Template)) {
    return call.answer(missing_arg(call.command, "directory"));
  }
  std::optional<std::string> path;
  // A missing or null path is allowed and goes on as nullopt, but a path of another type is
  // refused rather than quietly dropped.
  if (!absent_arg(call.args, "path")) {
    path = string_arg(call.args, "path");
    if (!path) return call.answer(missing_arg(call.command, "path"));
  }
  // Folders that belong to the application are worked out from these three: its identifier, the
  // program's path and the product name.
  path_text::FolderOwner owner{context.app.identifier, context.shell->program_path,
                               context.app.product_name};
  answer_result(call,
                path_text::resolve_directory(static_cast<int>(*directory), std::move(path), owner));
}

void path_resolve(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::vector<std::string>> paths = strings_arg(call.args, "paths");
  if (!paths) return call.answer(missing_arg(call.command, "paths"));
  std::error_code failed;
  // Read afresh on each call, since the process can change its working directory. The overload
  // with an error code is used so that a deleted or unreadable directory becomes a refusal and not
  // an exception.
  Path current = std::filesystem::current_path(failed);
  if (failed) {
    return call.answer(shell::Answer::refuse("failed to read current dir: " + failed.message()));
  }
  call.answer_value(path_text::resolve(current, *paths));
}

void path_normalize(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    call.answer_value(path_text::normalize(*path));
  }
}

void path_join(FrameworkContext&, const FrameworkCall& call) {
  // Unlike path_resolve, joining is work on the texts alone and does not need the current
  // directory.
  std::optional<std::vector<std::string>> paths = strings_arg(call.args, "paths");
  if (!paths) return call.answer(missing_arg(call.command, "paths"));
  call.answer_value(path_text::join(*paths));
}

void path_dirname(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    answer_result(call, path_text::dirname(*path));
  }
}

void path_extname(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    answer_result(call, path_text::extname(*path));
  }
}

void path_basename(FrameworkContext&, const FrameworkCall& call) {
  std::optional<std::string> path = path_of(call);
  if (!path) return;
  std::optional<std::string> ext;
  // The ending is optional in the same way as the path of path_resolve_directory: missing or null
  // passes nullopt on, and another type is refused.
  if (!absent_arg(call.args, "ext")) {
    ext = string_arg(call.args, "ext");
    if (!ext) return call.answer(missing_arg(call.command, "ext"));
  }
  answer_result(call, path_text::basename(*path, ext));
}

void path_is_absolute(FrameworkContext&, const FrameworkCall& call) {
  if (std::optional<std::string> path = path_of(call)) {
    call.answer_value(path_text::is_absolute(*path));
  }
}

// A handler is reachable only through its row here. Each one answers its call on every path
// through it, so a new handler must do so too.
constexpr FrameworkCommand kCommands[] = {
    {"path:resolve_directory", path_resolve_directory},
    {"path:resolve", path_resolve},
    {"path:normalize", path_normalize},
    {"path:join", path_join},
    {"path:dirname", path_dirname},
    {"path:extname", path_extname},
    {"path:basename", path_basename},
    {"path:is_absolute", path_is_absolute},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the life of the
// program.
std::span<const FrameworkCommand> path_commands() { return kCommands; }

}  // namespace hd::window

// The framework's path module: the page's path texts and standard folders (path_module.h).
#include <filesystem>
#include <vector>

#include "bridge/framework/handlers.h"
#include "bridge/framework/path_module.h"

namespace hd::window {
namespace {

// Answers with the text, or refuses with the error's message; the early return keeps a failed
// result from being read as a value.
void answer_result(const FrameworkCall& call, const Result<std::string>& result) {
  if (!result.ok()) return call.answer(shell::Answer::refuse(result.error().message()));
  call.answer_value(*result);
}

void path_resolve_directory(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> directory = integer_arg(call.args, "directory");
  // Checked as a 64-bit number, before the cast to int further down could cut a large value into
  // the valid range.
  if (!directory || *directory < static_cast<int>(path_module::BaseDirectory::Audio) ||
      *directory > static_cast<int>(path_module::BaseDirectory::Template)) {
    return call.answer(missing_arg(call.command, "directory"));
  }
  std::optional<std::string> path;
  // A missing `path` is fine and stays empty, while one that is present but not text is refused.
  if (!absent_arg(call.args, "path")) {
    path = string_arg(call.args, "path");
    if (!path) return call.answer(missing_arg(call.command, "path"));
  }
  path_module::FolderOwner owner{context.app.identifier, context.shell->program_path,
                                 context.app.product_name};
  answer_result(
      call, path_module::resolve_directory(static_cast<int>(*directory), std::move(path), owner));
}

void path_resolve(FrameworkContext&, const FrameworkCall& call,
                  const std::vector<std::string>& paths) {
  std::error_code failed;
  // The error code overload reports a failure, such as a deleted working directory, instead of
  // throwing, so the page gets a refusal.
  Path current = std::filesystem::current_path(failed);
  if (failed) {
    return call.answer(shell::Answer::refuse("failed to read current dir: " + failed.message()));
  }
  // The working directory is read anew on each call and passed in as the base for `paths`.
  call.answer_value(path_module::resolve(current, paths));
}

void path_basename(FrameworkContext&, const FrameworkCall& call, const std::string& path) {
  std::optional<std::string> ext;
  // `ext` is optional, so it is read here by hand, while `path` arrives already read through
  // `with_args`.
  if (!absent_arg(call.args, "ext")) {
    ext = string_arg(call.args, "ext");
    if (!ext) return call.answer(missing_arg(call.command, "ext"));
  }
  answer_result(call, path_module::basename(path, ext));
}

// Pairs each command name with its handler. `with_args` rows name the argument their handler
// receives ready-made; `path:resolve_directory` is listed bare because it reads its own. Handlers
// whose path function returns a `Result` go through `answer_result`, the others answer with the
// value directly.
std::vector<FrameworkCommand> rows() {
  return {
      {"path:resolve_directory", path_resolve_directory},
      with_args("path:resolve", path_resolve, texts_key("paths")),
      with_args(
          "path:normalize",
          [](auto&, auto& call, const std::string& path) {
            call.answer_value(path_module::normalize(path));
          },
          text_key("path")),
      with_args(
          "path:join",
          [](auto&, auto& call, const std::vector<std::string>& paths) {
            call.answer_value(path_module::join(paths));
          },
          texts_key("paths")),
      with_args(
          "path:dirname",
          [](auto&, auto& call, const std::string& path) {
            answer_result(call, path_module::dirname(path));
          },
          text_key("path")),
      with_args(
          "path:extname",
          [](auto&, auto& call, const std::string& path) {
            answer_result(call, path_module::extname(path));
          },
          text_key("path")),
      with_args("path:basename", path_basename, text_key("path")),
      with_args(
          "path:is_absolute",
          [](auto&, auto& call, const std::string& path) {
            call.answer_value(path_module::is_absolute(path));
          },
          text_key("path")),
  };
}

}  // namespace

std::span<const FrameworkCommand> path_commands() {
  // Built on the first call and kept for the life of the program, so the returned span, which owns
  // nothing, stays valid.
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

}  // namespace hd::window

// The plug-ins' granted commands but the updater's: the folder picker, opening an address
// and restarting.
#include <thread>

#include "bridge/framework/handlers.h"
#include "bridge/framework/picker_options.h"
#include "config/openable_address.h"

namespace hd::window {
namespace {

void dialog_open(FrameworkContext& context, const FrameworkCall& call) {
  std::string wrong_key;
  std::optional<PickerOptions> options = read_picker_options(
      call.args.contains("options") ? call.args["options"] : nlohmann::json(), &wrong_key);
  if (!options) {
    return call.answer(
        missing_arg(call.command, wrong_key == "options" ? wrong_key : "options." + wrong_key));
  }
  // Refused before anything looks for it: no folder has a longer path.
  if (!picker_path_fits(*options)) {
    return call.answer(shell::Answer::refuse(std::string(kPickerPathTooLong)));
  }
  if (std::optional<std::string> refusal = picker_filters_refusal(*options)) {
    return call.answer(shell::Answer::refuse(std::move(*refusal)));
  }
  context.window.open_picker(*options,
                             [reply = call.reply](shell::Answer chosen) { reply->answer(chosen); });
}

void opener_open_url(FrameworkContext& context, const FrameworkCall& call, const std::string& url) {
  if (std::optional<std::string> refusal = unopenable_address_refusal(url)) {
    return call.answer(shell::Answer::refuse(std::move(*refusal)));
  }
  if (!context.shell->url_opener) {
    return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  }
  Status opened = context.shell->url_opener->open_url(url);
  if (!opened.ok()) return call.answer(shell::Answer::refuse("Couldn't open your web browser."));
  call.answer_value(nullptr);
}

void process_restart(FrameworkContext& context, const FrameworkCall& call) {
  // The restart waits for the new program to come up, so it cannot run on this thread.
  std::thread([shell = context.shell, reply = call.reply] {
    Status restarted = shell->host->restart(nullptr);
    Reply::answer_later(reply, restarted.ok() ? shell::Answer::null()
                                              : shell::Answer::refuse(restarted.error().message()));
  }).detach();
}

std::vector<FrameworkCommand> rows() {
  return {
      {"dialog:open", dialog_open},
      with_args("opener:open_url", opener_open_url, nonempty_text_key("url")),
      {"process:restart", process_restart},
  };
}

}  // namespace

std::span<const FrameworkCommand> plugin_commands() {
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

}  // namespace hd::window

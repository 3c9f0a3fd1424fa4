// The windowed program's entry: the command line, the single-instance hand-over (before
// anything of the core is built), the core and the shell's state, the context built on a
// thread of its own, the window, the recovery of interrupted installs on a worker while
// the loop runs, and the loop, which a restart leaves once the new program has come up
// (window_host.h). A program started by such a restart says when its page is up, answers
// that launcher's question at the end of its watch from the window's thread, and takes
// over the single instance only once the launcher that started it has ended. The
// process ends with _Exit so detached threads never meet destroyed statics.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "api/token_store.h"
#include "app/app.h"
#include "bridge/main_thread.h"
#include "config/app_context.h"
#include "config/embedded_ui.h"
#include "config/single_instance.h"
#include "config/start_arguments.h"
#include "dispatcher.h"
#include "gtk/main_window.h"
#include "gtk/page_bridge.h"
#include "gtk/start_test_hooks.h"
#include "gtk/window_host.h"
#include "install_recovery.h"
#include "platform/desktop_openers.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/started_child.h"
#include "platform/thread.h"
#include "product/product.h"
#include "update/updater.h"

namespace hd::window {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kContextFailedExit = 101;

struct BuiltContext {
  std::unique_ptr<AppContext> context;
  int exit_code = 0;  // when there is no context
  std::string failure;
};

AppContext build_context() {
  fail_context_if_asked();
  return build_app_context(embedded_asset_table());
}

// Builds the context on a thread with an 8 MiB stack. A failure while building ends the
// program with 101; a throw must not leave that thread (it would end the process at once).
BuiltContext build_context_on_own_thread() {
  BuiltContext job;
  Status ran = run_on_thread_with_stack(kContextStackBytes, [&job] {
    try {
      job.context = std::make_unique<AppContext>(build_context());
    } catch (const std::exception& error) {
      job.failure = error.what();
    } catch (...) {
      job.failure = "an unknown failure";
    }
  });
  if (!ran.ok()) {
    job.exit_code = 1;
    job.failure = ran.error().message();
  } else if (!job.context) {
    job.exit_code = kContextFailedExit;
  }
  return job;
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// A second start that the single-instance socket hands over to `window`.
std::unique_ptr<SingleInstance> claim_instance(const Product& product) {
  auto claimed = SingleInstance::claim(instance_socket_path(product.ids.bundleIdentifier));
  if (claimed.ok()) return std::move(claimed).value();
  std::fprintf(stderr, "hearthdock: running without the single-instance check: %s\n",
               claimed.error().chain().c_str());
  return nullptr;
}

void serve_instance(SingleInstance* instance, MainWindow& window) {
  if (instance == nullptr || instance->role() != SingleInstance::Role::Primary) return;
  instance->serve([main = &window] { run_on_main_thread([main] { main->bring_forward(); }); });
}

// What a launcher that updated itself handed this program when it started it.
struct UpdateStart {
  int signal = -1;  // set when such a launcher waits for this window
  TestBreak breaks = TestBreak::None;
  bool started_by_update() const { return signal >= 0; }
};

UpdateStart take_update_start() {
  UpdateStart start;
  start.signal = take_started_signal();
  if (start.started_by_update()) start.breaks = test_break();
  return start;
}

void name_the_program(const Product& product) {
  g_set_prgname(product.ids.bundleIdentifier.c_str());
  g_set_application_name(product.name.c_str());
}

// The shell's state and the window host, with the program the host restarts.
std::shared_ptr<shell::ShellContext> make_shell(const StartArguments& start,
                                                const std::vector<std::string>& arguments,
                                                const char* argv0, const UpdateStart& update,
                                                std::shared_ptr<WindowHost> host) {
  auto shell = std::make_shared<shell::ShellContext>();
  shell->state = std::make_shared<shell::AppState>(
      App::create(start.staging ? std::optional(Environment::Staging) : std::nullopt));
  shell->host = host;
  shell->url_opener = std::make_shared<shell::DesktopUrlOpener>();
  shell->folder_opener = std::make_shared<shell::DesktopFolderOpener>();
  // An update starts from a file of its own beside the program, which it replaces only
  // once it has come up: its program is that one.
  shell->program_path = running_program_file(Path(argv0));
  if (update.started_by_update()) {
    shell->program_path = program_of_update_file(shell->program_path);
  }
  // What an interrupted update left. Not while the launcher that started this one waits
  // for it: this program may be running from that very file.
  if (!update.started_by_update()) remove_update_leftovers(shell->program_path);
  shell->program_args = arguments;
  std::vector<std::string> restart_arguments = {shell->program_path.string()};
  restart_arguments.insert(restart_arguments.end(), arguments.begin(), arguments.end());
  RestartWaits waits{kStartedSignalTimeout, kStaysUpFor, kAnswersWithin};
  shorten_restart_waits(waits);
  host->set_program(shell->program_path, std::move(restart_arguments), waits.signal_timeout,
                    waits.stays_up, waits.answer_within);
  use_test_update_key(*shell);
  return shell;
}

// The context, or none (and its failure told) when it could not be built.
std::unique_ptr<AppContext> build_context_or_say_why(int& exit_code) {
  BuiltContext built = build_context_on_own_thread();
  if (!built.context) {
    std::fprintf(stderr, "hearthdock: the application's configuration could not be built: %s\n",
                 built.failure.c_str());
    exit_code = built.exit_code;
  }
  return std::move(built.context);
}

WindowOptions window_options(const StartArguments& start) {
  WindowOptions options;
  set_test_window_options(options, start);
  return options;
}

// Asked by the launcher that started this one at the end of its watch, on the thread that
// serves it: true once the window's thread has found the window shown and its page
// answering. Blocks meanwhile, for ever when that thread hangs: the question then goes
// unanswered, as it should.
bool window_still_works(MainWindow& window, PageBridge& bridge) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  run_on_main_thread([answer, &window, &bridge] {
    if (!gtk_widget_get_visible(GTK_WIDGET(window.window()))) return answer->set_value(false);
    bridge.ask_page([answer](bool works) { answer->set_value(works); });
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended with the question still posted
  }
}

// Up means the page loaded and answered: the launcher that started this one watches it
// a while longer, asks it whether it still works, then lets it take the program's place
// and ends. Once it has, this one becomes the single instance.
void take_over_once_up(PageBridge& bridge, UpdateStart& update,
                       std::unique_ptr<SingleInstance>& instance, MainWindow& window) {
  if (!update.started_by_update()) return;
  bridge.on_page_up([&update, &instance, &window, &bridge] {
    if (never_says_up(update.breaks)) return;
    send_started_signal(update.signal);
    break_once_signalled(update.breaks);
    std::thread([fd = update.signal, &instance, &window, &bridge] {
      serve_starter_until_it_ends(
          fd, [&window, &bridge] { return window_still_works(window, bridge); });
      run_on_main_thread([&instance, &window] {
        instance = claim_instance(hd::product());
        if (instance && instance->role() == SingleInstance::Role::HandedOver) {
          std::fprintf(stderr, "hearthdock: another launcher started meanwhile\n");
          instance.reset();
        }
        serve_instance(instance.get(), window);
      });
    }).detach();
    update.signal = -1;
    break_once_handed_over(update.breaks, window);
  });
}

void show_window(MainWindow& window, const UpdateStart& update) {
  window.show();
  break_while_loading(update.breaks, window);
}

// The recovery on a worker while the loop runs; the page (and so every command) only
// after it.
void recover_then_load_page(std::shared_ptr<shell::AppState> state, MainWindow& window,
                            const UpdateStart& update) {
  bool held = hold_page(update.breaks);
  std::thread([state = std::move(state), main = &window, held] {
    shell::recover_interrupted_installs(*state);
    if (!held) run_on_main_thread([main] { main->mark_ready(); });
  }).detach();
}

// After the loop: the program's exit code.
int finish(WindowHost& host, std::unique_ptr<SingleInstance>& instance, const MainWindow& window) {
  // A new program came up and took over: this one ends, its instance first, so that the
  // new one, woken by this process's end, finds nobody listening.
  if (host.handed_over()) {
    instance.reset();
    return 0;
  }
  // The window closed: a new program still starting is ended, and its file taken away,
  // before this launcher ends.
  host.end_restart();
  return window.page_failed() ? 1 : 0;
}

int run(int argc, char** argv) {
  UpdateStart update = take_update_start();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  StartArguments start = parse_start_arguments(arguments);
  const Product& product = hd::product();
  name_the_program(product);

  // A second start hands over and ends before anything of the core is built. A program
  // that a restart started takes the instance over only once its starter has ended: that
  // one keeps answering meanwhile, and stays the launcher if this one does not come up.
  std::unique_ptr<SingleInstance> instance;
  if (!update.started_by_update()) {
    instance = claim_instance(product);
    if (instance && instance->role() == SingleInstance::Role::HandedOver) return 0;
  }

  if (start.token_file) (void)set_environment_variable(token_file_variable(), *start.token_file);
  auto host = std::make_shared<WindowHost>();
  std::shared_ptr<shell::ShellContext> shell = make_shell(start, arguments, argv[0], update, host);
  auto dispatcher = std::make_shared<shell::Dispatcher>(shell);

  int context_failed = 0;
  std::unique_ptr<AppContext> context = build_context_or_say_why(context_failed);
  if (!context) return context_failed;

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "run the launcher: no display could be opened\n");
    return 1;
  }

  PageBridge bridge(*context, shell, dispatcher);
  MainWindow window(*context, bridge, window_options(start));
  host->attach(window.window(), &bridge);
  take_over_once_up(bridge, update, instance, window);
  show_window(window, update);
  // The title from the product, never from the page.
  gtk_window_set_title(window.window(), product.name.c_str());
  recover_then_load_page(shell->state, window, update);
  serve_instance(instance.get(), window);
  start_test_control();

  gtk_main();
  return finish(*host, instance, window);
}

}  // namespace
}  // namespace hd::window

int main(int argc, char** argv) { hd::window::end_process(hd::window::run(argc, argv)); }

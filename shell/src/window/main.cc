// The windowed program's entry: the command line, the single-instance hand-over (before
// anything of the core is built), the core and the shell's state, the context built on a
// thread of its own, the window, the recovery of interrupted installs on a worker while
// the loop runs, and the loop, which a launcher update leaves to start the new program and
// end once that one is up (platform/started_child.h). The process ends with _Exit so detached
// threads never meet destroyed statics.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "api/token_store.h"
#include "app/app.h"
#include "app_context.h"
#include "catalogue/game_folders.h"
#include "dispatcher.h"
#include "embedded_ui.h"
#include "install/folder_lock.h"
#include "main_thread.h"
#include "main_window.h"
#include "page_bridge.h"
#include "platform/desktop_openers.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/started_child.h"
#include "platform/thread.h"
#include "product/product.h"
#include "single_instance.h"
#include "start_arguments.h"
#include "update/updater.h"
#include "window_host.h"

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
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  const char* fail = std::getenv("HEARTHDOCK_TEST_FAIL_CONTEXT");
  if (fail != nullptr && std::string_view(fail) == "1") {
    throw std::runtime_error("the test made the build fail");
  }
#endif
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

// Finishes the file swap a crash or an abandoned install left in each game's folder,
// holding `core` for the whole run; an error in one folder does not stop the others.
void recover_interrupted_installs(shell::AppState& state) {
  auto lock = state.core();
  if (!lock->app.catalogue) return;
  std::vector<Game> games = lock->app.catalogue->games;
  for (const Game& game : games) {
    (void)recover_install_folder(game_install_dir(lock->app.settings, game));
  }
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

int run(int argc, char** argv) {
  // Set when a launcher that updated itself started this program: it waits for the window.
  int started_signal = take_started_signal();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  StartArguments start = parse_start_arguments(arguments);
  const Product& product = hd::product();
  g_set_prgname(product.ids.bundleIdentifier.c_str());
  g_set_application_name(product.name.c_str());

  // A second start hands over and ends before anything of the core is built.
  std::unique_ptr<SingleInstance> instance = claim_instance(product);
  if (instance && instance->role() == SingleInstance::Role::HandedOver) return 0;

  if (start.token_file) (void)set_environment_variable(token_file_variable(), *start.token_file);

  auto shell = std::make_shared<shell::ShellContext>();
  shell->state = std::make_shared<shell::AppState>(
      App::create(start.staging ? std::optional(Environment::Staging) : std::nullopt));
  auto host = std::make_shared<WindowHost>();
  shell->host = host;
  shell->url_opener = std::make_shared<shell::DesktopUrlOpener>();
  shell->folder_opener = std::make_shared<shell::DesktopFolderOpener>();
  shell->program_path = running_program_file(Path(argv[0]));
  // What an interrupted update left, and the program this one replaced. Not while the
  // launcher that started this one waits for it: its kept copy is the way back.
  if (started_signal < 0) remove_update_leftovers(shell->program_path);
  shell->program_args = arguments;
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  // Updates signed at test time by a key of the test's own.
  if (const char* key = std::getenv("HEARTHDOCK_TEST_UPDATE_KEY")) {
    auto settings = std::make_shared<hd::UpdaterSettings>(builtin_updater_settings());
    settings->pubkey = key;
    shell->updater_settings = std::move(settings);
  }
#endif
  auto dispatcher = std::make_shared<shell::Dispatcher>(shell);

  BuiltContext built = build_context_on_own_thread();
  if (!built.context) {
    std::fprintf(stderr, "hearthdock: the application's configuration could not be built: %s\n",
                 built.failure.c_str());
    return built.exit_code;
  }
  std::unique_ptr<AppContext> context = std::move(built.context);

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "run the launcher: no display could be opened\n");
    return 1;
  }

  WindowOptions options;
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  options.automation = start.automation;
  const char* block = std::getenv("HEARTHDOCK_BLOCK_WEB_REQUESTS");
  options.block_web_requests = block != nullptr && std::string_view(block) == "1";
#endif
  PageBridge bridge(*context, shell, dispatcher);
  MainWindow window(*context, bridge, options);
  host->attach(window.window(), &bridge);
  // Shown means come up: the launcher that started this one may end now.
  g_signal_connect(window.window(), "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer fd) {
                     send_started_signal(*static_cast<int*>(fd));
                     *static_cast<int*>(fd) = -1;
                     return FALSE;
                   }),
                   &started_signal);
  window.show();

  // Set-up: the title from the product, then the recovery on a worker while the loop
  // runs; the page (and so every command) only after it.
  gtk_window_set_title(window.window(), product.name.c_str());
  std::thread([state = shell->state, main = &window] {
    recover_interrupted_installs(*state);
    run_on_main_thread([main] { main->mark_ready(); });
  }).detach();

  serve_instance(instance.get(), window);

  while (true) {
    gtk_main();
    std::shared_ptr<std::promise<Status>> restart = host->take_restart();
    if (!restart) break;
    std::vector<std::string> restart_arguments = {shell->program_path.string()};
    restart_arguments.insert(restart_arguments.end(), shell->program_args.begin(),
                             shell->program_args.end());
    std::fflush(stdout);
    std::fflush(stderr);
    // The new program must become the one instance; this one answers no start meanwhile.
    instance.reset();
    Status started = start_and_wait_until_up(shell->program_path, restart_arguments);
    if (started.ok()) {
      // It came up: nothing of the update, the kept old program included, is needed now.
      remove_update_leftovers(shell->program_path);
      return 0;
    }
    // It did not: this launcher runs on, and the caller puts it back and says so.
    std::fprintf(stderr, "hearthdock: the launcher update did not come up: %s\n",
                 started.error().chain().c_str());
    instance = claim_instance(product);
    if (instance && instance->role() == SingleInstance::Role::HandedOver) instance.reset();
    serve_instance(instance.get(), window);
    restart->set_value(std::move(started));
    if (window.closed()) break;
  }
  return window.page_failed() ? 1 : 0;
}

}  // namespace
}  // namespace hd::window

int main(int argc, char** argv) { hd::window::end_process(hd::window::run(argc, argv)); }

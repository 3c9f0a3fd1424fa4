// hearthdock-studio: the local studio on the command line. See tools/studio/README.md.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "studio/demo.h"
#include "studio/studio.h"

namespace {

using hd::Status;
using hd::studio::Path;
using hd::studio::Studio;

constexpr const char* kUsage = R"(usage:
  hearthdock-studio serve DATA [--port N]
  hearthdock-studio publish DATA --game ID --build ID [--channel ID] [--notes TEXT]
                    [--patch-from BUILD]... [--game-json FILE] [--level N] SOURCE
  hearthdock-studio add-game DATA FILE
  hearthdock-studio publish-launcher DATA --version V [--notes TEXT] [--date TEXT]
                    [--environment production|staging] [--signature FILE] PROGRAM
  hearthdock-studio demo [DATA] [--port N]

serve and demo print the proxy address on the first line of standard output, then serve
until interrupted. The accepted sign-in token is in DATA/sign-in-token.
)";

// Exit status 1 stands for a command that was understood but failed; usage returns 2 for one that
// was called wrongly.
int fail(const std::string& message) {
  std::fprintf(stderr, "hearthdock-studio: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The command line after the command word. Options keep their order and their repeats, which is
// what lets --patch-from be given several times.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;

  // The first value wins when an option is repeated. The pointer refers into options, and null
  // means that the option was not given.
  const std::string* option(const std::string& name) const {
    for (const auto& [key, value] : options) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : options) {
      if (key == name) values.push_back(value);
    }
    return values;
  }
};

// Starts at 2 because argv[1] is the command. An option takes the argument after it as its value,
// whatever that looks like: "--notes --port 5" stores notes as "--port" and leaves "5" as a
// positional argument. An option at the very end has no value and fails the parse.
bool parse_arguments(int argc, char** argv, Arguments& out) {
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return false;
      out.options.emplace_back(argument.substr(2), argv[++i]);
    } else {
      out.positional.push_back(std::move(argument));
    }
  }
  return true;
}

// A missing option counts as success and leaves out alone, so callers put their default there
// first. On failure out is untouched as well.
bool parse_number(const std::string* text, long low, long high, long& out) {
  if (text == nullptr) return true;
  char* end = nullptr;
  long value = std::strtol(text->c_str(), &end, 10);
  // The whole text must be a number in range: "80x" stops at the x, and "70000" is too high for a
  // port. Empty text needs its own test, since strtol then also stops at the terminator. A number
  // too large for long comes back as the largest long, which the callers' upper limits rule out.
  if (text->empty() || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// The cast loses nothing: callers pass 0 or a port that parse_number has held to 0 through 65535.
hd::Result<std::unique_ptr<Studio>> open_studio(const Path& data, long port) {
  hd::studio::StudioOptions options;
  options.data_folder = data;
  options.port = static_cast<std::uint16_t>(port);
  return Studio::open(std::move(options));
}

// The token becomes one line of text, and mode 0600 then leaves reading and writing to the file's
// owner. If the write fails, the error goes back to serve, which ends before the studio starts.
Status write_token_file(const Studio& studio, const Path& data) {
  Path path = data / "sign-in-token";
  RETURN_IF_ERROR(hd::studio::write_whole_file(path, studio.sign_in_token() + "\n"));
  ::chmod(path.c_str(), 0600);
  return {};
}

// Serves until SIGINT or SIGTERM. The signals are blocked before any thread starts, so
// only this thread takes them.
int serve(Studio& studio, const Path& data) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the signal mask of the thread that creates them, so those started by
  // studio.start keep both signals blocked too.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Written before the start, so the token file is in place by the time a reader sees the address
  // on standard output.
  if (Status status = write_token_file(studio, data); !status.ok())
    return fail(status.error().chain());
  if (Status status = studio.start(); !status.ok()) return fail(status.error().chain());
  // The flush is needed because standard output is fully buffered when it goes to a pipe, and the
  // process is about to wait. Without it, a script reading the first line would get nothing until
  // exit.
  std::printf("%s\n", studio.proxy_address().c_str());
  std::fflush(stdout);
  // The hint goes to standard error, which keeps standard output to the address alone for programs
  // that read it.
  std::fprintf(stderr,
               "serving %s; run the launcher with\n"
               "  http_proxy=%s NO_PROXY=127.0.0.1,localhost %s_TOKEN_FILE=%s\n",
               data.c_str(), studio.proxy_address().c_str(), hd::product().envPrefix.c_str(),
               (data / "sign-in-token").c_str());
  int signal_number = 0;
  // A signal that arrived during the start is still pending because it was blocked, so it is taken
  // here at once rather than lost.
  sigwait(&stop_signals, &signal_number);
  studio.stop();
  return 0;
}

// Without --port the number stays 0. The studio is owned here and outlives the call to serve,
// which only borrows it.
int run_serve(const Arguments& arguments) {
  long port = 0;
  if (arguments.positional.size() != 1 || !parse_number(arguments.option("port"), 0, 65535, port)) {
    return usage();
  }
  Path data = arguments.positional[0];
  auto studio = open_studio(data, port);
  if (!studio.ok()) return fail(studio.error().chain());
  return serve(**studio, data);
}

int run_add_game(const Arguments& arguments) {
  if (arguments.positional.size() != 2) return usage();
  auto studio = open_studio(arguments.positional[0], 0);
  if (!studio.ok()) return fail(studio.error().chain());
  auto text = hd::studio::read_whole_file(arguments.positional[1]);
  if (!text.ok()) return fail(text.error().chain());
  auto spec = hd::read_json_text<hd::studio::GameSpec>(*text);
  // The parser is given the text alone, so the file name is added here to tell the user which file
  // is meant.
  if (!spec.ok()) return fail("read " + arguments.positional[1] + ": " + spec.error().chain());
  if (Status status = (*studio)->add_game(std::move(spec).value()); !status.ok()) {
    return fail(status.error().chain());
  }
  return 0;
}

int run_publish(const Arguments& arguments) {
  const std::string* game_id = arguments.option("game");
  const std::string* build_id = arguments.option("build");
  // Stays in force when --level is absent; a given level must lie between 1 and 19.
  long level = 3;
  if (arguments.positional.size() != 2 || game_id == nullptr || build_id == nullptr ||
      !parse_number(arguments.option("level"), 1, 19, level)) {
    return usage();
  }
  auto studio = open_studio(arguments.positional[0], 0);
  if (!studio.ok()) return fail(studio.error().chain());
  const std::string* channel = arguments.option("channel");

  // With a description file the game is added from it before the build is published, even if the
  // studio already has that game.
  if (const std::string* game_json = arguments.option("game-json")) {
    auto text = hd::studio::read_whole_file(*game_json);
    if (!text.ok()) return fail(text.error().chain());
    auto spec = hd::read_json_text<hd::studio::GameSpec>(*text);
    if (!spec.ok()) return fail("read " + *game_json + ": " + spec.error().chain());
    // Has to precede the add_game call, which takes the spec by move. A file for another game
    // stops the command before anything is added.
    if (spec->id != *game_id)
      return fail(*game_json + " describes " + spec->id + ", not " + *game_id);
    if (Status status = (*studio)->add_game(std::move(spec).value()); !status.ok()) {
      return fail(status.error().chain());
    }
  } else if (!(*studio)->game(*game_id)) {
    hd::studio::GameSpec spec;
    spec.id = *game_id;
    if (channel != nullptr) spec.channels = {{*channel, *channel, ""}};
    if (Status status = (*studio)->add_game(std::move(spec)); !status.ok()) {
      return fail(status.error().chain());
    }
  }

  hd::studio::PublishOptions options;
  options.patch_from = arguments.all("patch-from");
  options.compression_level = static_cast<int>(level);
  // Stays empty when --notes is absent, which keeps that case apart from notes given as an empty
  // text.
  std::optional<std::string> notes;
  if (const std::string* text = arguments.option("notes")) notes = *text;
  // A missing --channel is passed on as an empty string.
  auto published = (*studio)->publish(*game_id, channel ? *channel : std::string(),
                                      arguments.positional[1], *build_id, options, notes);
  if (!published.ok()) return fail(published.error().chain());
  std::printf("published %s %s: %zu files, %llu bytes, %llu new chunks, %llu patches\n%s\n",
              game_id->c_str(), build_id->c_str(), published->manifest.files.size(),
              static_cast<unsigned long long>(published->total_bytes),
              static_cast<unsigned long long>(published->chunks_written),
              static_cast<unsigned long long>(published->patches_written),
              (*studio)->manifest_address(*game_id, *build_id).c_str());
  return 0;
}

int run_publish_launcher(const Arguments& arguments) {
  const std::string* version = arguments.option("version");
  const std::string* environment_name = arguments.option("environment");
  // Environment names are checked exactly, before the studio is opened. A misspelling such as
  // "stage" therefore ends in the usage text instead of falling through to production, which is
  // chosen below when the option is absent.
  if (arguments.positional.size() != 2 || version == nullptr ||
      (environment_name != nullptr && *environment_name != "production" &&
       *environment_name != "staging")) {
    return usage();
  }
  hd::Environment environment = environment_name != nullptr && *environment_name == "staging"
                                    ? hd::Environment::Staging
                                    : hd::Environment::Production;
  auto studio = open_studio(arguments.positional[0], 0);
  if (!studio.ok()) return fail(studio.error().chain());
  hd::studio::LauncherReleaseOptions options;
  if (const std::string* text = arguments.option("notes")) options.notes = *text;
  if (const std::string* text = arguments.option("date")) options.date = *text;
  // The option names a file, and the content of that file becomes the signature. If it cannot be
  // read, the command ends before anything is published.
  if (const std::string* file = arguments.option("signature")) {
    auto text = hd::studio::read_whole_file(*file);
    if (!text.ok()) return fail(text.error().chain());
    options.signature = std::move(text).value();
  }
  if (Status status = (*studio)->publish_launcher(environment, *version, arguments.positional[1],
                                                  std::move(options));
      !status.ok()) {
    return fail(status.error().chain());
  }
  std::printf("published the launcher %s on the %s feed %s\n", version->c_str(),
              std::string(hd::environment_name(environment)).c_str(),
              hd::environment_info(hd::product(), environment).updateFeed.c_str());
  return 0;
}

int run_demo(const Arguments& arguments) {
  long port = 0;
  if (arguments.positional.size() > 1 || !parse_number(arguments.option("port"), 0, 65535, port)) {
    return usage();
  }
  Path data;
  if (!arguments.positional.empty()) {
    data = arguments.positional[0];
  } else {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the X
    // characters in place with the name it has created. The folder is not removed here at the end;
    // serve prints its path on standard error.
    char pattern[] = "/tmp/hearthdock-studio-demo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return fail("make a temporary folder");
    data = pattern;
  }
  auto studio = open_studio(data, port);
  if (!studio.ok()) return fail(studio.error().chain());
  // The demo content is published before serving begins, so it is there when the address is
  // printed. Its sources go in a subfolder of the data folder.
  if (Status status = hd::studio::publish_demo(**studio, data / "sources"); !status.ok()) {
    return fail(status.error().chain());
  }
  return serve(**studio, data);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignored for the whole process, so writing to a closed pipe or socket returns an error instead
  // of ending the program.
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage();
  std::string command = argv[1];
  Arguments arguments;
  // Parsing comes before the command word is looked at, so an option without its value gives the
  // usage text whatever the command. An unknown command ends the same way, with status 2.
  if (!parse_arguments(argc, argv, arguments)) return usage();
  if (command == "serve") return run_serve(arguments);
  if (command == "publish") return run_publish(arguments);
  if (command == "add-game") return run_add_game(arguments);
  if (command == "publish-launcher") return run_publish_launcher(arguments);
  if (command == "demo") return run_demo(arguments);
  return usage();
}

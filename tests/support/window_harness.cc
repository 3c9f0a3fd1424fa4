#include "support/window_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "encoding/base64.h"
#include "support/proxy_client.h"

namespace hd::testing {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<std::string> path_lookup(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  const std::filesystem::path& log, int pass_fd) {
  std::optional<std::string> program = path_lookup(argv.at(0));
  if (!program) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  auto arg_pointers = c_strings(args);
  auto env_pointers = c_strings(env);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program->c_str(), &actions, &attributes, arg_pointers.data(),
                           env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::running() { return !wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::stop() {
  // The group: WebKit's helper processes, or the program a driver started.
  ::kill(-pid_, SIGTERM);
  if (!wait_for_exit(std::chrono::seconds(5))) {
    ::kill(-pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(5));
  }
  ::kill(-pid_, SIGKILL);
}

std::optional<std::string> run_and_capture(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment,
                                           std::chrono::milliseconds timeout) {
  char name[] = "/tmp/hearthdock-capture-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::optional<std::string> output;
  {
    auto child = ChildProcess::start(argv, environment, name);
    if (child) {
      std::optional<int> code = child->wait_for_exit(timeout);
      if (code && *code == 0) {
        std::ifstream in(name, std::ios::binary);
        output = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
  }
  ::unlink(name);
  return output;
}

std::unique_ptr<PrivateDisplay> PrivateDisplay::start(const std::filesystem::path& folder) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return nullptr;
  auto display = std::make_unique<PrivateDisplay>();
  display->server_ = ChildProcess::start(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"},
      {"PATH=/usr/bin:/bin"}, folder / "xvfb.log", pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string number;
  if (display->server_) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{pipe_fds[0], POLLIN, 0};
      if (::poll(&waiting, 1, 200) <= 0) continue;
      char c;
      if (::read(pipe_fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  ::close(pipe_fds[0]);
  if (number.empty()) return nullptr;
  display->name_ = ":" + number;
  return display;
}

std::unique_ptr<WebDriver> WebDriver::start(const std::vector<std::string>& environment,
                                            const std::filesystem::path& log) {
  // The driver binds the port itself, so another program may take it between our check
  // and its bind: then the driver exits, or something else answers, and a new port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto driver = std::make_unique<WebDriver>();
    int port = free_loopback_port();
    driver->driver_ = ChildProcess::start(
        {"WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"}, environment,
        log);
    if (!driver->driver_) return nullptr;
    driver->base_ = "http://127.0.0.1:" + std::to_string(port);
    bool clash = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!clash && std::chrono::steady_clock::now() < deadline && driver->driver_->running()) {
      HttpCall call;
      call.url = driver->base_ + "/status";
      HttpReply reply = http_call(call);
      if (reply.status == 200) {
        nlohmann::json status = nlohmann::json::parse(reply.body, nullptr, false);
        if (!status.is_discarded() && status.contains("value") && status["value"].is_object() &&
            status["value"].contains("ready")) {
          return driver;
        }
        clash = true;  // someone else's server on that port
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    // Up but never ready is no port clash: trying again would only wait as long once more.
    if (!clash && driver->driver_->running()) return nullptr;
  }
  return nullptr;
}

WebDriver::~WebDriver() {
  if (!session_.empty()) delete_session();
}

nlohmann::json WebDriver::get(const std::string& path) {
  HttpCall call;
  call.url = base_ + path;
  HttpReply reply = http_call(call);
  nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json{{"value", {{"error", reply.error}}}} : parsed;
}

nlohmann::json WebDriver::post(const std::string& path, const nlohmann::json& body) {
  HttpCall call;
  call.method = "POST";
  call.url = base_ + path;
  call.headers = {"Content-Type: application/json"};
  call.body = body.dump();
  HttpReply reply = http_call(call);
  nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json{{"value", {{"error", reply.error}}}} : parsed;
}

bool WebDriver::new_session(const std::string& binary, const std::vector<std::string>& args) {
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  nlohmann::json reply = post("/session", capabilities);
  const nlohmann::json& value = reply["value"];
  if (!value.is_object() || !value.contains("sessionId")) {
    last_error = reply.dump();
    return false;
  }
  session_ = value["sessionId"].get<std::string>();
  return true;
}

void WebDriver::delete_session() {
  HttpCall call;
  call.method = "DELETE";
  call.url = base_ + "/session/" + session_;
  http_call(call);
  session_.clear();
}

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) {
  nlohmann::json reply =
      post("/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
  return reply.contains("value") ? reply["value"] : reply;
}

nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  nlohmann::json reply =
      post("/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
  return reply.contains("value") ? reply["value"] : reply;
}

bool WebDriver::switch_to_frame(const nlohmann::json& frame) {
  nlohmann::json reply = post("/session/" + session_ + "/frame", {{"id", frame}});
  return reply.contains("value") && reply["value"].is_null();
}

bool WebDriver::wait_until(const std::string& expression, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (execute("return !!(" + expression + ");") == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string WebDriver::screenshot() {
  nlohmann::json value = get("/session/" + session_ + "/screenshot")["value"];
  if (!value.is_string()) return {};
  auto decoded = decode_base64_standard(value.get<std::string>());
  return decoded.ok() ? *decoded : std::string();
}

}  // namespace hd::testing

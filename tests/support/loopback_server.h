// HTTP servers on 127.0.0.1 for tests: `LoopbackServer` answers from scripted routes and
// records every request; `SilentListener` accepts connections and never answers;
// `closed_port` names a port where nothing listens.
//
//   LoopbackServer server;
//   server.reply("GET", "/v1/launcher/catalogue", {500, R"({"error":{"code":"server"}})"});
//   server.reply("GET", "/chunks/.*", ServerReply(200, bytes, "application/zstd").cut_after(10));
//   server.route("GET", "/v1/launcher/games/([^/]+)/status", [](const ServerRequest& r) {
//     return ServerReply(200, "{\"grade\":\"" + r.captures[0] + "\"}");
//   });
//   ApiClient client(server.url(), std::nullopt);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hd::testing {

struct ServerRequest {
  std::string method;
  std::string path;    // without the query; the whole address when sent to a proxy
  std::string target;  // as sent: path and query
  std::string body;
  std::vector<std::string> captures;  // the route's groups
  std::multimap<std::string, std::string> headers;

  // The header's value (names compare without case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct ServerReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Announces the whole body but sends only this many bytes of it, then drops the
  // connection.
  std::optional<std::size_t> cut_after_bytes;

  ServerReply() = default;
  ServerReply(int status_code, std::string body_text, std::string type = "application/json");
  ServerReply& with_header(std::string name, std::string value);
  ServerReply& with_delay(std::chrono::milliseconds wait);
  ServerReply& cut_after(std::size_t bytes);
};

class LoopbackServer {
 public:
  using Handler = std::function<ServerReply(const ServerRequest&)>;

  // Listens on 127.0.0.1 on a port the system picks; serves until destroyed.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Answers `method` requests whose path matches the regular expression `pattern`
  // wholly. Of several matching routes the one added last answers, so a test can
  // override a default. Unrouted requests get 404 with an empty body. Handlers run on
  // the server's threads.
  void route(std::string method, std::string pattern, Handler handler);
  // Always the same reply.
  void reply(std::string method, std::string pattern, ServerReply reply);

  int port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;
  // Every request so far, in the order they arrived.
  std::vector<ServerRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port that takes connections into its queue but never reads or answers them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  std::string url() const;

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it (connections are refused).
int closed_port();

}  // namespace hd::testing

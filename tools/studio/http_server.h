// A small HTTP/1.1 server for the local studio: 127.0.0.1 only, one thread per
// connection, keep-alive, Content-Length bodies. It takes proxy-style absolute-form
// targets ("GET http://host/path HTTP/1.1") as well as origin-form ones with a Host
// header, so a client can reach any number of made-up host names through it by using it
// as its HTTP proxy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.h"

namespace hd::studio {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string host;    // lower case, without a port
  std::string path;    // the target's path, without the query
  std::string query;   // after the first '?', empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that name (lower case), or null.
  const std::string* header(std::string_view lower_case_name) const;
};

struct HttpResponse {
  int status = 200;
  // Content-Length and Connection are added by the server.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this file's content, sent by the kernel from its page cache
  // rather than read into memory; a file that cannot be opened gives a 404.
  std::optional<std::filesystem::path> file;
  // Closes the connection after this many bytes of the body, as a broken transfer would.
  std::optional<std::uint64_t> drop_after_bytes;
  // Sends `body` with chunked transfer coding, announcing no length.
  bool chunked = false;
  // Sends `body` in pieces of these sizes (what is left over as one more piece), each
  // with its own write (and its own chunk when chunked); before every piece after the
  // first, `before_piece` runs with the piece's index. Not with `file` or
  // `drop_after_bytes`.
  std::vector<std::uint64_t> pieces;
  std::function<void(std::size_t piece_index)> before_piece;
  // Called once the reply is written or given up, with the body bytes that went out and
  // whether the whole body did (a file that cannot be opened: at once, with 0 and false).
  std::function<void(std::uint64_t body_bytes, bool complete)> on_done;

  static HttpResponse text(int status, std::string body, std::string content_type);
};

class HttpServer {
 public:
  // Runs on the connection's thread; several may run at once.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1:`port` (0: the system picks a free port).
  static Result<std::unique_ptr<HttpServer>> start(std::uint16_t port, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Stops accepting, shuts every open connection and waits for their threads; handlers
  // that are running must return for this to finish. Safe to call more than once.
  void stop();

 private:
  struct Connection;
  HttpServer(int listen_fd, std::uint16_t port, Handler handler);
  void accept_loop();
  void serve(Connection& connection);
  void reap_finished_connections();

  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_;
};

// "200 OK", "404 Not Found"; an unlisted status gets "Unknown".
std::string_view reason_phrase(int status);

}  // namespace hd::studio

/*
 * Runs a loopback HTTP server whose answers come from one handler function. start opens the socket
 * and launches accept_loop, which gives a new connection its own thread running serve. There,
 * bytes collect in a buffer, parse_head turns a head into a request, the handler answers, and the
 * reply leaves as a file, as pieces, or as head and body together. State is shared between these
 * threads; its mutex guards the connection list, the descriptors in it and the stop flags. stop
 * must end the acceptor before it joins the connection threads, so that the list can no longer
 * grow.
 */
#include "studio/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace hd::studio {
namespace {

// Checked only while the blank line that ends a head is still missing. A head that outgrows this
// ends the connection without a reply.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Compared with the announced length before the server waits for the body, so a larger upload is
// turned down without being buffered whole. A length of exactly 67108864 still passes.
constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are. Header
// names go through here once, so later lookups can compare exactly.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. A carriage return is dropped at
// the back but not at the front.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string host_without_port(std::string_view authority) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  return lower(authority);
}

// Writes all of `parts` (header and body) with one call where the kernel allows.
bool send_all(int fd, std::string_view first, std::string_view second = {}) {
  while (!first.empty() || !second.empty()) {
    // sendmsg takes non-const pointers but only reads through them, so casting const away changes
    // nothing in the caller's data.
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = first.empty() ? &parts[1] : parts;
    message.msg_iovlen = first.empty() ? 1 : 2;
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::size_t done = static_cast<std::size_t>(sent);
    // A send may stop anywhere, even inside the second part. With a head of 100 bytes, a body of
    // 50 and 120 sent, the head loses 100 and the body 20, and the next round sends the last 30.
    std::size_t from_first = std::min(done, first.size());
    first.remove_prefix(from_first);
    second.remove_prefix(done - from_first);
  }
  return true;
}

// Sends `count` bytes of `file_fd` from its start; returns the bytes that went out.
std::uint64_t send_file(int fd, int file_fd, std::uint64_t count) {
  off_t offset = 0;
  std::uint64_t sent_total = 0;
  while (sent_total < count) {
    // Caps one call at 1 GiB, which keeps the count within what a single sendfile accepts. Larger
    // files simply take more rounds, with the kernel moving offset forward each time.
    std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - sent_total, 1u << 30));
    ssize_t sent = ::sendfile(fd, file_fd, &offset, step);
    if (sent < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sent == 0) break;  // the file shrank under us
    sent_total += static_cast<std::uint64_t>(sent);
  }
  return sent_total;
}

// Gives the size line of a chunk, which chunked coding wants in hexadecimal without a prefix: 255
// becomes "ff". A 64-bit value needs at most 16 digits, so the array has room to spare.
std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The reply's body in the pieces it asks for, each with one write.
bool send_in_pieces(int fd, const HttpResponse& response, bool keep_open) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(reason_phrase(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  // The pieces are views into response.body, cut before anything is sent. A body of 10 bytes with
  // sizes 4 and 4 gives 4, 4 and 2; with sizes 4 and 20 it gives 4 and 6, since a size is capped
  // at what remains.
  std::vector<std::string_view> pieces;
  std::string_view rest = response.body;
  for (std::uint64_t size : response.pieces) {
    if (rest.empty()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, rest.size()));
    pieces.push_back(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  if (!rest.empty()) pieces.push_back(rest);
  bool ok = send_all(fd, head);
  for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
    // Runs between two writes, so a callback that waits here delays the next piece while the
    // client already holds the earlier ones.
    if (i > 0 && response.before_piece) response.before_piece(i);
    if (response.chunked) {
      // Size line, data and line end are joined into one string, so that a chunk is handed over as
      // a single write.
      ok = send_all(fd, hex(pieces[i].size()) + "\r\n" + std::string(pieces[i]) + "\r\n");
    } else {
      ok = send_all(fd, pieces[i]);
    }
  }
  // The zero-sized chunk marks the end of the body. Without it a client on a kept-open connection
  // would go on waiting for more.
  if (ok && response.chunked) ok = send_all(fd, "0\r\n\r\n");
  if (response.on_done) response.on_done(ok ? response.body.size() : 0, ok);
  return ok;
}

// A request together with the facts that serve needs for framing and keep-alive but that the
// handler does not see as separate fields. It owns its strings, so the receive buffer may change
// after parsing.
struct ParsedHead {
  HttpRequest request;
  std::string version;
  std::uint64_t content_length = 0;
  bool chunked = false;
};

// Parses the request line and headers (without the blank line). False on a malformed head.
bool parse_head(std::string_view head, ParsedHead& out) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The method ends at the first space and the version starts after the last one, so spaces inside
  // the target stay part of it. With a single space both searches meet and the line is refused.
  std::size_t first_space = line.find(' ');
  std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return false;
  out.request.method = std::string(line.substr(0, first_space));
  out.request.target =
      std::string(trim(line.substr(first_space + 1, last_space - first_space - 1)));
  out.version = std::string(line.substr(last_space + 1));
  if (out.version.rfind("HTTP/1.", 0) != 0 || out.request.target.empty()) return false;

  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    out.request.headers.emplace_back(lower(header.substr(0, colon)),
                                     std::string(trim(header.substr(colon + 1))));
  }

  std::string_view target = out.request.target;
  std::string authority;
  if (lower(target.substr(0, 7)) == "http://") {
    std::string_view after = target.substr(7);
    std::size_t slash = after.find_first_of("/?");
    authority = std::string(after.substr(0, slash));
    target = slash == std::string_view::npos ? std::string_view("/") : after.substr(slash);
  } else if (target.front() == '/') {
    if (const std::string* host = out.request.header("host")) authority = *host;
  } else {
    return false;
  }
  out.request.host = host_without_port(authority);
  std::size_t question = target.find('?');
  out.request.path = std::string(target.substr(0, question));
  if (out.request.path.empty()) out.request.path = "/";
  if (question != std::string_view::npos)
    out.request.query = std::string(target.substr(question + 1));

  if (const std::string* length = out.request.header("content-length")) {
    // Digits only, and at most 19 of them: the largest such number, 9999999999999999999, still
    // fits in 64 bits, so stoull below cannot throw.
    if (length->empty() || length->size() > 19 ||
        !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    out.content_length = std::stoull(*length);
  }
  if (out.request.header("transfer-encoding") != nullptr) out.chunked = true;
  return true;
}

// HTTP/1.0 closes unless the client asks for keep-alive, while later 1.x versions stay open unless
// it asks for close. The word is searched for within the value, so it is also found in a list such
// as "keep-alive, upgrade".
bool wants_keep_alive(const ParsedHead& head) {
  const std::string* connection = head.request.header("connection");
  std::string value = connection ? lower(*connection) : std::string();
  if (head.version == "HTTP/1.0") return value.find("keep-alive") != std::string::npos;
  return value.find("close") == std::string::npos;
}

}  // namespace

// The stored names are lower case and the comparison is exact, so a name passed with capitals
// finds nothing. The pointer refers into headers and lasts until that vector changes.
const std::string* HttpRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return &value;
  }
  return nullptr;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

// The returned view refers to static text, so callers may keep it.
std::string_view reason_phrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "Unknown";
}

// One accepted client. The list in State owns it, and its thread must be joined before it is
// destroyed, because destroying a joinable std::thread terminates the process.
struct HttpServer::Connection {
  int fd = -1;  // guarded by State::mutex; -1 once the connection closed it
  std::thread thread;
  // Set as the last step of serve. It tells reap_finished_connections that joining this thread
  // will not hold up the acceptor for long.
  std::atomic<bool> finished{false};
};

// The descriptors and the handler are set before the acceptor starts, and the descriptors are
// closed only after the threads are joined, so those threads read them without the lock. The list
// and both flags are used under the mutex.
struct HttpServer::State {
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  Handler handler;
  std::thread acceptor;
  std::mutex mutex;
  std::list<std::unique_ptr<Connection>> connections;
  // Set at the start of stop and read by accept_loop under the same lock. A new client is
  // therefore either in the list in time to be shut down or turned away.
  bool stopping = false;
  bool stopped = false;
};

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::uint16_t port, Handler handler) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_error().context("open a listening socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    // The error is captured before close, which could overwrite errno.
    Error error = errno_error().context("listen on 127.0.0.1:" + std::to_string(port));
    ::close(fd);
    return error;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // From here the server object owns the socket, so the early return below closes it through the
  // destructor. Reading the port back from the socket matters when 0 was asked for, as the system
  // has chosen one by now.
  std::unique_ptr<HttpServer> server(
      new HttpServer(fd, ntohs(address.sin_port), std::move(handler)));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno_error().context("make a wake-up pipe");
  server->state_->wake_read = pipe_fds[0];
  server->state_->wake_write = pipe_fds[1];
  // Started last, once the descriptors that accept_loop polls are in place. The raw pointer stays
  // valid because the object lives on the heap and its destructor joins this thread.
  server->state_->acceptor = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

HttpServer::HttpServer(int listen_fd, std::uint16_t port, Handler handler)
    : state_(std::make_unique<State>()), port_(port) {
  state_->listen_fd = listen_fd;
  state_->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

// Must not be called from a handler: that runs on a connection's thread, which this function
// joins.
void HttpServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopping = true;
    for (auto& connection : state_->connections) {
      // Shutting down wakes a thread blocked in recv or in a send, but leaves the descriptor open;
      // closing it is left to serve.
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
  if (state_->wake_write >= 0) {
    // The acceptor polls without a timeout, and a byte in the pipe is what wakes it. The value of
    // the byte is not looked at.
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::write(state_->wake_write, &byte, 1);
  }
  if (state_->acceptor.joinable()) state_->acceptor.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(state_->mutex);
    // With the acceptor gone nothing adds to the list, so the swap takes what is left. The joins
    // happen outside the lock because serve needs the mutex to finish; holding it here would
    // deadlock.
    connections.swap(state_->connections);
  }
  for (auto& connection : connections) connection->thread.join();
  for (int fd : {state_->listen_fd, state_->wake_read, state_->wake_write}) {
    if (fd >= 0) ::close(fd);
  }
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
}

void HttpServer::reap_finished_connections() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->connections.begin(); it != state_->connections.end();) {
      if ((*it)->finished) {
        // The iterator moves on before splice takes its node away, so the walk continues in the
        // original list.
        finished.splice(finished.end(), state_->connections, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

void HttpServer::accept_loop() {
  while (true) {
    pollfd waits[2] = {{state_->listen_fd, POLLIN, 0}, {state_->wake_read, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over clients still waiting to be
    // accepted.
    if (waits[1].revents != 0) return;
    int fd = ::accept4(state_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Takes the mutex itself, so it has to come before the lock below. Ended threads are thus
    // collected when the next client arrives, or by stop.
    reap_finished_connections();
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    state_->connections.push_back(std::move(connection));
    // The mutex is still held, and serve begins by taking it, so the new thread cannot get as far
    // as finishing before its thread member has been assigned.
    raw->thread = std::thread([this, raw] { serve(*raw); });
  }
}

void HttpServer::serve(Connection& connection) {
  // A peer that hangs up mid-reply must end this connection, not the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  int fd;
  {
    std::lock_guard lock(state_->mutex);
    // A copy is enough for the whole loop, since this thread alone closes the descriptor.
    fd = connection.fd;
  }
  // Outlives a single request: bytes received beyond one request are the start of the next, as
  // when a client sends several without waiting.
  std::string buffer;
  char chunk[16 * 1024];
  auto fill = [&]() {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    while (got < 0 && errno == EINTR) got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  };

  bool keep_open = true;
  while (keep_open) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes || !fill()) {
        keep_open = false;
        break;
      }
    }
    if (!keep_open) break;
    // Blank lines between requests are allowed before a request line.
    std::size_t start = 0;
    while (buffer.compare(start, 2, "\r\n") == 0 && start + 2 < head_end) start += 2;

    ParsedHead head;
    bool parsed = parse_head(std::string_view(buffer).substr(start, head_end - start), head);
    // Removes the head and the four bytes of its blank line, so that the buffer now begins with
    // the body.
    buffer.erase(0, head_end + 4);
    HttpResponse response;
    if (!parsed) {
      response = HttpResponse::text(400, "bad request\n", "text/plain");
      // The refused requests close the connection, because their bodies are not read and the start
      // of a next request could not be found.
      keep_open = false;
    } else if (head.chunked) {
      response =
          HttpResponse::text(501, "chunked request bodies are not supported\n", "text/plain");
      keep_open = false;
    } else if (head.content_length > kMaxBodyBytes) {
      response = HttpResponse::text(413, "request body too large\n", "text/plain");
      keep_open = false;
    } else {
      const std::string* expect = head.request.header("expect");
      // Such a client holds its body back until told to go on. If the body is already in the
      // buffer in full, the interim reply is left out.
      if (expect != nullptr && lower(*expect) == "100-continue" &&
          head.content_length > buffer.size()) {
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      while (buffer.size() < head.content_length) {
        if (!fill()) {
          keep_open = false;
          break;
        }
      }
      // The peer left before its body was complete, so the handler is not called and no reply is
      // sent.
      if (!keep_open) break;
      head.request.body = buffer.substr(0, head.content_length);
      buffer.erase(0, head.content_length);
      keep_open = wants_keep_alive(head);
      response = state_->handler(head.request);
    }

    int file_fd = -1;
    std::uint64_t body_size = response.body.size();
    if (response.file) {
      file_fd = ::open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (file_fd >= 0 && ::fstat(file_fd, &info) == 0) {
        body_size = static_cast<std::uint64_t>(info.st_size);
      } else {
        if (file_fd >= 0) ::close(file_fd);
        file_fd = -1;
        // The callback has to run before the next line replaces the response, which would discard
        // it. The 404 that follows carries no callback, so it is told once.
        if (response.on_done) response.on_done(0, false);
        response = HttpResponse::text(404, "not found\n", "text/plain");
        body_size = response.body.size();
      }
    }
    // A reply that came from an open file skips this branch even if it asks for chunks or pieces.
    if (file_fd < 0 && (response.chunked || !response.pieces.empty())) {
      if (!send_in_pieces(fd, response, keep_open)) keep_open = false;
      continue;
    }
    std::uint64_t send_limit = body_size;
    if (response.drop_after_bytes) {
      // The head below still announces the full size. With a body of 1000 bytes and a limit of
      // 300, the client is promised 1000, gets 300 and then sees the connection close. A limit at
      // or above the size sends everything but closes all the same.
      send_limit = std::min(body_size, *response.drop_after_bytes);
      keep_open = false;
    }

    std::string head_text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                            std::string(reason_phrase(response.status)) + "\r\n";
    for (const auto& [name, value] : response.headers) head_text += name + ": " + value + "\r\n";
    head_text += "Content-Length: " + std::to_string(body_size) + "\r\n";
    head_text += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

    std::uint64_t body_sent = 0;
    bool head_sent;
    if (file_fd >= 0) {
      head_sent = send_all(fd, head_text);
      if (head_sent) body_sent = send_file(fd, file_fd, send_limit);
      ::close(file_fd);
    } else {
      std::string_view body = std::string_view(response.body).substr(0, send_limit);
      head_sent = send_all(fd, head_text, body);
      if (head_sent) body_sent = body.size();
    }
    bool complete = head_sent && body_sent == body_size;
    if (response.on_done) response.on_done(body_sent, complete);
    // After a short body the client still counts on the missing bytes and would take the next
    // reply for them, so the connection cannot be reused.
    if (!complete) keep_open = false;
  }

  // Closing and clearing the descriptor happen under one lock. Otherwise stop could shut down a
  // number that the system had already given to something else.
  std::lock_guard lock(state_->mutex);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  connection.fd = -1;
  connection.finished = true;
}

}  // namespace hd::studio

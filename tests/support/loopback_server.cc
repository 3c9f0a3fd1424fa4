/*
 * Runs an HTTP server on loopback inside the test program and scripts its answers. Catch-all
 * callbacks for GET, POST, PUT and DELETE pass requests to one handler, which copies the request,
 * picks a route, records it and turns the scripted reply into a response. The test thread and the
 * server's threads share the routes and the recorded requests under one mutex, which is released
 * before a scripted handler runs. The silent listener and the closed port use plain sockets
 * instead, since they never speak HTTP.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <thread>

namespace hd::testing {
namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A socket bound to 127.0.0.1 on a port the system picks; -1 on failure.
int bound_socket(int* port) {
  // Close-on-exec keeps child programs from inheriting the socket, which would hold the port after
  // this process closes it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string ServerRequest::header(std::string_view name) const {
  // A scan, not a find: the map orders names by exact bytes, so looking up "content-type" would
  // miss "Content-Type". With repeated headers the first match in map order is returned.
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool ServerRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return same_name(entry.first, name); });
}

ServerReply::ServerReply(int status_code, std::string body_text, std::string type)
    : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

ServerReply& ServerReply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

ServerReply& ServerReply::with_delay(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

ServerReply& ServerReply::cut_after(std::size_t bytes) {
  cut_after_bytes = bytes;
  return *this;
}

struct LoopbackServer::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards routes and requests. The port needs no lock, as it is set before the server thread
  // starts.
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<ServerRequest> requests;

  void handle(const httplib::Request& request, httplib::Response& response) {
    ServerRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    seen.target = request.target;
    seen.body = request.body;
    for (const auto& [key, value] : request.headers) seen.headers.emplace(key, value);

    // Copied out of the route so that it runs without the lock: a handler may then call back into
    // the server object, and a slow one does not hold up other requests.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
        std::smatch match;
        if (route->method == request.method &&
            std::regex_match(request.path, match, route->pattern)) {
          // Group 0 is the whole path, so captures start at group 1: "/games/([^/]+)/status" on
          // "/games/abc/status" gives just "abc".
          for (std::size_t i = 1; i < match.size(); ++i) seen.captures.push_back(match[i].str());
          handler = route->handler;
          break;
        }
      }
      // Recorded before the handler runs and even when no route matched, so a test can see
      // requests that got 404 or are still waiting for a delayed reply.
      requests.push_back(seen);
    }
    if (!handler) {
      response.status = 404;
      return;
    }
    ServerReply reply = handler(seen);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.cut_after_bytes) {
      // httplib calls the provider after this function has returned, so the body must be owned by
      // the lambda and not by the local reply.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t cut = std::min(*reply.cut_after_bytes, body->size());
      // The full size is announced, but returning false aborts the transfer. With a 100-byte body
      // and a cut at 10, the client is promised 100 bytes, gets 10 and then loses the connection.
      response.set_content_provider(
          body->size(), reply.content_type,
          [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body->data() + offset, cut - offset);
            return false;
          });
    } else {
      response.set_content(reply.body, reply.content_type);
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // Handlers can run on up to 16 threads at once, so state they share needs its own protection.
  // The server takes ownership of the pool.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle kept-alive connection holds its worker, and so the server's shutdown, this long.
  impl->server.set_keep_alive_timeout(1);
  auto dispatch = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  };
  impl->server.Get(".*", dispatch);
  impl->server.Post(".*", dispatch);
  impl->server.Put(".*", dispatch);
  impl->server.Delete(".*", dispatch);
  // Binding here, before the thread starts, makes the port known when the constructor returns.
  // After a failure no thread is started, which is why the destructor checks joinable.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) {
    ADD_FAILURE() << "the loopback server could not bind to 127.0.0.1";
    return;
  }
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // A stop before the accept loop runs would be missed and the loop would never end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl->server.is_running()) ADD_FAILURE() << "the loopback server did not start";
}

LoopbackServer::~LoopbackServer() {
  // The thread uses the Impl, so it must have ended before impl_ is destroyed; stop makes the
  // listen call return and join waits for that.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// May be called while the server is running. A malformed pattern throws std::regex_error and adds
// no route.
void LoopbackServer::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void LoopbackServer::reply(std::string method, std::string pattern, ServerReply reply) {
  route(std::move(method), std::move(pattern),
        [reply = std::move(reply)](const ServerRequest&) { return reply; });
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Returns a copy, so the caller can examine it while the server goes on recording.
std::vector<ServerRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

SilentListener::SilentListener() {
  socket_ = bound_socket(&port_);
  // The kernel completes connections into the backlog without an accept call, so a client connects
  // and then waits for an answer.
  if (socket_ < 0 || ::listen(socket_, 64) != 0) {
    ADD_FAILURE() << "the silent listener could not listen on 127.0.0.1";
  }
}

SilentListener::~SilentListener() {
  if (socket_ >= 0) ::close(socket_);
}

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Each successful call keeps one more socket open, so repeated calls give different ports.
int closed_port() {
  int port = 0;
  int fd = bound_socket(&port);
  if (fd < 0) {
    ADD_FAILURE() << "no free loopback port";
    return 0;
  }
  // Bound but never listening: connections are refused. The socket stays open until the
  // test program ends, so nothing else takes the port meanwhile.
  return port;
}

}  // namespace hd::testing

/*
 * Tests the HTTP layer below the API client in both its forms: HttpClient, which handles one
 * exchange per call and blocks until it ends, and HttpMulti, which runs many transfers from a
 * single thread. With HttpMulti a transfer is started, then perform is called until nothing is
 * pending, and finished transfers come back under the id that start gave them. Failures in either
 * form carry an HttpClientError, whose class is what the tests mostly compare.
 */
#include "api/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "api/http_multi.h"
#include "errors/user_message.h"
#include "support/loopback_server.h"

namespace hd {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ServerReply;
using testing::ServerRequest;

// The client is shared and const, so one object can serve several threads or be handed to an
// HttpMulti.
std::shared_ptr<const HttpClient> make_client() {
  HttpClientOptions options;
  options.user_agent = "test-agent/1";
  return std::make_shared<const HttpClient>(options);
}

// The 30 s limit keeps a stuck transfer from hanging the test run. Tests that need another limit
// change it on the returned request.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = 30s;
  return request;
}

// Transfer is a mere filler for an error of another kind. The EXPECT has already failed the test
// by then, even where Transfer is the class the caller hopes for.
HttpClientError::Class class_of(const Error& error) {
  const HttpClientError* http = error.find<HttpClientError>();
  EXPECT_NE(http, nullptr) << error.diagnostic();
  return http != nullptr ? http->error_class : HttpClientError::Class::Transfer;
}

TEST(HttpStatusText, GivesTheStandardReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(204), "204 No Content");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  // A code with no standard phrase keeps its number and gets a fixed placeholder.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(HttpClient, ReturnsAnyStatusWithItsWholeBody) {
  LoopbackServer server;
  // At this level a status is plain data: 418 is an error status, yet send succeeds. Turning it
  // into an error is up to the caller, as api_request does.
  server.reply("GET", "/teapot", {418, "short and stout", "text/plain"});
  auto client = make_client();
  HttpRequest request = get(server.url() + "/teapot");
  request.headers.push_back({"Authorization", "Bearer dl"});
  Result<HttpResponse> response = client->send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, "short and stout");
  std::vector<ServerRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "test-agent/1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer dl");
}

TEST(HttpClient, ABodyThatBreaksOffIsATransferFailure) {
  LoopbackServer server;
  // The body stops after 100 of its 1000 bytes. send then gives just an error, while exchange,
  // further down, hands over the partial body, the status and the failure together.
  server.reply("GET", "/chunk", ServerReply(200, std::string(1000, 'x')).cut_after(100));
  auto client = make_client();
  Result<HttpResponse> response = client->send(get(server.url() + "/chunk"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(class_of(response.error()), HttpClientError::Class::Transfer);
  // The error is wrapped in a context first, and user_message must still recognise the dropped
  // connection beneath it.
  EXPECT_EQ(user_message(response.error().context("download chunks/ab/abc.zst")),
            "The connection dropped. Press Install to carry on where it left off.");

  // The exchange keeps what arrived, with the status.
  HttpExchange exchange = client->exchange(get(server.url() + "/chunk"));
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.body, std::string(100, 'x'));
  EXPECT_TRUE(exchange.failure.has_value());
}

TEST(HttpClient, AReplyLargerThanAllowedEndsTheTransfer) {
  LoopbackServer server;
  server.reply("GET", "/big", {200, std::string(64 * 1024, 'x')});
  auto client = make_client();
  HttpRequest request = get(server.url() + "/big");
  // The body has 65536 bytes against a limit of 1024. The transfer fails instead of returning the
  // first 1024, so a caller cannot mistake a shortened body for a whole one.
  request.max_body_bytes = 1024;
  Result<HttpResponse> response = client->send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(class_of(response.error()), HttpClientError::Class::Transfer);
  EXPECT_EQ(response.error().message(), "the reply is larger than 1024 bytes");
}

TEST(HttpClient, FollowsRedirectsOverHttpOnly) {
  LoopbackServer server;
  // This Location is relative and has to be resolved against the address of the request.
  server.reply("GET", "/moved", ServerReply(302, "").with_header("Location", "/here"));
  server.reply("GET", "/here", {200, "arrived"});
  // Following this redirect would return the content of a local file as if the server had sent it.
  server.reply("GET", "/to-file",
               ServerReply(302, "").with_header("Location", "file:///etc/passwd"));
  auto client = make_client();

  Result<HttpResponse> moved = client->send(get(server.url() + "/moved"));
  ASSERT_TRUE(moved.ok()) << moved.error().chain();
  EXPECT_EQ(moved->body, "arrived");

  Result<HttpResponse> to_file = client->send(get(server.url() + "/to-file"));
  EXPECT_FALSE(to_file.ok());
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
  LoopbackServer server;
  // Each reply repeats the id from its path, so a body delivered to the wrong thread is noticed.
  // The delay makes requests from different threads overlap.
  server.route("GET", "/echo/(\\d+)", [](const ServerRequest& request) {
    return ServerReply(200, request.captures[0]).with_delay(5ms);
  });
  auto client = make_client();
  std::vector<std::thread> threads;
  // One string for each thread, created before the threads start. Each thread writes to its own
  // element, so no lock is needed, and the strings are read after the joins.
  std::vector<std::string> wrong(4);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // With i below 10 the ids of different threads do not meet: thread 2 asks for 200 to 209.
        std::string id = std::to_string(t * 100 + i);
        Result<HttpResponse> response = client->send(get(server.url() + "/echo/" + id));
        if (!response.ok() || response->body != id) wrong[t] += id + " ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failures : wrong) EXPECT_EQ(failures, "");
}

TEST(HttpMulti, RunsEightTransfersAtOnceOnOneThread) {
  LoopbackServer server;
  server.route("GET", "/chunks/(\\d+)", [](const ServerRequest& request) {
    return ServerReply(200, "chunk " + request.captures[0]).with_delay(50ms);
  });
  auto client = make_client();
  HttpMulti multi(client);
  std::map<HttpMulti::TransferId, std::string> expected;
  for (int i = 0; i < 8; ++i) {
    // Transfers may finish in any order, so the expected bodies are stored by id and not by order
    // of start.
    expected[multi.start(get(server.url() + "/chunks/" + std::to_string(i)))] =
        "chunk " + std::to_string(i);
  }
  HttpMulti::TransferId dropped = multi.start(get(server.url() + "/chunks/99"));
  // Nine transfers were started, and eight are pending once this one is cancelled. If it were
  // still reported, `got` would hold an extra entry and the comparison at the end would fail.
  multi.cancel(dropped);
  EXPECT_EQ(multi.pending(), 8u);

  std::map<HttpMulti::TransferId, std::string> got;
  // One call to perform may return several finished transfers or none, so the loop goes by pending
  // and not by the number of calls.
  while (multi.pending() > 0) {
    for (HttpMulti::Completed& done : multi.perform(1s)) {
      ASSERT_TRUE(done.result.ok()) << done.result.error().chain();
      EXPECT_EQ(done.result->status, 200);
      got[done.id] = done.result->body;
    }
  }
  EXPECT_EQ(got, expected);
}

TEST(HttpMulti, ReportsFailuresPerTransfer) {
  LoopbackServer server;
  server.reply("GET", "/ok", {200, "fine"});
  server.reply("GET", "/cut", ServerReply(200, std::string(500, 'x')).cut_after(10));
  testing::SilentListener silent;
  auto client = make_client();
  HttpMulti multi(client);

  HttpRequest slow = get(silent.url() + "/never");
  // This limit belongs to the one transfer; the others keep their 30 s and must not be affected
  // when it runs out.
  slow.timeout = 200ms;
  HttpRequest bad_header = get(server.url() + "/ok");
  // A line feed cannot be part of a header value. start still returns an id for this request, and
  // the refusal arrives through perform like the other failures.
  bad_header.headers.push_back({"Authorization", "Bearer a\nb"});

  std::map<HttpMulti::TransferId, std::string> names = {
      {multi.start(get(server.url() + "/ok")), "ok"},
      {multi.start(get(server.url() + "/cut")), "cut"},
      {multi.start(slow), "slow"},
      {multi.start(bad_header), "bad header"},
  };
  // No value stands for success; otherwise the entry holds the class of the failure.
  std::map<std::string, std::optional<HttpClientError::Class>> outcome;
  while (multi.pending() > 0) {
    for (HttpMulti::Completed& done : multi.perform(1s)) {
      outcome[names[done.id]] =
          done.result.ok() ? std::nullopt : std::optional(class_of(done.result.error()));
    }
  }
  EXPECT_EQ(outcome["ok"], std::nullopt);
  EXPECT_EQ(outcome["cut"], HttpClientError::Class::Transfer);
  EXPECT_EQ(outcome["slow"], HttpClientError::Class::TimedOut);
  EXPECT_EQ(outcome["bad header"], HttpClientError::Class::Connect);
}

TEST(HttpMulti, WakeupEndsAWaitFromAnotherThread) {
  testing::SilentListener silent;
  auto client = make_client();
  HttpMulti multi(client);
  HttpRequest request = get(silent.url() + "/never");
  // Zero has to mean no limit here, since the transfer must still be pending after the wait.
  request.timeout = 0ms;
  multi.start(request);
  // The pause gives the main thread time to enter perform, so that the wakeup meets a wait in
  // progress.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    multi.wakeup();
  });
  // Without the wakeup this wait would outlast the test's time limit.
  std::vector<HttpMulti::Completed> done = multi.perform(std::chrono::hours(1));
  waker.join();
  // A wakeup ends the wait and nothing else: no transfer is reported and the one that was started
  // goes on.
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(multi.pending(), 1u);
}

}  // namespace
}  // namespace hd

/*
 * Runs the download code against an HTTP server on the loopback interface and judges it by two
 * things: the result handed back and the requests that server has recorded. A DownloadContext
 * fetches content with a download token; a 403 makes it ask the channel request for a new token,
 * using the sign-in token, and try again. Fetch sessions take paths through start() and hand
 * finished fetches back through poll(), so the session tests must keep polling. Where transfers
 * have to overlap, a gate holds the server's replies until the test opens it. Chunk decoding is
 * tested on bytes in memory first and then through a fetch.
 */
#include "install/content_download.h"
#include "install/parallel_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "files/sha256.h"
#include "support/loopback_server.h"
#include "support/memory_content.h"
#include "support/request_gate.h"

namespace hd {
namespace {

using testing::LoopbackServer;
using testing::ServerReply;
using testing::ServerRequest;

// Holds the same "starfall" and "stable" that context_for passes in; if they differed, renewals
// would not reach the routes registered here.
constexpr char kChannelPath[] = "/v1/launcher/games/starfall/channels/stable";

// The token goes in without JSON escaping, so it must hold no quote or backslash.
std::string channel_json(const std::string& token) {
  return R"({"channel":"stable","build":"b1","manifest":"x","manifestSha256":"x","totalBytes":1,)"
         R"("dlToken":")" +
         token + R"(","dlTokenExpires":0})";
}

// The two tokens differ so that a handler can tell from the Authorization header which one was
// sent. The manifest address ends in /games/sf/manifests/b1.json, so its content base is the
// server's /games/sf, where the object routes of these tests lie.
std::shared_ptr<DownloadContext> context_for(const LoopbackServer& server) {
  auto made = std::make_shared<DownloadContext>(ApiClient(server.url(), std::string("signin")),
                                                "starfall", "stable",
                                                server.url() + "/games/sf/manifests/b1.json", "t0");
  // Keeps the table below quick, since many of its cases go through several failed attempts.
  made->set_retry_wait_for_testing(std::chrono::milliseconds(20));
  return made;
}

// A path counts when it begins with the prefix, so "/games/sf/obj" would also count
// "/games/sf/objects/1".
int count(const LoopbackServer& server, const std::string& path_prefix) {
  int n = 0;
  for (const ServerRequest& r : server.requests()) n += r.path.rfind(path_prefix, 0) == 0 ? 1 : 0;
  return n;
}

class ContentDownload : public ::testing::Test {
 protected:
  LoopbackServer server;
  // A new context starts again from the token "t0". A test that follows a renewed token must keep
  // one context in a variable.
  std::shared_ptr<DownloadContext> context() { return context_for(server); }
  // The hd:: is needed: inside the class, the member hides the free function of the same name.
  int count(const std::string& path_prefix) { return hd::count(server, path_prefix); }
};

TEST(ContentBase, BeforeTheFirstManifestsSegment) {
  EXPECT_EQ(content_base_of("https://c.example/games/a/manifests/b7.json"),
            "https://c.example/games/a");
  // With no manifests segment the address comes back whole, file name included.
  EXPECT_EQ(content_base_of("https://c.example/m.json"), "https://c.example/m.json");
  EXPECT_EQ(content_base_of("https://c/x/manifests/y/manifests/z.json"), "https://c/x");
}

// Renewals do not use up the attempts that ride out failures; a renewal cut off is such a
// failure, and any other failed renewal ends the fetch with its API error kept, so the page
// can name it.
TEST_F(ContentDownload, RetryAndRenewalTable) {
  // Zero is no HTTP status, so it cannot clash with a real one in the lists.
  constexpr int kCut = 0;  // a renewal whose connection drops
  struct Case {
    const char* name;
    // The last status repeats as well: in "403, every renewal cut" a single 403 answers all four
    // requests.
    std::vector<int> statuses;  // of the object, attempt by attempt
    std::vector<int> renewals;  // of the channel request, one by one (the last repeats)
    // Compared as a prefix, after "{}" has been replaced by the object's full address.
    std::string result;         // the bytes, or the error's message
    int object_requests;
    int channel_requests;
    bool api_error = false;
  };
  // In "403 after each of three failures" the three 500s use three of the four attempts and the
  // three 403s are each met by a renewal, so the seventh request can still succeed: 7 object and 3
  // channel requests. In "403, renewal cut, then renewed" the cut costs one attempt, the second
  // 403 is renewed and the third request answers: 3 and 2. Renewals have an end too: "403 four
  // times" stops after the fourth.
  const Case cases[] = {
      {"403 then 200", {403, 200}, {200}, "bytes", 2, 1},
      {"403 four times", {403, 403, 403, 403}, {200}, "could not download obj", 4, 4},
      {"503 four times",
       {503, 503, 503, 503},
       {200},
       "download {} failed: HTTP 503 Service Unavailable",
       4,
       0},
      {"206 is retried", {206, 200}, {200}, "bytes", 2, 0},
      {"403, renewal 401",
       {403},
       {401},
       "Something went wrong on our servers. Please try again.",
       1,
       1,
       true},
      {"403, 500, 200", {403, 500, 200}, {200}, "bytes", 3, 1},
      {"three failures, then 403, then 200", {500, 500, 500, 403, 200}, {200}, "bytes", 5, 1},
      {"403 after each of three failures",
       {500, 403, 500, 403, 500, 403, 200},
       {200},
       "bytes",
       7,
       3},
      {"403, renewal cut, then renewed", {403, 403, 200}, {kCut, 200}, "bytes", 3, 2},
      {"403, every renewal cut", {403}, {kCut}, "can't reach the servers: ", 4, 4, true},
      {"599",
       {599, 599, 599, 599},
       {200},
       "download {} failed: HTTP 599 <unknown status code>",
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for every case starts both request counts at zero.
    LoopbackServer local;
    // The handler shares ownership of the counter, so it stays valid for as long as the route
    // keeps the handler.
    auto attempt = std::make_shared<std::atomic<int>>(0);
    std::vector<int> statuses = c.statuses;
    local.route("GET", "/games/sf/obj", [attempt, statuses](const ServerRequest&) {
      int n = (*attempt)++;
      int status = statuses[std::min<std::size_t>(n, statuses.size() - 1)];
      return ServerReply(status, status == 200 ? "bytes" : "no", "application/octet-stream");
    });
    auto renewals = std::make_shared<std::atomic<int>>(0);
    local.route("GET", kChannelPath, [renewals, c](const ServerRequest&) {
      int n = (*renewals)++;
      int status = c.renewals[std::min<std::size_t>(n, c.renewals.size() - 1)];
      // The reply is a valid one with status 200, so nothing but the cut can make this renewal
      // fail.
      if (status == kCut) return ServerReply(200, channel_json("cut")).cut_after(10);
      return status == 200 ? ServerReply(200, channel_json("t" + std::to_string(n + 1)))
                           : ServerReply(status, "");
    });
    auto source = context_for(local);
    Result<std::string> got = source->fetch("obj");
    // The server's address is known only once it exists, which is why the table holds a
    // placeholder.
    std::string expected = c.result;
    if (expected.find("{}") != std::string::npos)
      expected.replace(expected.find("{}"), 2, local.url() + "/games/sf/obj");
    std::string message = got.ok() ? *got : got.error().message();
    // Only the start is compared, because what follows "can't reach the servers: " is not fixed by
    // the table.
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    if (!got.ok()) {
      // Holds even where 403s end the fetch, as in "403 four times": the expiry stays inside the
      // context and the caller gets an ordinary failure.
      EXPECT_FALSE(got.error().is<DownloadExpired>());
      EXPECT_EQ(got.error().is<ApiError>(), c.api_error);
    }
    EXPECT_EQ(hd::count(local, "/games/sf/obj"), c.object_requests);
    EXPECT_EQ(hd::count(local, kChannelPath), c.channel_requests);
  }
}

TEST_F(ContentDownload, ABodyLongerThanAllowedIsFinalAtTheFirstAttempt) {
  server.route("GET", "/games/sf/big", [](const ServerRequest&) {
    return ServerReply(200, std::string(5000, 'x'), "application/octet-stream");
  });
  Result<std::string> got = context()->fetch("big", 1000);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "the reply is larger than 1000 bytes");
  // Checked before the next fetch, which asks for the same path and would make it two.
  EXPECT_EQ(count("/games/sf/big"), 1);
  // The limit is inclusive: 5000 bytes pass under a limit of 5000.
  Result<std::string> whole = context()->fetch("big", 5000);
  ASSERT_TRUE(whole.ok()) << whole.error().chain();
  EXPECT_EQ(whole->size(), 5000u);
}

// The handler refuses "t0" and otherwise echoes the Authorization header as the body, so the
// fetched text shows which token was sent. Fetching "a" takes a 403, a renewal and a second
// request; "b" goes out with "t1" at once, so the channel is asked only once.
TEST_F(ContentDownload, RenewedTokenIsSentByLaterRequestsAndNoSignInToken) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/games/sf/.*", [calls](const ServerRequest& r) {
    if (r.header("Authorization") == "Bearer t0") return ServerReply(403, "");
    return ServerReply(200, r.header("Authorization"), "text/plain");
  });
  server.route("GET", kChannelPath, [](const ServerRequest& r) {
    EXPECT_EQ(r.header("Authorization"), "Bearer signin");
    return ServerReply(200, channel_json("t1"));
  });
  auto source = context();
  EXPECT_EQ(*source->fetch("a"), "Bearer t1");
  EXPECT_EQ(*source->fetch("b"), "Bearer t1");
  EXPECT_EQ(source->download_token(), "t1");
  EXPECT_EQ(count(kChannelPath), 1);
}

// Waits, polling `session`, until `count` requests are held at `gate` while none has
// been answered: one after the other, the second would never come before the first ends.
// The deadline only ends a wait that would otherwise hang; the gate lets go after longer.
void expect_held_at_once(FetchSession& session, testing::RequestGate& gate, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gate.arrivals() < count && std::chrono::steady_clock::now() < deadline) {
    // An ASSERT leaves only this helper, not the test that called it. The empty result shows that
    // no fetch has finished while the others are still arriving.
    ASSERT_TRUE(session.poll(std::chrono::milliseconds(20)).empty());
  }
  // Reached after a timeout too, where too few arrivals fail here. More than `count` fails as
  // well.
  EXPECT_EQ(gate.arrivals(), count);
}

TEST_F(ContentDownload, EightTransfersRunAtOnceOnOneThread) {
  testing::RequestGate gate;
  server.route("GET", "/games/sf/slow/.*", [&gate](const ServerRequest& r) {
    gate.pass();
    return ServerReply(200, r.path, "text/plain");
  });
  auto source = context();
  std::unique_ptr<FetchSession> session = source->open_session(nullptr);
  for (int i = 0; i < 8; ++i) session->start("slow/" + std::to_string(i));
  expect_held_at_once(*session, gate, 8);
  gate.open();
  std::size_t done = 0;
  // Counts results and not polls, since a poll may return none or several.
  while (done < 8) {
    for (auto& completed : session->poll(std::chrono::milliseconds(100))) {
      ASSERT_TRUE(completed.bytes.ok()) << completed.bytes.error().chain();
      ++done;
    }
  }
}

TEST_F(ContentDownload, AnAttemptHeldByAPauseCostsNothingWhenItsConnectionIsLost) {
  // Three failures leave the fetch one attempt; the fourth request is held by a pause while
  // the server gives up on it. Only the fifth answers.
  testing::RequestGate gate;
  // Declared after the gate, so the server, whose handler holds the gate by reference, is
  // destroyed first.
  LoopbackServer local;
  auto requests = std::make_shared<std::atomic<int>>(0);
  local.route("GET", "/games/sf/obj", [requests, &gate](const ServerRequest&) {
    // Counts from 1: requests 1 to 3 get a 503, the fourth waits at the gate and is then cut, and
    // the fifth answers without passing the gate.
    int n = ++*requests;
    if (n <= 3) return ServerReply(503, "busy");
    if (n > 4) return ServerReply(200, "bytes", "application/octet-stream");
    gate.pass();
    return ServerReply(200, std::string(4096, 'x'), "application/octet-stream").cut_after(10);
  });
  auto source = context_for(local);
  std::unique_ptr<FetchSession> session = source->open_session(nullptr);
  session->start("obj");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until the fourth request is at the gate. The results must stay empty, as three failures
  // do not yet end the fetch.
  while (gate.arrivals() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(session->poll(std::chrono::milliseconds(20)).empty());
  }
  ASSERT_EQ(gate.arrivals(), 1u);
  // The pause has to come before the gate opens. The other way round, the reply could be cut
  // before the pause began, and that fourth failure would use up the last attempt.
  session->set_paused(true);
  gate.open();
  session->set_paused(false);
  std::vector<FetchSession::Completed> done;
  while (done.empty() && std::chrono::steady_clock::now() < deadline) {
    done = session->poll(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(done[0].bytes.ok()) << done[0].bytes.error().chain();
  EXPECT_EQ(*done[0].bytes, "bytes");
  // Three busy replies, the cut one and the one that answered.
  EXPECT_EQ(requests->load(), 5);
}

TEST_F(ContentDownload, ChunkDecodingChecksLengthDigestAndKeyForm) {
  std::string plain = "chunk content";
  std::string key = sha256_hex(plain);
  // Two complete zstd frames back to back, of 6 and 7 bytes of content. The decoder has to go on
  // past the end of the first one to reach all 13.
  std::string two_frames = testing::zstd_compress("chunk ") + testing::zstd_compress("content");
  struct Case {
    const char* name;
    std::string key;
    std::uint64_t size;
    std::string body;
    bool ok;
  };
  std::string upper = key;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  std::string one_frame = testing::zstd_compress(plain);
  // In the failing rows one thing is wrong and the rest fits: "one byte too long" declares 12
  // bytes for a body that decodes to 13, and "upper-case key" is the right digest in the wrong
  // letter case.
  const Case cases[] = {
      {"one frame", key, plain.size(), one_frame, true},
      {"two frames", key, plain.size(), two_frames, true},
      {"one byte too long", key, plain.size() - 1, one_frame, false},
      {"cut inside a frame", key, plain.size(), one_frame.substr(0, one_frame.size() - 2), false},
      {"wrong digest", sha256_hex("other"), plain.size(), one_frame, false},
      {"upper-case key", upper, plain.size(), one_frame, false},
      {"not zstd", key, plain.size(), "plain text", false},
  };
  // A buffer to decode into may be new, too small, or larger and full of old bytes.
  for (const std::string& buffer : {std::string(), std::string(3, 'x'), std::string(4096, 'x')}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", buffer of " + std::to_string(buffer.size()));
      Result<std::string> decoded = decode_chunk(c.body, c.key, c.size, buffer);
      ASSERT_EQ(decoded.ok(), c.ok);
      if (c.ok) {
        // With the buffer of 4096 this also shows that the old bytes after the 13 decoded ones are
        // gone.
        EXPECT_EQ(*decoded, plain);
      } else {
        // The failures share one message and one type, so a caller cannot tell a wrong length from
        // a wrong digest.
        EXPECT_EQ(decoded.error().message(), "a downloaded part did not check out");
        EXPECT_TRUE(decoded.error().is<Corrupt>());
      }
    }
  }
  server.reply("GET", "/games/sf/chunks/.*", ServerReply(200, one_frame, "application/zstd"));
  auto source = context();
  EXPECT_EQ(*fetch_chunk(*source, key, plain.size()), plain);
  // The first two digits of the key name a folder: a key starting "ab12" is asked for as
  // chunks/ab/ab12 and so on, with .zst at the end.
  EXPECT_EQ(server.requests().back().path,
            "/games/sf/chunks/" + key.substr(0, 2) + "/" + key + ".zst");
  // A key that is no digest text never becomes a request.
  std::size_t before = server.requests().size();
  EXPECT_TRUE(fetch_chunk(*source, "../../etc/passwd", 4).error().is<Corrupt>());
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace hd

namespace hd {
namespace {

TEST_F(ContentDownload, ParallelSessionAnswersEveryFetchOnceAcrossItsThreads) {
  testing::RequestGate gate;
  server.route("GET", "/games/sf/objects/.*", [&gate](const ServerRequest& r) {
    gate.pass();
    if (r.path.find("missing") != std::string::npos) return ServerReply(404, "");
    return ServerReply(200, r.path, "text/plain");
  });
  auto source = context();
  auto buffers = std::make_shared<BufferPool>(1 << 20);
  std::unique_ptr<FetchSession> session = open_parallel_session(*source, 3, buffers);
  std::map<FetchSession::FetchId, std::string> asked;
  for (int i = 0; i < 9; ++i) {
    // The fifth path becomes "objects/missing4" and gets a 404, so one failure travels among eight
    // successes.
    std::string path = "objects/" + std::string(i == 4 ? "missing" : "") + std::to_string(i);
    // Remembers what each id asked for. Entries are erased as answers come in, so a second answer
    // to the same id finds nothing.
    asked[session->start(path, 1 << 20, 64)] = path;
  }
  EXPECT_EQ(session->pending(), 9u);
  // All nine in flight at once, over the three threads.
  expect_held_at_once(*session, gate, 9);
  gate.open();
  while (session->pending() > 0) {
    for (auto& completed : session->poll(std::chrono::milliseconds(100))) {
      auto found = asked.find(completed.id);
      // Has to be an ASSERT: the code below reads and erases through this iterator, which the end
      // iterator does not allow.
      ASSERT_NE(found, asked.end()) << "answered twice or never asked: " << completed.id;
      if (found->second.find("missing") != std::string::npos) {
        EXPECT_FALSE(completed.bytes.ok());
      } else {
        ASSERT_TRUE(completed.bytes.ok()) << completed.bytes.error().chain();
        EXPECT_EQ(*completed.bytes, "/games/sf/" + found->second);
      }
      asked.erase(found);
    }
  }
  // pending() reaching zero is not enough; an entry left here is a fetch that was dropped without
  // an answer.
  EXPECT_TRUE(asked.empty());

  // A wakeup ends a wait, one that has begun (most likely, after the pause) or one to come:
  // a poll it did not end would wait for the hour.
  std::thread waker([&session] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session->wakeup();
  });
  EXPECT_TRUE(session->poll(std::chrono::hours(1)).empty());
  // Joined before the session is reset below, because the thread uses the session through a
  // reference.
  waker.join();
  // A session dropped with fetches in flight stops at once.
  session->start("objects/late", 1 << 20, 0);
  session.reset();
}

}  // namespace
}  // namespace hd

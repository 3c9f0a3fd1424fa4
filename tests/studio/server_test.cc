// The studio's API, content store and HTTP handling, reached through it as HTTP proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "envelope/envelope.h"
#include "files/sha256.h"
#include "studio/studio_fixture.h"
#include "studio/test_keys.h"

namespace hd::studio {
namespace {

// Sends `bytes` on a fresh connection, reads until the server closes it or `replies`
// complete header blocks have arrived with their bodies.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  // A plain socket is used so that the tests control the exact request bytes, including malformed
  // ones that an HTTP client would not send.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence the conversions.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The whole text is expected to go out in a single send; a short count fails the test since
  // there is no loop to send the rest.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  // Signed, because recv returns 0 when the server closes and -1 on an error, and both must end
  // the loop. The sending side is already shut down, so the server sees the end of the requests
  // and can close after its last reply.
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return reply;
}

// Counts overlapping matches too, since the search moves on by one character: "aa" is found twice
// in "aaa". The header lines searched for here cannot overlap themselves.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// Unwraps a catalogue reply with the given public key. The ordered JSON type keeps members in the
// order they were signed in, which the key order check relies on. Failures are recorded without
// ending the test, and an empty value is returned in place of the payload.
nlohmann::ordered_json open_catalogue(const HttpReply& reply, const std::string& key) {
  // With exceptions turned off, a body that is not JSON becomes a discarded value, so the failure
  // shows up in the envelope check together with the body.
  auto value = nlohmann::json::parse(reply.body, nullptr, false);
  auto envelope = envelope_from_value(value);
  EXPECT_TRUE(envelope.ok()) << reply.body;
  if (!envelope.ok()) return {};
  auto payload = open_envelope(*envelope, "qmw-catalogue", key);
  EXPECT_TRUE(payload.ok()) << payload.error().chain();
  return payload.ok() ? nlohmann::ordered_json::parse(*payload) : nlohmann::ordered_json();
}

// Starts the studio for every test here, after the base setup has opened it and added the game.
class ServerTest : public StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    Start();
  }
};

TEST_F(ServerTest, SignsTheCatalogueForEachEnvironment) {
  const EnvironmentInfo& production = product().environments.production;
  const EnvironmentInfo& staging = product().environments.staging;

  nlohmann::ordered_json payload =
      open_catalogue(Api("/launcher/catalogue"), production.cataloguePublicKey);
  EXPECT_EQ(payload["v"], 1);
  EXPECT_EQ(payload["env"], "production");
  EXPECT_TRUE(payload["at"].is_number_integer());
  ASSERT_EQ(payload["games"].size(), 1u);
  const nlohmann::ordered_json& game = payload["games"][0];
  // The names are collected in payload order and compared as a list, so a moved, missing or extra
  // member fails as well as a renamed one.
  std::vector<std::string> keys;
  for (const auto& item : game.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "state", "sort", "name", "studio", "tagline",
                                            "site", "siteStaging", "links", "channels", "build",
                                            "folders", "contract", "releasePublicKey", "theme",
                                            "art", "text", "legacy", "you"}));
  EXPECT_EQ(game["contract"],
            nlohmann::ordered_json({{"formatPrefix", "hollow"}, {"envPrefix", "HOLLOW"}}));
  EXPECT_EQ(game["releasePublicKey"], public_key_text(test_keys().release).value());
  // This value comes from the game added in the fixture and must pass through with its {dataDir}
  // placeholder unfilled.
  EXPECT_EQ(game["build"]["passDataDirArg"], "--data-dir={dataDir}");
  EXPECT_EQ(game["you"]["install"], true);

  // The same studio answers for both environments; the address asked for decides which key signs
  // the reply and which name it carries.
  HttpReply staging_reply =
      Get(ApiUrl("/launcher/catalogue", Environment::Staging), studio_->sign_in_token());
  EXPECT_EQ(open_catalogue(staging_reply, staging.cataloguePublicKey)["env"], "staging");
  // Opening the staging reply with the production key must fail on the signature in particular, so
  // the exact message is compared and not just the failure.
  auto staging_envelope = envelope_from_value(nlohmann::json::parse(staging_reply.body)).value();
  EXPECT_EQ(open_envelope(staging_envelope, "qmw-catalogue", production.cataloguePublicKey)
                .error()
                .message(),
            "signature does not match");

  // Nobody signed in: every game shows, none installable; a token the studio does not
  // know is refused.
  nlohmann::ordered_json anonymous =
      open_catalogue(Api("/launcher/catalogue", ""), production.cataloguePublicKey);
  EXPECT_EQ(anonymous["games"][0]["you"]["install"], false);
  EXPECT_TRUE(anonymous["account"].is_null());
  HttpReply refused = Api("/launcher/catalogue", "not-a-token");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["error"]["code"], "unauthorized");

  // Fixes the catalogue's time stamp, which otherwise is checked just for being an integer.
  studio_->set_catalogue_at(1000);
  EXPECT_EQ(open_catalogue(Api("/launcher/catalogue"), production.cataloguePublicKey)["at"], 1000);
}

TEST_F(ServerTest, ServesAnInstallsRequestsThroughTheProxy) {
  std::string big = random_bytes(3, 3 * 1024 * 1024);
  Publish("b1", {{"big.bin", big}, {"a.txt", "a"}});
  // Build b2 appends four bytes to the big file and is published with b1 as a patch base. That
  // gives big.bin a patch while a.txt stays unchanged.
  PublishedBuild second =
      Publish("b2", {{"big.bin", big + "tail"}, {"a.txt", "a"}}, "live", {"b1"});
  // Clears the counters so that the exact counts at the end cover nothing but the requests made
  // below.
  studio_->reset_traffic();

  nlohmann::json channel = Channel();
  EXPECT_EQ(channel["channel"], "live");
  EXPECT_EQ(channel["build"], "b2");
  EXPECT_EQ(channel["manifest"], studio_->manifest_address(kGame, "b2"));
  EXPECT_EQ(channel["manifestSha256"], second.sha256);
  // The 3145728 random bytes, 4 for "tail" and 1 for a.txt make 3145733.
  EXPECT_EQ(channel["totalBytes"], big.size() + 4 + 1);
  EXPECT_TRUE(channel["notes"].is_null());
  EXPECT_TRUE(channel["dlTokenExpires"].is_number_integer());
  // Content is fetched with this download token from the channel reply, not with the sign-in token
  // used for the API.
  const std::string token = channel["dlToken"];

  HttpReply manifest_reply = Get(channel["manifest"], token);
  ASSERT_EQ(manifest_reply.status, 200);
  // The hash from the channel reply ties the manifest to that reply before its signature is looked
  // at.
  EXPECT_EQ(sha256_hex(manifest_reply.body), channel["manifestSha256"]);
  auto envelope = read_envelope_json(manifest_reply.body);
  ASSERT_TRUE(envelope.ok());
  auto payload = open_envelope(*envelope, "hollow-signed-manifest",
                               public_key_text(test_keys().release).value());
  ASSERT_TRUE(payload.ok());
  Manifest manifest = read_json_text<Manifest>(*payload).value();

  // Counted while fetching, because the number of chunks depends on where the chunker cuts; the
  // traffic totals are compared with it afterwards.
  std::uint64_t chunks = 0;
  for (const ManifestFile& file : manifest.files) {
    for (const ChunkRef& chunk : file.chunks) {
      HttpReply reply = Get(ChunkUrl(chunk.key), token);
      ASSERT_EQ(reply.status, 200) << chunk.key;
      EXPECT_EQ(reply.headers["content-type"], "application/zstd");
      std::optional<std::string> plain = zstd_decode(reply.body);
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(sha256_hex(*plain), chunk.key);
      ++chunks;
    }
  }
  // Files are sorted by path, so index 0 is a.txt and index 1 is big.bin. Using at() makes a
  // missing patch throw instead of reading past the end.
  const Patch& patch = manifest.files[1].patches.at(0);
  HttpReply patch_reply = Get(studio_->content_base(kGame) + "/" + patch.key, token);
  ASSERT_EQ(patch_reply.status, 200);
  EXPECT_EQ(sha256_hex(patch_reply.body), patch.sha256);

  Traffic traffic = studio_->traffic();
  // API requests are counted under method and path, without the host.
  EXPECT_EQ(traffic.api_requests("GET /v1/launcher/games/hollow/channels/live"), 1u);
  EXPECT_EQ(traffic.manifests.requests, 1u);
  EXPECT_EQ(traffic.manifests.bytes, manifest_reply.body.size());
  // Requests and served replies are separate counters; both equal to the number of fetches means
  // that none was turned away.
  EXPECT_EQ(traffic.chunks.requests, chunks);
  EXPECT_EQ(traffic.chunks.served, chunks);
  EXPECT_EQ(traffic.patches.served, 1u);
  EXPECT_EQ(traffic.patches.bytes, patch.size);
  // No object was asked for twice. This holds because no chunk occurs twice in the manifest, the
  // big file being random and a.txt different from it.
  EXPECT_EQ(traffic.most_requests_per_object(), 1u);
  EXPECT_EQ(traffic.objects.count("manifests/b2.json"), 1u);
}

TEST_F(ServerTest, RefusesContentWithoutALiveDownloadToken) {
  PublishedBuild published = Publish("b1", {{"a.txt", "a"}});
  std::string url = ChunkUrl(published.manifest.files[0].chunks[0].key);
  // Three refusals follow: no token, an invented one, and a sign-in token, which is good for the
  // API but not for content. The expired counter must include all three.
  EXPECT_EQ(Get(url).status, 403);
  EXPECT_EQ(Get(url, "dl-made-up").status, 403);
  EXPECT_EQ(Get(url, studio_->sign_in_token()).status, 403);
  EXPECT_EQ(studio_->traffic().expired, 3u);
  // Asking for the channel is what yields a download token, and the same address that was refused
  // three times now answers 200.
  std::string token = Channel()["dlToken"];
  EXPECT_EQ(Get(url, token).status, 200);
  EXPECT_EQ(Get(studio_->content_base(kGame) + "/chunks/00/" + std::string(64, '0') + ".zst", token)
                .status,
            404);
  // The token is good here, so the answer has to be 404 for the path and not 403.
  EXPECT_EQ(Get(studio_->content_base(kGame) + "/manifests/../studio.json", token).status, 404);
}

TEST_F(ServerTest, AnswersChannelAndGameErrorsWithTheirCodes) {
  Publish("b1", {{"a.txt", "a"}});
  struct Case {
    std::string path;
    std::string bearer;
    int status;
    std::string code;
  };
  const std::string token = studio_->sign_in_token();
  // The fixture's game offers live and beta but not nightly, and just live has a build. So nightly
  // gives no_channel, beta gives no_build, and an unknown game or path gives not_found.
  const Case cases[] = {
      {"/launcher/games/hollow/channels/live", "", 401, "unauthorized"},
      {"/launcher/games/hollow/channels/nightly", token, 404, "no_channel"},
      {"/launcher/games/hollow/channels/beta", token, 404, "no_build"},
      {"/launcher/games/ghost/channels/live", token, 404, "not_found"},
      {"/launcher/nothing", token, 404, "not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpReply reply = Api(c.path, c.bearer);
    EXPECT_EQ(reply.status, c.status);
    nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_TRUE(body["error"]["message"].is_string());
  }
}

TEST_F(ServerTest, AnswersStatusNewsAndSignOut) {
  HttpReply status = Api("/launcher/games/hollow/status");
  ASSERT_EQ(status.status, 200);
  nlohmann::json body = nlohmann::json::parse(status.body);
  EXPECT_EQ(body["account"]["email"], "player@studio.test");
  // The game has a beta channel as well, but the fixture grants this account just live.
  EXPECT_EQ(body["channels"], nlohmann::json::array({"live"}));

  nlohmann::json posts = nlohmann::json::array();
  // Seven posts against a limit of five show that the studio applies the limit from the query.
  for (int i = 0; i < 7; ++i) {
    posts.push_back({{"id", std::to_string(i)}, {"slug", "s"}, {"title", "t"}, {"publish_at", i}});
  }
  studio_->set_news(posts);
  HttpReply news = Api("/content/posts?kind=news&limit=5", "");
  ASSERT_EQ(news.status, 200);
  EXPECT_EQ(nlohmann::json::parse(news.body)["posts"].size(), 5u);
  // The query string is part of the counter's name, so requests with other limits are counted
  // apart.
  EXPECT_EQ(studio_->traffic().api_requests("GET /v1/content/posts?kind=news&limit=5"), 1u);

  // The request is built by hand because the fixture's helpers send GET requests without a body.
  testing::HttpCall sign_out;
  sign_out.method = "POST";
  sign_out.url = ApiUrl("/auth/signout");
  sign_out.proxy = studio_->proxy_address();
  sign_out.headers = {"Authorization: Bearer " + studio_->sign_in_token(),
                      "Content-Type: application/json"};
  sign_out.body = "{}";
  EXPECT_EQ(testing::http_call(sign_out).status, 200);
  // The helper still sends the same studio token, which signing out must have made invalid.
  EXPECT_EQ(Api("/launcher/games/hollow/status").status, 401);
}

TEST_F(ServerTest, TakesOriginFormRequestsOnOneKeptAliveConnection) {
  // Origin form puts just the path in the request line, so the host has to come from the Host
  // header.
  std::string request =
      "GET /v1/content/posts?kind=news&limit=1 HTTP/1.1\r\nHost: api.studio.test\r\n\r\n";
  // Both requests go out in one write, so the server must keep the bytes that follow the first
  // request and answer them on the same connection.
  std::string replies = raw_exchange(studio_->port(), request + request);
  EXPECT_EQ(count_of(replies, "HTTP/1.1 200 OK\r\n"), 2u) << replies;
  EXPECT_EQ(count_of(replies, "Connection: keep-alive"), 2u);

  // In absolute form the host comes from the request line: capitals and the default port 80 must
  // still match, and the unrelated Host header must not win.
  std::string absolute =
      "GET http://API.studio.test:80/v1/content/posts HTTP/1.1\r\nHost: x\r\n\r\n";
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the reply begins with this text.
  EXPECT_EQ(raw_exchange(studio_->port(), absolute).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  // Each request breaks one thing: a host the studio does not stand for gives 502, a request line
  // without a version gives 400, and a body in a transfer coding it does not read gives 501.
  const Case cases[] = {
      {"unknown host", "GET http://elsewhere.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked body",
       "POST http://api.studio.test/v1/launcher/token HTTP/1.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_exchange(studio_->port(), c.request).rfind(c.status_line, 0), 0u);
  }
}

}  // namespace
}  // namespace hd::studio

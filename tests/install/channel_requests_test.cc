// The manifest request's reading of the content store's status, apart from the studio.
#include "install/channel_requests.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace hd {
namespace {

using testing::LoopbackServer;
using testing::ServerReply;

// A 403 means that the download token has expired, and the status alone settles it. If the body
// were read first, a broken connection would hide the expiry behind a transfer error.
TEST(FetchBuildManifest, The403DecidesWhateverItsBodyDoes) {
  struct Case {
    const char* name;
    ServerReply reply;
  };
  const Case cases[] = {
      {"whole body", ServerReply(403, R"({"error":"expired"})")},
      {"body that breaks off",
       ServerReply(403, std::string(4096, 'x'), "text/plain").cut_after(10)},
      {"empty body", ServerReply(403, "", "text/plain")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and client, so a broken connection cannot affect the next
    // case.
    LoopbackServer server;
    server.reply("GET", "/manifests/b1.json", c.reply);
    ApiClient client(server.url(), std::nullopt);
    Result<Manifest> manifest = fetch_build_manifest(
        client, Game{}, server.url() + "/manifests/b1.json", "dl", std::nullopt);
    ASSERT_FALSE(manifest.ok());
    EXPECT_TRUE(manifest.error().is<DownloadExpired>()) << manifest.error().chain();
  }
}

TEST(FetchBuildManifest, A200WhoseBodyBreaksOffIsTheTransferFailure) {
  LoopbackServer server;
  // The body breaks off after 10 of its 4096 bytes. With a 200 the body is needed, so here the
  // transfer error must come through and must not pass for an expired token.
  server.reply("GET", "/manifests/b1.json",
               ServerReply(200, std::string(4096, '{'), "application/json").cut_after(10));
  ApiClient client(server.url(), std::nullopt);
  Result<Manifest> manifest =
      fetch_build_manifest(client, Game{}, server.url() + "/manifests/b1.json", "dl", std::nullopt);
  ASSERT_FALSE(manifest.ok());
  EXPECT_NE(manifest.error().find<HttpClientError>(), nullptr) << manifest.error().chain();
  EXPECT_FALSE(manifest.error().is<DownloadExpired>());
}

}  // namespace
}  // namespace hd

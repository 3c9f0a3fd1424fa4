// The fault switches: scripted API answers, download tokens that expire, dropped
// connections, corrupted chunks, scripted content statuses and delays.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>

#include "files/sha256.h"
#include "studio/studio_fixture.h"

namespace hd::studio {
namespace {

using namespace std::chrono_literals;

// Publishes one build with a big and a tiny file, starts the studio, and collects the chunk keys.
// Tests use keys_[0] and keys_[1] as two chunks of the big file.
class FaultsTest : public StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    published_ = Publish("b1", {{"big.bin", random_bytes(4, 2 * 1024 * 1024)}, {"a.txt", "a"}});
    Start();
    // The big file's chunks first: each is a few hundred KiB.
    for (const ManifestFile& file :
         {published_.manifest.files.at(1), published_.manifest.files.at(0)}) {
      for (const ChunkRef& chunk : file.chunks) keys_.push_back(chunk.key);
    }
  }

  PublishedBuild published_;
  std::vector<std::string> keys_;
};

TEST_F(FaultsTest, ScriptsApiAnswers) {
  struct Case {
    const char* name;
    ApiFault fault;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"sign-in no longer valid", ApiFault::error(401, "unauthorized", "Sign in again."), 401,
       R"({"error":{"code":"unauthorized","message":"Sign in again."}})"},
      {"server error", ApiFault::error(500, "server", "Down for maintenance."), 500,
       R"({"error":{"code":"server","message":"Down for maintenance."}})"},
      {"any status and code", ApiFault::error(418, "unverified", "Verify your e-mail."), 418,
       R"({"error":{"code":"unverified","message":"Verify your e-mail."}})"},
      {"a body as it stands", ApiFault::reply(404, "<html>gone</html>"), 404, "<html>gone</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit lets the fault answer one request, so the next one shows the normal answer is
    // back.
    studio_->add_fault(ApiFault(c.fault).on("/launcher/catalogue").limit(1));
    HttpReply scripted = Api("/launcher/catalogue");
    EXPECT_EQ(scripted.status, c.status);
    EXPECT_EQ(scripted.body, c.body);
    EXPECT_EQ(Api("/launcher/catalogue").status, 200);
  }

  // A fault for one path leaves the others alone, and lasts until cleared.
  studio_->add_fault(ApiFault::error(503, "server", "Busy.").on("/launcher/games/"));
  EXPECT_EQ(Api("/launcher/catalogue").status, 200);
  // The path given to the fault works as a prefix: both addresses below /launcher/games/ get the
  // 503, while the catalogue does not.
  EXPECT_EQ(Api("/launcher/games/hollow/channels/live").status, 503);
  EXPECT_EQ(Api("/launcher/games/hollow/status").status, 503);
  studio_->clear_faults();
  EXPECT_EQ(Api("/launcher/games/hollow/channels/live").status, 200);

  // The faults are already cleared, so this 401 comes from the revoked token itself.
  studio_->revoke_sign_in_tokens();
  EXPECT_EQ(Api("/launcher/catalogue").status, 401);
}

TEST_F(FaultsTest, ExpiresDownloadTokensUntilTheChannelIsFetchedAgain) {
  std::string old_token = Channel()["dlToken"];
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), old_token).status, 200);
  studio_->expire_download_tokens();
  // An expired token gives 403, which differs from the 401 of a lost sign-in. Only fetching the
  // channel again gives a token that works.
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), old_token).status, 403);
  std::string new_token = Channel()["dlToken"];
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), new_token).status, 200);
  // Handing out a new token doesn't bring the old one back.
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), old_token).status, 403);

  // After a number of objects, manifests included.
  studio_->expire_download_tokens(2);
  // The manifest uses the first of the two objects and the chunk the second, so the third request
  // is refused.
  EXPECT_EQ(Get(studio_->manifest_address(kGame, "b1"), new_token).status, 200);
  EXPECT_EQ(Get(ChunkUrl(keys_[1]), new_token).status, 200);
  EXPECT_EQ(Get(ChunkUrl(keys_[1]), new_token).status, 403);

  // Every token handed out from now on lasts for one object.
  studio_->set_download_token_lifetime(1);
  // Two rounds show that the lifetime counts for each new token separately, not once for all.
  for (int round = 0; round < 2; ++round) {
    std::string token = Channel()["dlToken"];
    EXPECT_EQ(Get(ChunkUrl(keys_[0]), token).status, 200);
    EXPECT_EQ(Get(ChunkUrl(keys_[0]), token).status, 403);
  }
  // The five refusals are two of the old token, one after the count of two ran out, and one in
  // each round.
  EXPECT_EQ(studio_->traffic().expired, 5u);
}

TEST_F(FaultsTest, DropsTheConnectionPartWayThroughAnObject) {
  std::string token = Channel()["dlToken"];
  studio_->add_fault(ContentFault::drop_after(1000).of(ObjectKind::Chunk).limit(1));
  HttpReply dropped = Get(ChunkUrl(keys_[0]), token);
  // curl reports a partial file when the connection ends before the announced length has arrived.
  EXPECT_EQ(dropped.curl_code, CURLE_PARTIAL_FILE) << dropped.error;
  EXPECT_EQ(dropped.body.size(), 1000u);
  HttpReply whole = Get(ChunkUrl(keys_[0]), token);
  EXPECT_EQ(whole.curl_code, CURLE_OK);
  EXPECT_TRUE(zstd_decode(whole.body).has_value());

  Traffic traffic = studio_->traffic();
  // The dropped request counts as a request but not as served, while its 1000 bytes do count as
  // traffic.
  EXPECT_EQ(traffic.chunks.requests, 2u);
  EXPECT_EQ(traffic.chunks.served, 1u);
  EXPECT_EQ(traffic.chunks.bytes, 1000u + whole.body.size());
}

TEST_F(FaultsTest, CorruptsOneChunk) {
  std::string token = Channel()["dlToken"];
  studio_->add_fault(ContentFault::corrupt(keys_[0]));
  // Without a limit the corruption lasts, so asking again doesn't help.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> bad = zstd_decode(Get(ChunkUrl(keys_[0]), token).body);
    ASSERT_TRUE(bad.has_value()) << "still a valid zstd frame";
    // A chunk's key is the SHA-256 of its decompressed content. The altered chunk still
    // decompresses, so only comparing the hash reveals it.
    EXPECT_NE(sha256_hex(*bad), keys_[0]);
  }
  std::optional<std::string> good = zstd_decode(Get(ChunkUrl(keys_[1]), token).body);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(sha256_hex(*good), keys_[1]);

  std::string manifest_url = studio_->manifest_address(kGame, "b1");
  // Objects can also be picked by path. With a limit of one, the second download of the manifest
  // matches the published hash again.
  studio_->add_fault(ContentFault::corrupt("manifests/b1.json").limit(1));
  EXPECT_NE(sha256_hex(Get(manifest_url, token).body), published_.sha256);
  EXPECT_EQ(sha256_hex(Get(manifest_url, token).body), published_.sha256);
}

TEST_F(FaultsTest, AnswersContentWithAScriptedStatus) {
  std::string token = Channel()["dlToken"];
  // No kind of object is named, so the chunk and the manifest each use up one of the two answers.
  studio_->add_fault(ContentFault::answer(503).limit(2));
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), token).status, 503);
  EXPECT_EQ(Get(studio_->manifest_address(kGame, "b1"), token).status, 503);
  EXPECT_EQ(Get(ChunkUrl(keys_[0]), token).status, 200);
}

TEST_F(FaultsTest, DelaysObjectsSoConcurrentTransfersOverlap) {
  std::string token = Channel()["dlToken"];
  // The delay must be long enough for all eight transfers to be under way together, or the peak
  // would stay below 8.
  studio_->add_fault(ContentFault::delayed(1500ms).of(ObjectKind::Chunk));
  std::vector<std::thread> transfers;
  // Sized before the threads start, so each writes to its own element without a lock and the
  // vector never moves.
  std::vector<long> statuses(8);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run. The
    // remainder reuses keys when there are fewer than eight chunks.
    transfers.emplace_back(
        [&, i] { statuses[i] = Get(ChunkUrl(keys_[i % keys_.size()]), token).status; });
  }
  for (auto& transfer : transfers) transfer.join();
  EXPECT_EQ(statuses, std::vector<long>(8, 200));
  EXPECT_EQ(studio_->traffic().peak_concurrent_objects, 8u);
}

TEST_F(FaultsTest, StopsPromptlyWhileAnswersAreDelayed) {
  // Longer than any test may take: a stop that waited for the delay would hang the test.
  studio_->add_fault(ApiFault::delayed(std::chrono::hours(1)));
  // The request runs on its own thread because it won't be answered before the studio stops.
  std::thread waiting([&] { Api("/launcher/catalogue"); });
  // The studio counts the request before it delays the answer.
  for (int i = 0; i < 3000 && studio_->traffic().api_requests("GET /v1/launcher/catalogue") == 0;
       ++i) {
    // Up to 3000 rounds of 10 ms give the request about 30 seconds to arrive.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(studio_->traffic().api_requests("GET /v1/launcher/catalogue"), 1u);
  // Stopping comes before the join: it has to release the waiting request, or the join would last
  // the full hour.
  studio_->stop();
  waiting.join();
}

}  // namespace
}  // namespace hd::studio

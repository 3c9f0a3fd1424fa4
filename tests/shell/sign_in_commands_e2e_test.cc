// sign_in, cancel_sign_in and sign_out through the dispatcher, against the local studio's
// sign-in page (which approves at once) and a stand-in browser that follows the address
// and the redirect back to the launcher's loopback listener.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "api/token_store.h"
#include "app/catalogue_refresh.h"
#include "shell/shell_fixture.h"
#include "support/proxy_client.h"

namespace hd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBrowserRefusal =
    "Couldn't open your web browser. Set a default browser in Windows settings and try again.";
constexpr const char* kCancelled = "Sign-in was cancelled.";

enum class Browser {
  Follows,  // goes through the sign-in page and back to the launcher
  Idle,     // opens, and the player never signs in
  Fails,    // cannot be opened
};

class SignInCommands : public testing::ShellFixture {
 protected:
  ~SignInCommands() override {
    // No sign-in may outlive the studio: stop any that still waits, then let the browsers
    // finish their requests.
    for (auto& pending : pending_) {
      while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        Call("cancel_sign_in");
      }
    }
    for (std::thread& browser : browsers_) browser.join();
  }

  void StartShell() {
    ShellFixture::StartShell();
    // Long enough for any machine, short enough that a broken test ends.
    context_->sign_in_wait = std::chrono::seconds(30);
  }

  // The browser the opener plays; `detours` are callback targets requested before the
  // real redirect ("/callback?state=x").
  void UseBrowser(Browser browser, std::vector<std::string> detours = {}) {
    url_opener_->on_open = [this, browser, detours](const std::string& address) -> Status {
      if (browser == Browser::Fails) return Error("no browser");
      if (browser == Browser::Follows) {
        std::lock_guard lock(browser_mutex_);
        browsers_.emplace_back([this, address, detours] { Follow(address, detours); });
      }
      return ok_status();
    };
  }

  void Follow(const std::string& address, const std::vector<std::string>& detours) {
    testing::HttpReply page = testing::proxy_get(studio_->proxy_address(), address);
    std::string redirect = page.headers["location"];
    std::string origin = redirect.substr(0, redirect.find("/callback"));
    std::vector<long> detour_statuses;
    for (const std::string& target : detours) {
      testing::HttpCall call;
      call.url = origin + target;
      detour_statuses.push_back(testing::http_call(call).status);
    }
    testing::HttpCall back;
    back.url = redirect;
    testing::HttpReply result = testing::http_call(back);
    std::lock_guard lock(browser_mutex_);
    detour_statuses_ = std::move(detour_statuses);
    pages_.push_back(result.body);
  }

  std::shared_future<shell::Answer> SignInAsync() {
    pending_.push_back(CallAsync("sign_in").share());
    return pending_.back();
  }

  void JoinBrowsers() {
    for (std::thread& browser : browsers_) browser.join();
    browsers_.clear();
  }

  bool SlotHolds() {
    auto slot = State().sign_in();
    return *slot != nullptr;
  }

  // Waits until a sign-in has put its handle into the slot.
  std::shared_ptr<CancelSignal> WaitForSlot() {
    for (int i = 0; i < 3000; ++i) {
      {
        auto slot = State().sign_in();
        if (*slot) return *slot;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no sign-in waits";
    return nullptr;
  }

  std::optional<std::string> StoredToken() { return credentials_.secret(OwnService(), kTokenUser); }

  bool HoldsToken() {
    auto core = State().core();
    return core->app.api.token().has_value();
  }

  std::mutex browser_mutex_;
  std::vector<std::thread> browsers_;
  std::vector<std::string> pages_;
  std::vector<long> detour_statuses_;
  std::vector<std::shared_future<shell::Answer>> pending_;
};

TEST_F(SignInCommands, SignsInThroughTheBrowserAndBringsTheWindowBack) {
  StartShell();
  UseBrowser(Browser::Follows);
  shell::Answer answer = Call("sign_in");
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["signedIn"], true);
  EXPECT_FALSE(answer.value["games"].empty());
  EXPECT_THAT(host_->window_calls(), ElementsAre("unminimize", "focus"));
  EXPECT_FALSE(SlotHolds());

  std::optional<std::string> token = StoredToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(HoldsToken());
  ASSERT_EQ(url_opener_->opened().size(), 1u);
  const std::string address = url_opener_->opened()[0];
  EXPECT_EQ(address.rfind(product().environments.production.site + "/launcher/signin?", 0), 0u)
      << address;
  // The token and the verifier stay inside the launcher.
  EXPECT_THAT(answer.value.dump(), Not(HasSubstr(*token)));
  for (const auto& event : host_->events()) {
    EXPECT_THAT(event.payload.dump(), Not(HasSubstr(*token)));
  }
  EXPECT_THAT(address, Not(HasSubstr("verifier")));
  JoinBrowsers();
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_THAT(pages_[0], HasSubstr("You're signed in"));
  EXPECT_THAT(pages_[0], Not(HasSubstr(*token)));
}

TEST_F(SignInCommands, RefusesWithTheSentenceOfEachOutcome) {
  struct Case {
    const char* name;
    Browser browser;
    studio::SignInAnswer page;
    std::chrono::milliseconds wait;
    const char* sentence;
  };
  const Case cases[] = {
      {"the browser cannot be opened", Browser::Fails, studio::SignInAnswer::Approve,
       std::chrono::seconds(30), kBrowserRefusal},
      {"the player declines", Browser::Follows, studio::SignInAnswer::Decline,
       std::chrono::seconds(30), kCancelled},
      {"another state comes back", Browser::Follows, studio::SignInAnswer::WrongState,
       std::chrono::seconds(30), "Sign-in didn't match this launcher. Please try again."},
      {"nobody comes back", Browser::Idle, studio::SignInAnswer::Approve,
       std::chrono::milliseconds(300), "Sign-in timed out. Please try again."},
  };
  StartShell();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->set_sign_in_answer(c.page);
    context_->sign_in_wait = c.wait;
    UseBrowser(c.browser);
    shell::Answer answer = Call("sign_in");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
    EXPECT_FALSE(SlotHolds());
    EXPECT_FALSE(StoredToken().has_value());
    EXPECT_FALSE(HoldsToken());
    EXPECT_TRUE(host_->window_calls().empty());
  }
}

TEST_F(SignInCommands, RedirectsWithoutCodeOrStateDoNotEndTheWait) {
  StartShell();
  UseBrowser(Browser::Follows,
             {"/favicon.ico", "/callback", "/callback?state=abc", "/callback?code=abc"});
  shell::Answer answer = Call("sign_in");
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["signedIn"], true);
  JoinBrowsers();
  // Another path gets a 404; a callback it cannot use is closed without an answer.
  EXPECT_THAT(detour_statuses_, ElementsAre(404, 0, 0, 0));
}

TEST_F(SignInCommands, CancelWithNothingPendingAnswersNull) {
  StartShell();
  shell::Answer answer = Call("cancel_sign_in");
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(SlotHolds());
}

TEST_F(SignInCommands, CancelEndsAWaitingSignIn) {
  StartShell();
  UseBrowser(Browser::Idle);
  auto answer = SignInAsync();
  WaitForSlot();
  EXPECT_TRUE(Call("cancel_sign_in").value.is_null());
  shell::Answer refused = answer.get();
  EXPECT_EQ(refused.refusal, kCancelled);
  EXPECT_FALSE(SlotHolds());
  EXPECT_FALSE(StoredToken().has_value());
}

// The sign-in stores its handle, then waits for `core` to copy the API client: a cancel
// given then is remembered and ends the wait as soon as it starts.
TEST_F(SignInCommands, CancelBeforeTheWaitStartsEndsItAtOnce) {
  StartShell();
  std::promise<void> opened;
  std::promise<void> core_taken;
  url_opener_->on_open = [&](const std::string&) {
    opened.set_value();
    core_taken.get_future().wait();
    return ok_status();
  };
  auto answer = SignInAsync();
  opened.get_future().wait();
  {
    auto core = State().core();
    core_taken.set_value();
    WaitForSlot();
    EXPECT_TRUE(Call("cancel_sign_in").ok);
    EXPECT_EQ(pending_.back().wait_for(std::chrono::milliseconds(100)),
              std::future_status::timeout);
  }
  EXPECT_EQ(answer.get().refusal, kCancelled);
  EXPECT_FALSE(SlotHolds());
}

// While the browser is being opened no handle is stored yet: the cancel finds nothing and
// the sign-in goes on.
TEST_F(SignInCommands, CancelBeforeTheBrowserOpenedDoesNotStopIt) {
  StartShell();
  UseBrowser(Browser::Follows);
  auto follow = url_opener_->on_open;
  url_opener_->on_open = [&](const std::string& address) {
    EXPECT_TRUE(Call("cancel_sign_in").ok);
    return follow(address);
  };
  shell::Answer answer = Call("sign_in");
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["signedIn"], true);
}

// A second sign-in takes the slot: the first is told to stop, and its end leaves the
// second's handle in place, so the second can still be cancelled.
TEST_F(SignInCommands, ASecondSignInReplacesTheFirst) {
  StartShell();
  UseBrowser(Browser::Idle);
  auto first = SignInAsync();
  std::shared_ptr<CancelSignal> first_handle = WaitForSlot();

  auto second = SignInAsync();
  for (int i = 0; i < 3000 && WaitForSlot() == first_handle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(first.get().refusal, kCancelled);
  std::shared_ptr<CancelSignal> second_handle = WaitForSlot();
  EXPECT_NE(second_handle, first_handle);
  EXPECT_FALSE(second_handle->is_signalled());

  EXPECT_TRUE(Call("cancel_sign_in").ok);
  EXPECT_EQ(second.get().refusal, kCancelled);
  EXPECT_FALSE(SlotHolds());
}

class SignOutCommand : public testing::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    SignIn();
    StartShell();
    auto core = State().core();
    ASSERT_TRUE(refresh_catalogue(core->app).ok());
  }

  void ExpectSignedOut(const shell::Answer& answer) {
    ASSERT_TRUE(answer.ok) << answer.refusal;
    EXPECT_EQ(answer.value["signedIn"], false);
    EXPECT_EQ(answer.value["offline"], false);
    ASSERT_EQ(answer.value["games"].size(), 1u);
    EXPECT_EQ(answer.value["games"][0]["game"]["id"], testing::kGame);
    EXPECT_FALSE(credentials_.secret(OwnService(), kTokenUser).has_value());
    auto core = State().core();
    EXPECT_FALSE(core->app.api.token().has_value());
  }
};

TEST_F(SignOutCommand, SignsOutWhateverTheServerAnswers) {
  struct Case {
    const char* name;
    std::optional<studio::ApiFault> fault;
  };
  const Case cases[] = {
      {"the server agrees", std::nullopt},
      {"401", studio::ApiFault::error(401, "unauthorized", "Sign in again.").on("/auth/signout")},
      {"500", studio::ApiFault::error(500, "server", "Broken.").on("/auth/signout")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->clear_faults();
    if (c.fault) studio_->add_fault(*c.fault);
    SignIn();
    {
      auto core = State().core();
      core->app.api.replace_token(studio_->sign_in_token());
    }
    ExpectSignedOut(Call("sign_out"));
  }
}

TEST_F(SignOutCommand, SignsOutWithTheServerDownAndKeepsTheGames) {
  studio_->stop();
  ExpectSignedOut(Call("sign_out"));
}

}  // namespace
}  // namespace hd

// The shell as the page sees it: a local studio serving one game, the App built at start,
// the shared state, recording fakes of the window and openers, and calls through the
// dispatcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "app/studio_app_fixture.h"
#include "dispatcher.h"
#include "launcher_update.h"
#include "support/fake_host.h"

namespace hd::testing {

class ShellFixture : public StudioAppFixture {
 protected:
  // Builds the App the way start-up does; call after the home is laid out (SignIn, saved
  // catalogue, settings).
  void StartShell() {
    context_ = std::make_shared<shell::ShellContext>();
    context_->state = std::make_shared<shell::AppState>(App::create());
    context_->host = host_;
    context_->url_opener = url_opener_;
    context_->folder_opener = folder_opener_;
    context_->state->launcher_check.now = [clock = clock_] {
      return shell::AppState::LauncherCheck::Clock::time_point(
          std::chrono::nanoseconds(clock->load()));
    };
    dispatcher_ = std::make_unique<shell::Dispatcher>(context_);
  }

  // The launcher-update checks' clock, which only this moves: the next check asks the feed
  // anew rather than getting the last one's answer.
  void LetTheLastLauncherCheckLapse() { PassTime(shell::kLauncherCheckStandsFor); }
  void PassTime(std::chrono::nanoseconds span) { *clock_ += span.count(); }

  // Calls the command and returns its answer; the future is ready once it answered.
  std::future<shell::Answer> CallAsync(std::string_view name,
                                       nlohmann::json args = nlohmann::json::object()) {
    auto answered = std::make_shared<std::promise<shell::Answer>>();
    auto answer = answered->get_future();
    bool taken = dispatcher_->invoke(
        name, args, [answered](shell::Answer a) { answered->set_value(std::move(a)); });
    EXPECT_TRUE(taken) << name;
    if (!taken) answered->set_value(shell::Answer::refuse("not taken"));
    return answer;
  }

  shell::Answer Call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = CallAsync(name, std::move(args));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return shell::Answer::refuse("no answer");
    }
    return answer.get();
  }

  shell::AppState& State() { return *context_->state; }

  std::shared_ptr<std::atomic<std::int64_t>> clock_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<FakeUrlOpener> url_opener_ = std::make_shared<FakeUrlOpener>();
  std::shared_ptr<FakeFolderOpener> folder_opener_ = std::make_shared<FakeFolderOpener>();
  std::shared_ptr<shell::ShellContext> context_;
  std::unique_ptr<shell::Dispatcher> dispatcher_;
};

}  // namespace hd::testing

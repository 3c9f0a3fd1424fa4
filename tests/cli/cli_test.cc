/*
 * Tests the parts of the console tool that need neither a server nor a child process: reading
 * options, writing error reports, and formatting and pacing progress lines. Each test passes plain
 * values in and compares the result. The clock test supplies its own times and collects the lines
 * in a vector, so it never has to wait.
 */
#include "bin/cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace hd::cli {
namespace {

using namespace std::chrono_literals;

// The byte counts and the speed keep their defaults, which the progress line shows as 0.0.
InstallProgress Report(const char* phase) {
  InstallProgress progress;
  progress.phase = phase;
  progress.build = "b1";
  return progress;
}

TEST(TakeOptions, TakesEachOptionOnceInItsOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Options expected;
  };
  // Starts from default options, so a case names only the fields that should differ and still
  // checks that the others stayed unset.
  auto with = [](auto change) {
    Options options;
    change(options);
    return options;
  };
  // Options are taken in a fixed order, not in the order typed, and the first word left over is
  // the command. In "--game --dir D" the folder is taken first, which leaves --game without a
  // value. In "--dir --staging games" the folder takes "--staging" as its value before the flag is
  // looked for.
  const Case cases[] = {
      {"nothing", {}, Options{}},
      {"extra words ignored", {"install", "--game", "g1", "more", "words"}, with([](Options& o) {
         o.command = "install";
         o.game = "g1";
       })},
      {"a name without value", {"--game"}, Options{}},
      {"dir taken before game", {"--game", "--dir", "D"}, with([](Options& o) { o.dir = "D"; })},
      {"value that looks like an option", {"--dir", "--staging", "games"}, with([](Options& o) {
         o.dir = "--staging";
         o.command = "games";
       })},
      {"second flag is the command", {"--staging", "--staging", "status"}, with([](Options& o) {
         o.staging = true;
         o.command = "--staging";
       })},
      {"later duplicate stays", {"--channel", "a", "check", "--channel", "b"}, with([](Options& o) {
         o.channel = "a";
         o.command = "check";
       })},
      {"all of them",
       {"--no-browser", "signin", "--token-file", "t", "--build", "b", "--staging"},
       with([](Options& o) {
         o.no_browser = true;
         o.staging = true;
         o.token_file = "t";
         o.build = "b";
         o.command = "signin";
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options got = take_options(c.arguments);
    EXPECT_EQ(got.token_file, c.expected.token_file);
    EXPECT_EQ(got.dir, c.expected.dir);
    EXPECT_EQ(got.channel, c.expected.channel);
    EXPECT_EQ(got.build, c.expected.build);
    EXPECT_EQ(got.game, c.expected.game);
    EXPECT_EQ(got.no_browser, c.expected.no_browser);
    EXPECT_EQ(got.staging, c.expected.staging);
    EXPECT_EQ(got.command, c.expected.command);
  }
}

TEST(ErrorReport, ListsCausesOutermostFirst) {
  EXPECT_EQ(error_report(Error("plain")), "Error: plain\n");
  EXPECT_EQ(error_report(Error("inner").context("outer")),
            "Error: outer\n\nCaused by:\n    inner\n");
  // Two or more causes are numbered from 0, and a further line of a cause is indented by seven
  // spaces to stand under its text. A single cause has no number and uses four.
  EXPECT_EQ(error_report(Error("deep\nsecond line").context("middle").context("outer")),
            "Error: outer\n\nCaused by:\n    0: middle\n    1: deep\n       second line\n");
  EXPECT_EQ(error_report(Error("two\nlines").context("outer")),
            "Error: outer\n\nCaused by:\n    two\n    lines\n");
}

TEST(ProgressLine, FormatsDecimalMegabytes) {
  InstallProgress progress;
  progress.phase = "downloading";
  // A megabyte is 1,000,000 bytes here: 123,400,000 gives 123.4, where 1,048,576 would give 117.7.
  progress.done_bytes = 123'400'000;
  progress.total_bytes = 4'567'800'000;
  progress.downloaded_bytes = 100'000'000;
  progress.bytes_per_second = 12'300'000;
  EXPECT_EQ(progress_line(progress),
            "downloading     123.4 /   4567.8 MB  downloaded    100.0 MB    12.3 MB/s");
  progress = Report("finishing");
  EXPECT_EQ(progress_line(progress),
            "finishing         0.0 /      0.0 MB  downloaded      0.0 MB     0.0 MB/s");
}

TEST(ProgressClock, PrintsAfterMoreThanASecondAndAlwaysTheFinish) {
  auto start = ProgressClock::Clock::now();
  ProgressClock clock(start);
  std::vector<std::string> lines;
  auto write = [&](const std::string& line) { lines.push_back(line); };
  InstallProgress working = Report("downloading");
  InstallProgress finishing = Report("finishing");

  clock.report(working, start + 500ms, write);
  // Exactly 1000 ms isn't enough. The wait also applies to the first line, counted from the time
  // given to the constructor.
  clock.report(working, start + 1000ms, write);
  EXPECT_TRUE(lines.empty());
  clock.report(working, start + 1001ms, write);
  EXPECT_EQ(lines.size(), 1u);
  clock.report(working, start + 2001ms, write);  // 1000 ms after the last line
  EXPECT_EQ(lines.size(), 1u);
  clock.report(working, start - 5s, write);  // a time before the last line counts as 0 ms
  EXPECT_EQ(lines.size(), 1u);
  // Only 1 ms after the last line, but the finishing phase is printed without regard to the wait.
  clock.report(finishing, start + 1002ms, write);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 13), "finishing    ");
}

}  // namespace
}  // namespace hd::cli

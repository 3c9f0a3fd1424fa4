/*
 * Runs the clean-up of update leftovers on real files in a temporary folder and compares the names
 * that survive, then checks how the name of an update's file leads back to its program. The
 * clean-up goes by file name: the name has to belong to the given program, and a new download
 * stays while another process with the id in its name still runs.
 */
#include "update/updater.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace hd::testing {
namespace {

// Sorted because a directory iterator gives entries in no set order, and the result is compared
// with a sorted list.
std::vector<std::string> NamesIn(const Path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateLeftoversTest, StartRemovesWhatEarlierUpdatesLeftAndNothingElse) {
  TempDir dir;
  Path program = dir / "hearthdock";
  write_text(program, "the program");
  std::string own_pid = std::to_string(current_process_id());
  // Near misses: the first lacks the leading dot, the second has "updates" where "update-" is
  // needed, and the third belongs to another program whose name merely begins the same way.
  // Matching on ".hearthdock" alone would delete too much.
  const char* const kept[] = {"hearthdock.update-1", ".hearthdock.updates",
                              ".hearthdock-cli.update-new-1-0-0-0", "notes.txt"};
  const std::string removed[] = {
      // A download of a launcher that ended during it, even one with this process's id: a
      // restart by exec keeps the id.
      ".hearthdock.update-new-" + own_pid + "-0-0-0",
      ".hearthdock.update-" + own_pid + "-3-12-0",
      // The program the running one replaced.
      ".hearthdock.update-previous-1-0-0-0",
  };
  for (const char* name : kept) write_text(dir / name, name);
  for (const std::string& name : removed) write_text(dir / name, name);

  remove_update_leftovers(program);
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("hearthdock");
  std::sort(expected.begin(), expected.end());
  // Comparing the whole listing catches a file wrongly deleted as well as one wrongly left.
  EXPECT_EQ(NamesIn(dir.path()), expected);
  EXPECT_EQ(read_text(program), "the program");

  // What a launcher that still runs made stays: it may still wait for it.
  ProcessSpec sleeper;
  // Stands in for another launcher: a live process whose id is not this test's own, sleeping far
  // longer than the test needs.
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"600"};
  auto running = process_runner().start(sleeper);
  ASSERT_TRUE(running.ok()) << running.error().chain();
  std::string waiting = ".hearthdock.update-new-" + std::to_string((*running)->pid()) + "-0-0-0";
  write_text(dir / waiting, "new");
  remove_update_leftovers(program);
  EXPECT_TRUE(std::filesystem::exists(dir / waiting));
  ::kill((*running)->pid(), SIGKILL);
  (void)(*running)->wait();
  // The wait above has reaped the child. Until then a killed process keeps its id as a zombie, and
  // the file could still count as in use.
  remove_update_leftovers(program);
  EXPECT_FALSE(std::filesystem::exists(dir / waiting)) << "its launcher has ended";

  // A program path that is not known leaves every file alone.
  write_text(dir / removed[0], "again");
  remove_update_leftovers(Path());
  // A bare file name has no folder part, so it counts as unknown just like the empty path.
  remove_update_leftovers(Path("hearthdock"));
  EXPECT_TRUE(std::filesystem::exists(dir / removed[0]));
}

TEST(UpdateLeftoversTest, AnUpdatesOwnFileStandsForTheProgramBesideIt) {
  // The leading dot and everything from ".update-new-" on are dropped, and the folder is kept.
  EXPECT_EQ(program_of_update_file("/opt/hd/.hearthdock.update-new-12-0-5-0"),
            Path("/opt/hd/hearthdock"));
  EXPECT_EQ(program_of_update_file("/opt/hd/.my launcher.update-new-1-2-3-4"),
            Path("/opt/hd/my launcher"));
  // These come back unchanged: the program itself, a replaced program, a name with nothing between
  // the dot and the marker, and one without the leading dot.
  for (const char* own : {"/opt/hd/hearthdock", "/opt/hd/.hearthdock.update-previous-1-0-0-0",
                          "/opt/hd/.update-new-1", "/opt/hd/hearthdock.update-new-1"}) {
    EXPECT_EQ(program_of_update_file(own), Path(own));
  }
}

}  // namespace
}  // namespace hd::testing

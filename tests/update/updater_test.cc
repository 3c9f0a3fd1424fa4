#include "update/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace hd::testing {
namespace {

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
  EXPECT_EQ(NamesIn(dir.path()), expected);
  EXPECT_EQ(read_text(program), "the program");

  // A program path that is not known leaves every file alone.
  write_text(dir / removed[0], "again");
  remove_update_leftovers(Path());
  remove_update_leftovers(Path("hearthdock"));
  EXPECT_TRUE(std::filesystem::exists(dir / removed[0]));
}

}  // namespace
}  // namespace hd::testing

// Runs the built chunk-list program and pins its output, errors and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fastcdc_vectors.h"
#include "support/temp_dir.h"

extern char** environ;

namespace hd {
namespace {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ChunkListTest : public ::testing::Test {
 protected:
  std::filesystem::path WriteFile(const std::string& name, const test::Bytes& bytes) {
    return test::write_bytes(folder_, name, bytes);
  }

  ProgramRun RunChunkList(const std::vector<std::string>& args) {
    const std::string program = std::string(HEARTHDOCK_BINARY_DIR) + "/tools/chunk-list";
    const std::filesystem::path out_path = folder_ / "stdout";
    const std::filesystem::path err_path = folder_ / "stderr";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0) return run;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    run.exit_code = WEXITSTATUS(status);
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
  }

  testing::TempDir temp_;
  std::filesystem::path folder_ = temp_.path();
};

TEST_F(ChunkListTest, PrintsOffsetLengthAndDigestOfEveryChunk) {
  for (const char* name : {"13MiB-odd", "repeat-after-prefix", "one-byte", "empty"}) {
    SCOPED_TRACE(name);
    const nlohmann::json& vector = test::fastcdc_case(name);
    const std::filesystem::path file = WriteFile(name, test::generate_segments(vector["segments"]));
    std::string expected;
    for (const auto& chunk : vector["chunks"]) {
      expected += std::to_string(chunk["offset"].get<std::uint64_t>()) + " " +
                  std::to_string(chunk["length"].get<std::uint64_t>()) + " " +
                  chunk["sha256"].get<std::string>() + "\n";
    }
    const ProgramRun run = RunChunkList({file.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ChunkListTest, UnreadableFilesFailWithTheReason) {
  const std::string missing = (folder_ / "missing").string();
  const ProgramRun absent = RunChunkList({missing});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(absent.err, "chunk-list: cannot open " + missing + ": No such file or directory\n");

  std::filesystem::create_directory(folder_ / "folder");
  const std::string folder = (folder_ / "folder").string();
  const ProgramRun directory = RunChunkList({folder});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.out, "");
  EXPECT_EQ(directory.err.rfind("chunk-list: " + folder + ": chunker error: ", 0), 0u)
      << directory.err;
  EXPECT_NE(directory.err.find("Is a directory"), std::string::npos) << directory.err;
}

TEST_F(ChunkListTest, WrongArgumentsPrintTheUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a", "b"}, {""}}) {
    const ProgramRun run = RunChunkList(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: chunk-list FILE\n");
  }
}

}  // namespace
}  // namespace hd

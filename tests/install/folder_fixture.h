// Small trees of files for the install tests: write one from a table, read one back.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace hd::testing {

// Relative '/'-separated path to content. A content starting with "-> " stands for a
// symbolic link to the rest of the text.
using Tree = std::map<std::string, std::string>;

inline void write_tree(const std::filesystem::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    if (content.rfind("-> ", 0) == 0) {
      std::filesystem::create_symlink(content.substr(3), path);
    } else {
      write_text(path, content);
    }
  }
}

// Every file and link below `root` (links are not followed), skipping the top-level
// entry named `skip` when given.
inline Tree read_tree(const std::filesystem::path& root, const std::string& skip = "") {
  Tree tree;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root))) return tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (!skip.empty() && it.depth() == 0 && relative == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      tree[relative] = read_text(it->path());
    }
  }
  return tree;
}

}  // namespace hd::testing

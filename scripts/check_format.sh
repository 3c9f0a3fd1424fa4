#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the tree's .clang-format; clang-format names
# each file and line that would change.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cc' '*.h' '*.cpp' '*.hpp')
if ((${#files[@]} == 0)); then exit 0; fi
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "format: ${#files[@]} files match .clang-format"
else
  echo "format: run clang-format -i on the files above"
  exit 1
fi

#!/usr/bin/env bash
# Builds the windowed program as released (Release, the shipped product description, no
# test hooks) and fails when the program still carries test-hook code: the no-network page
# filter, WebDriver automation, the policy-violation recorder or a test variable.
#   scripts/check_release_hooks.sh [--dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-release-hooks"
if [[ "${1:-}" == "--dir" ]]; then build_dir="$2"; fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DHEARTHDOCK_PRODUCT_JSON="$root/product.json" -DHEARTHDOCK_WINDOW_TEST_HOOKS=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target hearthdock >/dev/null
program="$build_dir/shell/src/window/hearthdock"

# Texts only the hooks hold.
hooks=(hearthdock-test-filters url-filter no-network __hearthdock_test_violations
       securitypolicyviolation automation-started create-web-view
       HEARTHDOCK_BLOCK_WEB_REQUESTS HEARTHDOCK_TEST_)
texts=$(strings -a "$program")
found=0
for text in "${hooks[@]}"; do
  if grep -qF -- "$text" <<<"$texts"; then
    echo "release hooks: $program carries \"$text\""
    found=1
  fi
done
if ((found)); then exit 1; fi
echo "release hooks: $program carries no test hook"

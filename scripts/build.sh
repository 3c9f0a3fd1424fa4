#!/usr/bin/env bash
# Configures and builds hearthdock into a build folder.
#   scripts/build.sh [--werror] [--sanitize] [--tsan] [--release] [--no-window-e2e]
#                    [--target TARGET]... [--dir DIR]
# --target builds only TARGET (and what it needs), once for each given; all without.
# --no-window-e2e leaves out the real-window tests and the windowed program they run. The
# debug information is HEARTHDOCK_DEBUG_FLAGS (-g unless set; CI sets -g1, the file and
# line of every frame, a third less to compile and link).
# The build embeds the test product description (loopback hosts, test keys), which the
# tests and the demo need; --shipped embeds product.json instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_dir="$root/build"
build_type=Debug
werror=OFF
sanitize=OFF
tsan=OFF
window=ON
engine_only=OFF
window_e2e=ON
targets=()
debug_flags=${HEARTHDOCK_DEBUG_FLAGS:--g}
product="$root/tests/data/test-product.json"
# The window's test hooks (WebDriver automation, the no-network page filter) go into the
# test and demo builds only, never into a release or shipped build.
test_hooks=ON
while (($#)); do
  case "$1" in
    --werror) werror=ON ;;
    --sanitize) sanitize=ON; build_dir="$root/build-sanitize" ;;
    # ThreadSanitizer, for the engine (core/ and its tests) only: the window's GTK and
    # WebKit are not built for it and would report their own threads.
    --tsan) tsan=ON; window=OFF; engine_only=ON; build_dir="$root/build-tsan" ;;
    --release) build_type=Release; build_dir="$root/build-release"; test_hooks=OFF ;;
    --shipped) product="$root/product.json"; build_dir="$root/build-shipped"; test_hooks=OFF ;;
    --no-window-e2e) window_e2e=OFF ;;
    --target) targets+=(--target "$2"); shift ;;
    --dir) build_dir="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bash "$root/scripts/setup.sh"
# ccache (setup.sh installs it) keeps what each pass compiled: a build with the same flags
# and sources, the next CI run's or another folder's, takes it from there.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" \
  -DHEARTHDOCK_WERROR="$werror" -DHEARTHDOCK_SANITIZE="$sanitize" -DHEARTHDOCK_TSAN="$tsan" \
  -DHEARTHDOCK_WINDOW="$window" -DHEARTHDOCK_ENGINE_TESTS_ONLY="$engine_only" \
  -DHEARTHDOCK_WINDOW_E2E_TESTS="$window_e2e" \
  -DCMAKE_C_FLAGS_DEBUG="$debug_flags" -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" \
  -DHEARTHDOCK_PRODUCT_JSON="$product" -DHEARTHDOCK_WINDOW_TEST_HOOKS="$test_hooks" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
echo "built into $build_dir"

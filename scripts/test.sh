#!/usr/bin/env bash
# Builds hearthdock and runs every test: the C++ tests through CTest (labels unit, e2e;
# window for the real-window tests, matrix and matrix-slice for the slow matrices) and,
# when present, the front end's tests.
#   scripts/test.sh [--werror] [--sanitize] [--tsan] [--cpp-only] [--beside-sanitizers]
# --beside-sanitizers (CI's plain pass) runs, of the C++ tests, only those the sanitizer
# passes leave out: the real-window tests, the matrices in full and the bounds on resident
# memory (label memory), which a sanitizer hides; it builds only their programs. Every
# other test runs under ASan + UBSan, the engine's under TSan too.
# Lists each skipped test with its reason ("skipped: NAME: REASON") and ends with one line
# "N passed, N failed, N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_args=()
ctest_args=()
cpp_only=0
build_dir="$root/build"
for arg in "$@"; do
  case "$arg" in
    --cpp-only) cpp_only=1 ;;
    --beside-sanitizers)
      build_args+=(--target install_test --target window_e2e_test)
      ctest_args+=(-L '^(window|matrix|matrix-slice|memory)$')
      ;;
    # The real-window tests (label window) drive GTK and WebKit, which are not built for
    # the sanitizers; they run in the plain pass, each in an Xvfb of its own, and this
    # build leaves them out. The slow matrices (label matrix), several times slower under
    # a sanitizer (5-15 times under ThreadSanitizer), run in full in the plain pass and
    # here only their slice (label matrix-slice; tests/CMakeLists.txt).
    --sanitize)
      build_args+=("$arg" --no-window-e2e); build_dir="$root/build-sanitize"
      ctest_args+=(-LE '^(window|matrix)$')
      ;;
    # ThreadSanitizer over the engine's tests (its build has no others), the matrices'
    # slice among them.
    --tsan)
      build_args+=("$arg"); build_dir="$root/build-tsan"; ctest_args+=(-LE '^matrix$')
      ;;
    *) build_args+=("$arg") ;;
  esac
done

bash "$root/scripts/build.sh" "${build_args[@]}" --dir "$build_dir" ||
  { echo "0 passed, 1 failed, 0 skipped"; exit 1; }

passed=0
failed=0
skipped=0
# The matrices' labels come from gtest filters that name their suites: a suite renamed
# out of them would leave its label empty, and the sanitizers' slice with it.
for label in matrix matrix-slice; do
  listed=$(ctest --test-dir "$build_dir" -N -L "^$label\$")
  if ! grep -qE '^ *Test +#' <<<"$listed"; then
    echo "no test carries the label $label: tests/CMakeLists.txt names suites that are gone"
    failed=$((failed + 1))
  fi
done
log=$(mktemp)
junit=$(mktemp)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A race fails its test; the suppressions name third-party code only.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
# Half of a test's time goes to waiting (on loopback servers, child programs, the window),
# so a small machine runs two tests a core; a large one has cores to spare.
cores=$(nproc)
jobs=$((cores < 8 ? 2 * cores : cores))
# The JUnit file keeps each test's output; its tail holds a skip's reason.
ctest --test-dir "$build_dir" -j"$jobs" --output-on-failure --timeout 600 \
  --output-junit "$junit" --test-output-truncation head "${ctest_args[@]}" 2>&1 | tee "$log"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
if [[ -n "$summary" ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  # CTest counts a skipped test among the passed ones.
  skips=$(python3 "$root/scripts/skip_reasons.py" "$junit") || failed=$((failed + 1))
  [[ -n "$skips" ]] && echo "$skips"
  skipped=$(grep -c '^skipped: ' <<<"$skips")
  passed=$((passed + total - bad - skipped))
  failed=$((failed + bad))
else
  failed=$((failed + 1))
fi

if ((cpp_only == 0)) && [[ -f "$root/ui/scripts/ci.sh" ]]; then
  # The front end's browser tests need Debian's chromium.
  [[ -x /usr/bin/chromium ]] || bash "$root/scripts/setup.sh" chromium
  bash "$root/ui/scripts/ci.sh" 2>&1 | tee "$log"
  ui_status=${PIPESTATUS[0]}
  ui_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [[ -n "$ui_summary" ]]; then
    passed=$((passed + $(awk '{print $1}' <<<"$ui_summary")))
    failed=$((failed + $(awk '{print $3}' <<<"$ui_summary")))
    skipped=$((skipped + $(awk '{print $5 + 0}' <<<"$ui_summary")))
  fi
  if ((ui_status != 0)) && [[ -z "$ui_summary" || $(awk '{print $3}' <<<"$ui_summary") == 0 ]]; then
    failed=$((failed + 1))
  fi
fi
rm -f "$log" "$junit"

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))

#!/usr/bin/env bash
# Builds hearthdock and runs every test: the C++ tests through CTest (labels unit, e2e)
# and, when present, the front end's tests.
#   scripts/test.sh [--werror] [--sanitize] [--tsan] [--cpp-only]
# Ends with one line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_args=()
ctest_args=()
cpp_only=0
build_dir="$root/build"
for arg in "$@"; do
  case "$arg" in
    --cpp-only) cpp_only=1 ;;
    # The real-window tests (label window) drive GTK and WebKit, which are not built for
    # the sanitizers; they run in the plain pass, each in an Xvfb of its own.
    --sanitize) build_args+=("$arg"); build_dir="$root/build-sanitize"; ctest_args+=(-LE window) ;;
    # ThreadSanitizer over the engine's tests (its build has no others). Left out: the
    # interrupt-at-every-step and power-cut matrices, which replay one install hundreds of
    # times and run 5-15 times slower under it, past the time CI has (they share their
    # threads and fakes with the install tests that do run); and the three tests whose
    # tight clock bounds ("at once", "side by side") are set for an unslowed build. All
    # of them run in the other two passes.
    --tsan)
      build_args+=("$arg"); build_dir="$root/build-tsan"
      ctest_args+=(-E '(^|/)(PowerCut|ManyFilesPowerCut|RollbackKilled|SwapAtEveryStep|InstallCrashParts)\.|^InstallFolderLock\.EveryOtherRunOnAHeldFolderIsRefusedAtOnce|^ContentDownload\.(EightTransfersRunAtOnce|ParallelSessionAnswersEveryFetchOnce)')
      ;;
    *) build_args+=("$arg") ;;
  esac
done

bash "$root/scripts/build.sh" "${build_args[@]}" --dir "$build_dir" || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
log=$(mktemp)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A race fails its test; the suppressions name third-party code only.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
ctest --test-dir "$build_dir" -j"$(nproc)" --output-on-failure --timeout 600 "${ctest_args[@]}" 2>&1 | tee "$log"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
if [[ -n "$summary" ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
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
  fi
  if ((ui_status != 0)) && [[ -z "$ui_summary" || $(awk '{print $3}' <<<"$ui_summary") == 0 ]]; then
    failed=$((failed + 1))
  fi
fi
rm -f "$log"

echo "$passed passed, $failed failed"
((failed == 0))

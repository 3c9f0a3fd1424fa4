#!/usr/bin/env bash
# The front end's one test entry point: installs what it needs on a fresh
# Debian 12 machine, builds ui/dist and runs the unit and browser tests.
set -uo pipefail

UI_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$UI_DIR" || exit 1

if [ ! -x /usr/bin/chromium ]; then
  echo "== installing Debian's chromium"
  if ! apt-cache policy chromium 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    apt-get update || exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium || exit 1
fi

echo "== npm ci"
npm ci --no-audit --no-fund || exit 1

echo "== build"
npx vite build || exit 1

LOG_DIR="$(mktemp -d)"
trap 'rm -rf "$LOG_DIR"' EXIT

run_suite() {
  local name="$1"
  shift
  echo "== $name tests"
  node --test --test-reporter=spec "$@" 2>&1 | tee "$LOG_DIR/$name.log"
  return "${PIPESTATUS[0]}"
}

status=0
run_suite unit test/unit/*.test.js || status=1
run_suite browser --test-concurrency=2 test/browser/*.test.js || status=1

count() {
  grep -h -E "^ℹ $1 [0-9]+$" "$LOG_DIR"/*.log | awk '{ s += $3 } END { print s + 0 }'
}
passed="$(count pass)"
failed="$(count fail)"
skipped="$(count skipped)"
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=1
fi
echo "$passed passed, $failed failed, $skipped skipped"
exit "$status"

#!/usr/bin/env bash
# The main job: builds hearthdock and runs the console tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --dir "$root/build" >/dev/null
"$root/build/core/hearthdock-cli" --help

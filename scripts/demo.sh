#!/usr/bin/env bash
# The main job: builds hearthdock (with the demo product, which points at the local
# studio), serves the demo game from a local studio on loopback and runs the console tool
# through the library, an install with progress, the update check and a launch.
# Everything it writes lives in a fresh temporary folder; your own folders are untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --dir "$root/build" >/dev/null

work=$(mktemp -d /tmp/hearthdock-demo.XXXXXX)
studio_pid=""
stop_studio() {
  if [[ -n "$studio_pid" ]]; then kill "$studio_pid" 2>/dev/null || true; wait "$studio_pid" 2>/dev/null || true; fi
}
trap stop_studio EXIT

"$root/build/tools/studio/hearthdock-studio" demo "$work/studio" >"$work/studio.out" &
studio_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/studio.out" && -s "$work/studio/sign-in-token" ]] && break
  sleep 0.1
done
proxy=$(head -1 "$work/studio.out")
[[ "$proxy" == http://127.0.0.1:* ]] || { echo "the studio did not start" >&2; exit 1; }

export http_proxy=$proxy HTTP_PROXY=$proxy NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
cli=("$root/build/core/hearthdock-cli" --token-file "$work/studio/sign-in-token")

step() { printf '\n$ hearthdock-cli %s\n' "$*"; }
step games;   "${cli[@]}" games
step install; "${cli[@]}" install
step check;   "${cli[@]}" check
step launch;  "${cli[@]}" launch
sleep 1  # the game prints on the same terminal
echo
echo "demo finished; its files are in $work"

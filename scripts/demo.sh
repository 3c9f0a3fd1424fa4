#!/usr/bin/env bash
# The main job: builds hearthdock (with the demo product, which points at the local
# studio) and serves the demo game from a local studio on loopback. Then the windowed
# launcher: with a display it opens its window; without one it runs the window under Xvfb,
# installs and plays the demo game through it and saves a screenshot of each screen. Then
# the console tool: the library, an install with progress, the update check and a launch.
# Everything it writes lives in a fresh temporary folder; your own folders are untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
printf '== building hearthdock into %s (a first build takes several minutes)\n' "$root/build"
bash "$root/scripts/build.sh" --dir "$root/build"

work=$(mktemp -d /tmp/hearthdock-demo.XXXXXX)
studio_pid=""
stop_studio() {
  if [[ -n "$studio_pid" ]]; then kill "$studio_pid" 2>/dev/null || true; wait "$studio_pid" 2>/dev/null || true; fi
}
trap stop_studio EXIT

printf '\n== the local studio: publishing and serving the demo game on 127.0.0.1\n'
# Its own hints on how to reach it are in its log: it stops when the demo ends.
"$root/build/tools/studio/hearthdock-studio" demo "$work/studio" >"$work/studio.out" 2>"$work/studio.log" &
studio_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/studio.out" && -s "$work/studio/sign-in-token" ]] && break
  sleep 0.1
done
proxy=$(head -1 "$work/studio.out")
[[ "$proxy" == http://127.0.0.1:* ]] || { echo "the studio did not start; its log is $work/studio.log" >&2; exit 1; }
echo "serving at $proxy"

export http_proxy=$proxy HTTP_PROXY=$proxy NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"

window_demo() {
  local program="$root/build/shell/src/window/hearthdock"
  [[ -x "$program" ]] || { echo "(the windowed program was not built)"; return 0; }
  mkdir -p "$work/window-home" "$work/run"
  chmod 700 "$work/run"
  # A home and runtime folder of its own, so a launcher you already run is not disturbed.
  local env=(HOME="$work/window-home" XDG_DATA_HOME="$work/window-home/.local/share"
             XDG_CONFIG_HOME="$work/window-home/.config" XDG_CACHE_HOME="$work/window-home/.cache"
             XDG_RUNTIME_DIR="$work/run")
  if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "The launcher window opens against the local studio; close it to go on to the console."
    env "${env[@]}" "$program" --token-file "$work/studio/sign-in-token" || true
  else
    echo "No display here: the launcher window runs under Xvfb, driven as a player would."
    env "${env[@]}" HEARTHDOCK_BLOCK_WEB_REQUESTS=1 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled: \
      xvfb-run -a -s "-screen 0 1400x900x24" \
      python3 "$root/scripts/window_demo.py" "$program" "$work/studio/sign-in-token" "$work/screenshots" ||
      echo "the window demo did not finish; its log is $work/screenshots/window.log"
  fi
}
printf '\n== the windowed launcher\n'
window_demo

printf '\n== the console tool\n'
cli=("$root/build/core/hearthdock-cli" --token-file "$work/studio/sign-in-token")

step() { printf '\n$ hearthdock-cli %s\n' "$*"; }
step games;   "${cli[@]}" games
step install; "${cli[@]}" install
step check;   "${cli[@]}" check
step launch;  "${cli[@]}" launch
sleep 1  # the game prints on the same terminal
stop_studio
studio_pid=""
printf '\ndemo finished and the local studio has stopped; its files are in %s\n' "$work"
echo "To serve the demo game again: $root/build/tools/studio/hearthdock-studio serve $work/studio"

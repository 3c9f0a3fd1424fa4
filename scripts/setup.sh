#!/usr/bin/env bash
# Installs the Debian packages hearthdock needs to build and test, and any named on the
# command line; skips those present.
#   scripts/setup.sh [PACKAGE...]
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git clang-format ccache lld
  libssl-dev libcurl4-openssl-dev libzstd-dev nlohmann-json3-dev libbrotli-dev
  libsecret-1-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  zstd curl python3 gnome-keyring dbus minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libgdk-pixbuf-2.0-dev
  xvfb xauth webkit2gtk-driver x11-utils xdotool imagemagick
  # a window manager, for the window tests that need a frame around the window
  openbox
)
# The windowed program's build runs the front end's build (npm); keep a newer Node.js
# that is already there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

((${#missing[@]} > 0)) || exit 0

# Another apt or dpkg (a fresh machine's automatic upgrades, say) may hold the package
# manager's locks for a while: wait for them rather than fail. apt waits for dpkg's lock
# itself; the package lists' lock of `apt-get update` it does not, so look for the holders
# here. Both take these files with fcntl locks, which /proc/locks lists by inode.
lock_timeout_seconds=300
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
package_manager_busy() {
  local file inode
  for file in "${lock_files[@]}"; do
    inode=$(stat -c %i "$file" 2>/dev/null) || continue
    grep -Eq "^[0-9]+: .* [0-9a-f]+:[0-9a-f]+:$inode " /proc/locks 2>/dev/null && return 0
  done
  return 1
}
wait_for_package_manager() {
  package_manager_busy || return 0
  echo "Waiting for another package manager (apt, dpkg or the automatic upgrades) to finish;" \
    "at most $((lock_timeout_seconds / 60)) minutes..."
  local deadline=$((SECONDS + lock_timeout_seconds))
  while package_manager_busy; do
    if ((SECONDS >= deadline)); then
      echo "Another package manager still holds its lock; run this again when it has finished." >&2
      exit 1
    fi
    sleep 2
  done
}

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive
         apt-get -o DPkg::Lock::Timeout="$lock_timeout_seconds")
wait_for_package_manager
"${apt_get[@]}" update -qq
wait_for_package_manager
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"

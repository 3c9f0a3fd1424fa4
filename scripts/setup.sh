#!/usr/bin/env bash
# Installs the Debian packages hearthdock needs to build and test; skips those present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libssl-dev libcurl4-openssl-dev libzstd-dev nlohmann-json3-dev libbrotli-dev
  libsecret-1-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  zstd curl python3 gnome-keyring dbus minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth webkit2gtk-driver x11-utils xdotool imagemagick
)
# The windowed program's build runs the front end's build (npm); keep a newer Node.js
# that is already there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

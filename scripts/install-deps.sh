#!/usr/bin/env bash
# Installs what building and testing Mirvane needs on Debian 12: the system packages and the
# interface's npm packages. Safe to run again; apt-get is skipped when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libasio-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libsecret-1-dev libbrotli-dev libsodium-dev
  libicu-dev libfreetype-dev libfontconfig-dev libgtest-dev googletest ffmpeg libcpp-httplib-dev libboost1.81-dev
  xvfb xauth x11-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver chromium
  gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-gl fonts-noto-color-emoji
  nodejs npm nginx-light
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from elsewhere than Debian (a newer node on the PATH): accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ ${#filtered[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${filtered[@]}"
fi

npm ci --no-audit --no-fund --prefix web

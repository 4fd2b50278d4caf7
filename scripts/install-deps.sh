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

# One query for the whole list and Mesa's version (below): a package dpkg does not know at all is
# missing too. Each start of scripts/run.sh runs this, so it stays one process when nothing is missing.
declare -A installed_now=()
mesa=""
while read -r name status version; do
  [ "$status" = "installed" ] || continue
  installed_now["${name%%:*}"]=1
  [ "${name%%:*}" = libgl1-mesa-dri ] && mesa="$version"
done < <(dpkg-query -W -f='${Package} ${db:Status-Status} ${Version}\n' "${packages[@]}" libgl1-mesa-dri 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed_now[$p]:-}" ] || missing+=("$p")
done
# node and npm may come from elsewhere than Debian (a newer node on the PATH): accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if [ ${#filtered[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${filtered[@]}"
fi

# Mesa's software renderer (llvmpipe), which draws the web view on a machine without a GPU, crashes
# the web process now and then before Mesa 25.0: a thread mapping a texture walks another GL
# context's scene without that scene's lock, and the web view draws from several threads at once
# (WebGL, compositing, painting, video). Debian 12's own Mesa is 22.3; its backports carry 25.0.
if dpkg --compare-versions "${mesa:-0}" lt 25; then
  if ! grep -rqs '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources > /dev/null
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports \
    libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgbm1 mesa-libgallium
  mesa=$(dpkg-query -W -f='${Version}' libgl1-mesa-dri)
  if dpkg --compare-versions "$mesa" lt 25; then
    echo "Mesa $mesa is still older than 25.0 after installing it from bookworm-backports." >&2
    exit 1
  fi
fi

# The interface's packages, when their lock file changed since they were last installed.
scripts/web-packages.sh

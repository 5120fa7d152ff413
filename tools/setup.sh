#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need. Idempotent and
# quiet when nothing is missing, so ./dev can call it on every run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev clang
  mingw-w64
  wine wine64 fonts-wine
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  giflib-tools libgif-dev
  nsis zip unzip 7zip python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need, and makes 32-bit
# Windows programs run under Wine (tools/wine32.sh). Idempotent and quiet when nothing is
# missing, so ./dev can call it on every run.
#   tools/setup.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: setup.sh BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git procps
  googletest libgtest-dev clang clang-format black flake8
  mingw-w64
  wine wine64 wine32:i386 fonts-wine
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  giflib-tools libgif-dev
  nsis zip unzip 7zip python3 python3-pytest
  osslsigncode gcab openssl
  ansible openssh-client openssh-server sudo pciutils netcat-openbsd
  wixl msitools
  dpkg-dev lintian man-db prometheus prometheus-node-exporter systemd
  pci.ids python3-jsonschema
  chromium
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=$build/setup-packages.log

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  mkdir -p "$build"
  : >"$log"
  step() {
    echo "setup: $1" >&2
    shift
    if ! "$@" >>"$log" 2>&1; then
      echo "setup: failed: $*" >&2
      echo "setup: last lines of $log:" >&2
      tail -n 20 "$log" | sed 's/^/  /' >&2
      exit 1
    fi
  }
  # wine32 is an i386 package; on 64-bit Windows it also provides the WOW64 side.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    step "adding the i386 architecture" $sudo dpkg --add-architecture i386
  fi
  step "reading the package lists" $sudo apt-get update
  step "installing ${missing[*]}" $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's Liberation fonts (which chromium recommends) change the face Wine falls back to. The
# tests show that our dialogs keep Windows' size with them too, without installing them for the
# whole machine: the package is unpacked under the build tree, and the tests hand it to Wine
# through a fontconfig file of their own (tests/harness/fonts.py).
fonts=$(realpath -m "$build/test-fonts")
liberation=$fonts/liberation
if [ ! -d "$liberation/usr/share/fonts" ]; then
  download=$fonts/download
  rm -rf "$download" "$liberation"
  mkdir -p "$download"
  (cd "$download" && apt-get download fonts-liberation >"$fonts/download.log" 2>&1) || {
    echo "setup: could not download fonts-liberation; see $fonts/download.log" >&2
    exit 1
  }
  dpkg-deb -x "$download"/fonts-liberation_*.deb "$liberation"
  rm -rf "$download"
fi

"$here/wine32.sh" "$build/qemu"

#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the test suite need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6 qt6-qpa-plugins
  libgl-dev libglx-dev libxkbcommon-dev
  libminizip-dev zlib1g-dev
  libgtest-dev googletest libbenchmark-dev
  libssl-dev openssl
  fonts-noto-cjk
  iproute2 procps util-linux
  socat python3
  librsvg2-bin libqrencode-dev
  xvfb xauth x11-utils
  pulseaudio pulseaudio-utils
  dbus-daemon
  curl python3-websockets nginx-light wrk
  imagemagick
  unzip p7zip-full zip
  desktop-file-utils appstream file
  dpkg-dev mmdebstrap
  chromium chromium-driver
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The web page's libraries and its browser tests come from npm. Debian's npm only where there is
# none: a Node.js that is already installed brings its own.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

# npm only warns when a package's "engines" refuses the Node.js at hand, and the package fails
# much later; say it now, with what needs what.
check_node() {
  local status=0
  (cd "$(dirname "$0")/.." && python3 scripts/check_node.py resources/web/package-lock.json \
    tests/web/package-lock.json) || status=$?
  [ "$status" -eq 0 ] && return 0
  if [ "$status" -eq 1 ]; then
    echo "install-deps: Debian 12's own nodejs (18.20) is enough: put it first on the PATH," \
      "or a newer Node.js." >&2
  else
    echo "install-deps: could not tell which Node.js the PATH holds (above)." >&2
  fi
  exit 1
}

if [ ${#missing[@]} -eq 0 ]; then
  check_node
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# nginx is only a yardstick for the benchmarks: its package must not start a server on port 80.
blocker=/usr/sbin/policy-rc.d
added_blocker=""
if [ ! -e "$blocker" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$blocker" >/dev/null
  $SUDO chmod +x "$blocker"
  added_blocker=1
fi
trap 'if [ -n "$added_blocker" ]; then $SUDO rm -f "$blocker"; fi' EXIT
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
check_node

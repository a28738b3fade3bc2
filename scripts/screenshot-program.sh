#!/bin/sh
# The real program in a real window: Xvfb and the program inside a network namespace of their
# own (the program announces itself on every adapter; here there is only loopback), a fresh
# home, then a grab of the screen. Usage: screenshot-program.sh BUILD_DIR OUT.png
set -eu
build=$1 out=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root for the namespace" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
exec unshare --net --mount --fork sh -c '
    mount --make-rprivate / && mount -t sysfs sysfs /sys && ip link set lo up || exit 1
    Xvfb :91 -screen 0 800x720x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    HOME="$2" DISPLAY=:91 XDG_RUNTIME_DIR="$2" "$1/bin/corvane" >/dev/null 2>&1 &
    program=$!
    sleep 3
    DISPLAY=:91 "$1/tests/ui/screen_grab" "$3"
    status=$?
    kill $program $xvfb 2>/dev/null
    wait 2>/dev/null
    exit $status' screenshot "$build" "$home" "$out"

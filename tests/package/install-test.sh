#!/usr/bin/env bash
# The package as a user gets it: installed by apt into a fresh Debian 12 made from this machine's
# apt sources, then the installed program started from there under Xvfb. The program announces
# itself on every adapter, so it runs inside a network namespace of this script's own with only
# loopback up. Xvfb and the X tools come from the machine, not from the new system, so that the
# new system holds the package and what it depends on and nothing more: a dependency the package
# forgets to name shows here. Passes when the window appears with the class that the menu entry
# expects, the program stays alive and listens on its TCP port, and then quits when asked.
# Leaves the screen in BUILD_DIR/screenshots/package-start.png. Root only.
#
# The bare system (before the package) comes from tests/support/bare-debian.sh, kept in
# BUILD_DIR/bare-debian/ for the next run.
#
# Usage: install-test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "install-test.sh must run as root" >&2; exit 1; }

# Every mount below is made in a mount namespace of this script's own: should the script be
# killed before its trap runs, they vanish with it and never show on the machine.
if [ -z "${CORVANE_PACKAGE_TEST_NS:-}" ]; then
    CORVANE_PACKAGE_TEST_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

port=5856
display=:91
window_wait=20 # seconds
stop_wait=10   # seconds

started=$SECONDS
step() { echo "== [$((SECONDS - started)) s] $*"; }

debs=("$build"/corvane_*_*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $build: run make package" >&2; exit 1; }
deb=$(ls -t "${debs[@]}" | head -n 1)

. "$(dirname "$0")/../support/bare-debian.sh"
work=$build/package-test
mkdir -p "$work" "$build/screenshots"

bare_debian_remove_at_exit

bare_debian_unpack "$build/bare-debian"
root=$bare_root
step "installing $(basename "$deb") with apt"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf /etc/hosts "$root/etc/"
# Packages pulled in start no services inside the new system.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
install -m 644 "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
    { tail -n 40 "$work/apt.log" >&2; exit 1; }
echo "installed: $(in_root dpkg-query -W -f='${Version}' corvane)," \
    "$(in_root dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in the system"
rm -f "$root/usr/sbin/policy-rc.d"
umount "$root/dev/pts" "$root/dev" "$root/proc"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/io.corvane.Corvane.desktop")

step "starting corvane in a network namespace with loopback only"
shot=$build/screenshots/package-start.png
rm -f "$shot"
mkdir -m 700 "$root/tmp/home" "$root/tmp/run"
chown 65534:65534 "$root/tmp/home" "$root/tmp/run"
# A private /tmp for Xvfb's lock and socket, so that no other X server of the machine is in the
# way; the new system sees the socket through a bind mount. The program runs as nobody, from the
# PATH as the menu entry starts it. A new PID namespace ends whatever is left when the shell ends.
unshare --net --pid --mount --fork --kill-child bash -c '
    set -u
    root=$1 display=$2 port=$3 shot=$4 wm_class=$5 window_wait=$6 stop_wait=$7 logs=$8 top=$9
    # The private /tmp below hides the build folder when that lies under /tmp (a clone there):
    # from here on the new system, the logs and the screenshot are reached from the working
    # folder, which stays reachable whatever is mounted over its path.
    cd "$top" || exit 1
    inside() { case $1 in "$top"/*) printf "./%s" "${1#"$top"/}" ;; *) printf "%s" "$1" ;; esac; }
    root=$(inside "$root") logs=$(inside "$logs") shot=$(inside "$shot")
    mount --make-rprivate / && ip link set lo up || exit 1
    mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix "$root/tmp/.X11-unix" &&
        mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" &&
        mount -t proc proc "$root/proc" && mount -t sysfs sysfs "$root/sys" &&
        mount --bind /dev "$root/dev" || exit 1
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
    for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done
    chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home \
        XDG_RUNTIME_DIR=/tmp/run DISPLAY="$display" LANG=C.UTF-8 corvane >"$logs/corvane.log" 2>&1 &
    program=$!
    fail() {
        echo "FAIL: $*" >&2
        echo "--- the program said:" >&2; tail -n 30 "$logs/corvane.log" >&2
        exit 1
    }

    window=""
    for _ in $(seq $((window_wait * 5))); do
        window=$(xwininfo -display "$display" -root -tree 2>/dev/null |
                 awk "/\"Corvane\"/ { print \$1; exit }")
        [ -n "$window" ] && break
        kill -0 $program 2>/dev/null || fail "corvane ended before its window appeared"
        sleep 0.2
    done
    [ -n "$window" ] || fail "no Corvane window within $window_wait s"
    class=$(xprop -display "$display" -id "$window" WM_CLASS)
    echo "window $window: $class"
    case $class in
    *", \"$wm_class\"") ;;
    *) fail "the window class is not the StartupWMClass of the menu entry ($wm_class)" ;;
    esac

    listening=""
    for _ in $(seq $((window_wait * 5))); do
        listening=$(ss -Hltnp "sport = :$port")
        [ -n "$listening" ] && break
        sleep 0.2
    done
    [ -n "$listening" ] || fail "nothing listens on TCP port $port within $window_wait s"
    echo "listening: $listening"
    case $listening in *corvane*) ;; *) fail "another process holds port $port" ;; esac

    # Time to paint after the window maps, then the whole screen.
    sleep 2
    import -display "$display" -window root "$shot" || fail "no screenshot"
    kill -0 $program 2>/dev/null || fail "corvane ended after it had started"

    kill -TERM $program
    for _ in $(seq $((stop_wait * 10))); do
        kill -0 $program 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $program 2>/dev/null; then
        kill -KILL $program
        fail "corvane did not quit within $stop_wait s of SIGTERM"
    fi
    wait $program
    echo "corvane quit with status $?"
    ' package-test "$root" "$display" "$port" "$shot" "$wm_class" "$window_wait" "$stop_wait" \
    "$work" "$build"

step "passed; screenshot in $shot"

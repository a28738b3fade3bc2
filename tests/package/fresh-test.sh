#!/usr/bin/env bash
# The README's set-up as a new user meets it: a fresh Debian 12 made from this machine's apt
# sources, the project cloned into it, `scripts/install-deps.sh` run there (Debian's packages and
# the npm registry only, nothing from this machine's own tools), then `make test` with CI=true, so
# that a suite that cannot run fails rather than skips, and `make fuzz-ci` (the clang build of the
# fuzz targets and their short runs, as CI has them). Prints the versions the new system got and
# the suite's closing summary; the whole output is kept in BUILD_DIR/fresh-test/.
#
# What is tried is the commit checked out in the project, not what is uncommitted. The new system
# shares this machine's network (the package mirror and the npm registry) and its trust in
# certificates; the suite's own traffic stays in the namespaces that its tests make. A PID
# namespace ends whatever the suite leaves running. Root only.
#
# Usage: fresh-test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-test.sh must run as root" >&2; exit 1; }

# Every mount below is made in mount and PID namespaces of this script's own: should the script
# be killed before its trap runs, the mounts and the suite's processes vanish with it.
if [ -z "${CORVANE_FRESH_TEST_NS:-}" ]; then
    CORVANE_FRESH_TEST_NS=1 exec unshare --mount --pid --fork --kill-child --propagation private \
        bash "$0" "$@"
fi

started=$SECONDS
step() { echo "== [$((SECONDS - started)) s] $*"; }

. "$top/tests/support/bare-debian.sh"
work=$build/fresh-test
mkdir -p "$work"
bare_debian_remove_at_exit

commit=$(git -C "$top" rev-parse --short HEAD)
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes in $top are not part of the fresh clone" >&2

bare_debian_unpack "$build/bare-debian"
root=$bare_root
step "cloning $commit into the new system"
git clone --quiet --no-hardlinks "$top" "$root/root/corvane"
git -C "$root/root/corvane" checkout --quiet "$commit"

# The new root is a mount point of its own, as a machine's root is: the suite's namespaces
# remount / inside.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
cp /etc/resolv.conf /etc/hosts "$root/etc/"
# This machine's trust for its way out to the registries (a proxy may sign for them).
env_pass=()
if [ -s /etc/ssl/certs/ca-certificates.crt ]; then
    install -D -m 644 /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/machine-ca.pem"
    env_pass+=(NODE_EXTRA_CA_CERTS=/usr/local/share/machine-ca.pem)
fi
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY npm_config_registry; do
    [ -z "${!name:-}" ] || env_pass+=("$name=${!name}")
done
in_root() {
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb CI=true "${env_pass[@]}" "$@"
}

step "scripts/install-deps.sh in the new system"
in_root bash -c 'cd /root/corvane && bash scripts/install-deps.sh' >"$work/install-deps.log" 2>&1 ||
    { tail -n 40 "$work/install-deps.log" >&2; echo "FAIL: install-deps.sh" >&2; exit 1; }
echo "the new system: Debian $(cat "$root/etc/debian_version")," \
    "$(in_root dpkg-query -W -f='${binary:Package}\n' | wc -l) packages," \
    "node $(in_root node --version), npm $(in_root npm --version)," \
    "$(in_root cmake --version | head -n 1), $(in_root g++ --version | head -n 1)"

step "make test in the new system (the output is in $work/make-test.log)"
status=0
in_root bash -c 'cd /root/corvane && make test' >"$work/make-test.log" 2>&1 || status=$?
# ctest's closing summary: the share that passed, any that failed, the time.
if grep -q 'tests passed' "$work/make-test.log"; then
    sed -n '/tests passed/,$p' "$work/make-test.log"
else
    tail -n 40 "$work/make-test.log"
fi
if [ "$status" -ne 0 ]; then
    step "FAILED: make test ended with status $status"
    exit 1
fi
step "make fuzz-ci in the new system (the output is in $work/fuzz-ci.log)"
if ! in_root bash -c 'cd /root/corvane && make fuzz-ci' >"$work/fuzz-ci.log" 2>&1; then
    tail -n 40 "$work/fuzz-ci.log"
    step "FAILED: make fuzz-ci"
    exit 1
fi
grep '^fuzz: ' "$work/fuzz-ci.log" || true
step "passed: make test and make fuzz-ci on a fresh Debian 12 at $commit"

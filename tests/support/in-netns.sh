#!/bin/sh
# Runs a test program inside a private network namespace of its own, with loopback and one
# Ethernet adapter (10.99.0.1/24, one end of a veth pair) whose broadcasts go nowhere: the program under test
# may announce itself freely without a single packet reaching a real network.
# Needs root; elsewhere the test is skipped (exit 77), but in CI a missing capability fails.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
    if [ "${CI:-}" = "true" ]; then
        echo "in-netns: root and unshare are required in CI" >&2
        exit 1
    fi
    echo "in-netns: skipped, network namespaces need root" >&2
    exit 77
fi
# Some places let a namespace be made but not entered (a chroot whose root is no mount point,
# some containers): try what the test needs first, and skip there outside CI.
if ! why=$(unshare --net --mount sh -c \
        'mount --make-rprivate / && mount -t sysfs sysfs /sys && ip link set lo up' 2>&1); then
    if [ "${CI:-}" = "true" ]; then
        echo "in-netns: network namespaces unusable in CI: $why" >&2
        exit 1
    fi
    echo "in-netns: skipped, network namespaces unusable here: $why" >&2
    exit 77
fi
# A mount namespace too, so that /sys shows this network namespace's interfaces.
exec unshare --net --mount sh -c '
    mount --make-rprivate / && mount -t sysfs sysfs /sys &&
    ip link set lo up &&
    ip link add cvtest0 type veth peer name cvtest1 &&
    ip addr add 10.99.0.1/24 dev cvtest0 &&
    ip link set cvtest1 up && ip link set cvtest0 up || exit 1
    exec "$@"' in-netns "$@"

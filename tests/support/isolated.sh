#!/bin/sh
# Runs one test program with its own HOME, TMPDIR and runtime folder, so that no test ever
# sees the real user's files or another test's sockets; the folder goes away afterwards.
base=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/tmp" && mkdir -m 700 "$base/run"
HOME="$base/home" TMPDIR="$base/tmp" XDG_RUNTIME_DIR="$base/run" QT_QPA_PLATFORM=offscreen \
    "$@"
rc=$?
rm -rf "$base"
exit $rc

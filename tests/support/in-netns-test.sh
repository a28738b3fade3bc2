#!/bin/sh
# The namespace launcher where namespaces can be made but not entered: a stand-in `unshare`
# fails the way a chroot without a mounted root does. Outside CI the suite is skipped with the
# reason, under CI it fails.
here=$(dirname "$0")
[ "$(id -u)" -eq 0 ] || { echo "needs root, as the launcher does"; exit 77; }
fake=$(mktemp -d) || exit 1
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\necho "mount: /: not mount point or bad option" >&2\nexit 32\n' >"$fake/unshare"
chmod +x "$fake/unshare"
failed=0
check() { # name, CI value, wanted exit code, wanted text
    out=$(PATH="$fake:$PATH" CI="$2" sh "$here/in-netns.sh" true 2>&1)
    code=$?
    if [ "$code" -eq "$3" ] && printf '%s' "$out" | grep -q "$4"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 (exit $code): $out"
        failed=$((failed + 1))
    fi
}
check "skipped outside CI" "" 77 "skipped, network namespaces unusable here: mount: /: not mount"
check "fails under CI" "true" 1 "unusable in CI: mount: /: not mount"
echo "$((2 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]

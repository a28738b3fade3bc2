#!/bin/sh
# Installs a build into a folder of its own, laid out as the package lays it under /usr, and
# checks what a desktop gets from it: exactly the expected files, a menu entry and a software
# centre description that their validators accept and that name the installed program and icon,
# the icon as a PNG of each theme size, and a program that looks for no library in the build
# folder. Usage: check-install.sh CMAKE BUILD_DIR
set -eu
cmake=$1 build=$2
app_id=io.corvane.Corvane
icon=corvane
sizes="16 22 24 32 48 64 128 256"

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >/dev/null
root=$dest/usr
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

desktop=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
expected=$(
    {
        echo bin/corvane
        echo "$desktop"
        echo "$metainfo"
        echo "share/icons/hicolor/scalable/apps/$icon.svg"
        for s in $sizes; do echo "share/icons/hicolor/${s}x${s}/apps/$icon.png"; done
    } | sort
)
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$(cd "$dest" && find . -mindepth 1 -maxdepth 1)" = ./usr ] || fail "files outside the prefix"
if [ "$installed" != "$expected" ]; then
    fail "installed files differ from the expected ones (< expected, > installed):"
    printf '%s\n' "$expected" >"$dest/expected"
    printf '%s\n' "$installed" | diff "$dest/expected" - >&2 || true
fi

if ! out=$(desktop-file-validate "$root/$desktop" 2>&1); then
    fail "desktop-file-validate: $out"
elif [ -n "$out" ]; then
    echo "desktop-file-validate: $out"
fi
if ! out=$(appstreamcli validate --no-net "$root/$metainfo" 2>&1); then
    fail "appstreamcli validate: $out"
fi
if ! out=$(appstreamcli validate-tree --no-net "$dest/usr" 2>&1); then
    fail "appstreamcli validate-tree: $out"
fi

# The entry starts the program that was installed, with the icon that was installed.
field() { sed -n "s/^$1=//p" "$root/$desktop"; }
[ "$(field Exec)" = "corvane %F" ] || fail "Exec is '$(field Exec)'"
[ "$(field Icon)" = "$icon" ] || fail "Icon is '$(field Icon)'"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/$metainfo" ||
    fail "the metainfo launches no $app_id.desktop"
grep -q "<id>$app_id</id>" "$root/$metainfo" || fail "the metainfo has another id"

for s in $sizes; do
    png=$root/share/icons/hicolor/${s}x${s}/apps/$icon.png
    [ -f "$png" ] || continue
    kind=$(file -b "$png")
    case $kind in
    "PNG image data, $s x $s,"*) ;;
    *) fail "$png: $kind" ;;
    esac
done
kind=$(file -b "$root/share/icons/hicolor/scalable/apps/$icon.svg" 2>&1)
case $kind in
*SVG*) ;;
*) fail "scalable icon: $kind" ;;
esac

if readelf -d "$root/bin/corvane" | grep -E 'RPATH|RUNPATH' >&2; then
    fail "the installed program carries a library path"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed layout: $(echo "$expected" | wc -l) files, all checks passed"

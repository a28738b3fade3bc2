#!/usr/bin/env bash
# Fails, naming each file, when a tracked C++ source is not as clang-format (.clang-format at the
# project's top) would write it. Run by `make format-check` and by the suite (the test `format`).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    # An unpacked source archive: the same sources, found on disk.
    mapfile -t files < <(find . -path './build*' -prune -o -path '*/node_modules' -prune -o \
        \( -name '*.cpp' -o -name '*.h' \) -type f -print | sed 's|^\./||' | sort)
fi
# Eight files to a clang-format call, as many calls at once as there are cores.
mapfile -t off < <(printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$(nproc)" sh -c \
    'for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh | sort)
if [ "${#off[@]}" -gt 0 ]; then
    printf 'not formatted (clang-format -i FILE):\n' >&2
    printf '  %s\n' "${off[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"

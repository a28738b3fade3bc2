# A bare Debian 12 for the scripts that try the project on a fresh system: made once by
# mmdebstrap from this machine's apt sources (whose mirror this machine reaches), kept as a tar
# whose name carries a key of the sources and the options, and unpacked afresh for every run.
# Sourced by bash scripts that run as root inside a mount namespace of their own, so that every
# mount under the new root vanishes with them should they be killed before their trap runs.
#
#   bare_debian_unpack WORK   unpacks into a new folder under WORK and sets bare_root to it;
#                             the tar is made first when WORK has none for these sources
#   bare_debian_remove        unmounts what is under bare_root, innermost first, then deletes
#                             it; a root that still has mounts is left in place and said
#   bare_debian_remove_at_exit  does that when the script ends, however it ends

bare_suite=bookworm
bare_root=""

# Through the script's own `step` when it has one.
bare_say() {
    if declare -F step >/dev/null; then step "$*"; else echo "$*"; fi
}

bare_debian_sources() {
    local candidate sources=${CORVANE_APT_SOURCES:-}
    for candidate in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
        [ -n "$sources" ] || { [ -s "$candidate" ] && sources=$candidate; }
    done
    [ -n "$sources" ] || { echo "no apt sources found on this machine" >&2; return 1; }
    printf '%s' "$sources"
}

bare_debian_unpack() {
    local work=$1 sources key base
    sources=$(bare_debian_sources) || return 1
    # Some mirrors serve Release files past their Valid-Until date; the signatures are still
    # checked. The option stays in the new system's apt configuration.
    local options=(--variant=apt --aptopt='Acquire::Check-Valid-Until "false"')
    mkdir -p "$work"
    key=$({ cat "$sources"; echo "$bare_suite ${options[*]}"; } | sha256sum | cut -c1-16)
    base=$work/$bare_suite-$key.tar
    if [ ! -f "$base" ]; then
        bare_say "making a bare $bare_suite system from $sources"
        find "$work" -maxdepth 1 -name "$bare_suite-*.tar*" -delete
        mmdebstrap --quiet "${options[@]}" "$bare_suite" "$work/partial.tar" "$sources" || return 1
        mv "$work/partial.tar" "$base"
    else
        bare_say "unpacking the bare $bare_suite system kept in $base"
    fi
    bare_root=$(mktemp -d "$work/root.XXXXXX")
    tar -xf "$base" -C "$bare_root" --numeric-owner
}

# The root itself, when it was bound onto itself, and everything below it.
bare_debian_mounts() {
    findmnt -rn -o TARGET | awk -v root="$bare_root" \
        '$0 == root || substr($0, 1, length(root) + 1) == root "/"'
}

bare_debian_remove() {
    [ -n "$bare_root" ] && [ -d "$bare_root" ] || return 0
    local target
    bare_debian_mounts | sort -r | while read -r target; do
        umount -l "$target" || true
    done
    if [ -n "$(bare_debian_mounts)" ]; then
        echo "$bare_root still has mounts; left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$bare_root"
    bare_root=""
}

bare_debian_on_exit() {
    local status=$?
    bare_debian_remove || true
    exit "$status"
}

bare_debian_remove_at_exit() {
    trap bare_debian_on_exit EXIT
    trap 'exit 130' INT TERM
}

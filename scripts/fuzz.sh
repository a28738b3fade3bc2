#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each for a while, and says what each reached.
#
# Usage: fuzz.sh BUILD_DIR SECONDS MODE [TARGET...]
#   MODE "explore": each target works on its own corpus in BUILD_DIR/fuzz-corpus/<target>,
#                   which starts from the committed one and keeps what it finds;
#   MODE "check":   each target runs over a copy of the committed corpus and keeps nothing.
# Any crash, leak, timeout, undefined behaviour or failed oracle fails the run; the input that
# caused it is kept in BUILD_DIR/fuzz-artifacts/. FUZZ_PARALLEL=n runs n targets at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 seconds=$2 mode=$3
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(record datagram greeting header legacy_entry http url \
  message receive_path connection stream_receive)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# The longest input per target: conversations and requests need room for a header and a few
# chunks; the rest are single records, names and texts.
max_len() {
  case $1 in
    connection | stream_receive | http | header) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1 scratch corpus status=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz-$t.XXXXXX")
  if [ "$mode" = explore ]; then
    corpus="$build/fuzz-corpus/$t"
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"$t"/* "$corpus"/
  else
    corpus="$scratch/corpus"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$t"/* "$corpus"/
  fi
  mkdir -p "$scratch/home" "$scratch/tmp"
  # Each target gets a HOME and a TMPDIR of its own, removed afterwards.
  HOME="$scratch/home" TMPDIR="$scratch/tmp" "$build/fuzz/fuzz_$t" "$corpus" \
    -dict=fuzz/corvane.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" >"$scratch/log" 2>&1 || status=$?
  local done_line
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/log" | tail -1 || true)
  if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
    echo "fuzz: $t FAILED (status $status); its log:" >&2
    tail -60 "$scratch/log" >&2
    rm -rf "$scratch"
    return 1
  fi
  # "#123456 DONE cov: 512 ft: 2048 corp: 80/4Kb ..."
  echo "fuzz: $t: $(echo "$done_line" | awk '{print substr($1, 2)}') runs in ${seconds} s," \
    "$(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+')"
  rm -rf "$scratch"
}

export -f run_one max_len
export build seconds mode artifacts
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_PARALLEL:-1}" -I{} bash -c 'run_one "$@"' _ {}

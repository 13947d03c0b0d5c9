#!/usr/bin/env bash
# fuzz/run.sh SECONDS [EXTRA LIBFUZZER FLAGS...]
# Builds the fuzz preset, runs the target for SECONDS on a copy of the seeds and of the corpus grown from
# them (fuzz/corpus) in a scratch folder and fails on any finding. Findings are kept in fuzz/findings/, which
# hostile_tests replays: once the fault is mended, the file committed there is its regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [LIBFUZZER FLAGS...]}
shift
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz/run.sh: SECONDS must be a whole number, got '$seconds'" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" --target bmp_fuzz

# Each input is saved, and a save waits for the disk; in memory that wait is none, which about doubles the
# inputs a run gets through.
base=${TMPDIR:-/tmp}
[ -n "${TMPDIR:-}" ] || { [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm; }
scratch=$(mktemp -d "$base/bmp_fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$scratch/artifacts" "$scratch/tmp"
cp fuzz/seeds/* fuzz/corpus/* "$scratch/corpus/"

status=0
# The outer timeout only guards against libFuzzer itself never returning; -timeout catches slow inputs.
TMPDIR="$scratch/tmp" timeout --kill-after=30 $((seconds + 300)) \
  build/fuzz/fuzz/bmp_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
  -artifact_prefix="$scratch/artifacts/" -print_final_stats=1 "$@" "$scratch/corpus" || status=$?

if [ -n "$(ls -A "$scratch/artifacts")" ]; then
  mkdir -p fuzz/findings
  cp "$scratch/artifacts"/* fuzz/findings/
  echo "fuzz/run.sh: findings kept in fuzz/findings/:" >&2
  ls -l "$scratch/artifacts" >&2
  [ "$status" -ne 0 ] || status=1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: FAILED (exit status $status)" >&2
  exit "$status"
fi
echo "fuzz/run.sh: no finding in ${seconds} s"

#!/usr/bin/env bash
# fuzz/coverage.sh CORPUS_DIR...
# Runs every input of the given corpus folders once through a coverage build of the fuzz target (preset
# fuzz-coverage, in build/fuzz-coverage) and prints the line and branch coverage of the code the target reaches.
# Needs llvm-profdata and llvm-cov (Debian package llvm) besides clang.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: fuzz/coverage.sh CORPUS_DIR..." >&2; exit 2; }
here=$(pwd)
build=build/fuzz-coverage

cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage -j "$(nproc 2>/dev/null || echo 2)" --target bmp_fuzz >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bmp_fuzz_cov.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp"
TMPDIR="$scratch/tmp" LLVM_PROFILE_FILE="$scratch/run.profraw" \
  "$build/fuzz/bmp_fuzz" -runs=0 -rss_limit_mb=2560 "$@" >"$scratch/run.log" 2>&1 || {
  tail -20 "$scratch/run.log" >&2
  exit 1
}
llvm-profdata merge -sparse "$scratch/run.profraw" -o "$scratch/run.profdata"
llvm-cov report "$build/fuzz/bmp_fuzz" -instr-profile="$scratch/run.profdata" \
  "$here/rgraphics" "$here/runtime" "$here/unit1/report.cpp" "$here/unit1/drawing.cpp" "$here/fuzz"

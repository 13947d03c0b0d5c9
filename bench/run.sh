#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark case and the Pillow timing on the same files, and prints
# the ratio tables. ./build.sh bench installs what this needs and then runs it.
# BMPV_BENCH_REPETITIONS (default 21) sets the repetitions of every case; they run interleaved in random order,
# so a burst of load on the machine spreads over all contenders instead of one, and every table cell gives
# their median and interquartile range.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
repetitions=${BMPV_BENCH_REPETITIONS:-21}
results=build/bench/results
scratch=build/bench/scratch

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target bmpv_bench bmpviewer bmpv_minimal_qt bmpreport bmpv_measure_run
mkdir -p "$results" "$scratch"
trap 'rm -rf "$scratch"' EXIT

build/bench/bench/bmpv_bench --scratch="$scratch" \
  --benchmark_repetitions="$repetitions" --benchmark_display_aggregates_only=true --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json
/usr/bin/python3 bench/pillow_load.py --repetitions "$repetitions" --min-time 0.1 --out "$results/pillow.json" \
  "$scratch"/in_64x64.bmp "$scratch"/in_1920x1080.bmp "$scratch"/in_4096x4096.bmp "$scratch"/in_4099x4099.bmp
echo
/usr/bin/python3 bench/ratios.py "$results/bench.json" "$results/pillow.json" | tee "$results/ratios.md"

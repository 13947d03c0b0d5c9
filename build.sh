#!/usr/bin/env bash
# ./build.sh test   installs what is missing, builds, and runs every test (normal and sanitizer builds,
#                   then a bounded fuzz run)
# ./build.sh run    installs what is missing, builds, and starts the viewer on the bundled sample
# ./build.sh bench  installs what is missing, builds and runs the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

core_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev nlohmann-json3-dev fonts-dejavu-core)
# xvfb-run is what the viewer suggests where no display can be reached.
run_packages=(xvfb xauth)
test_packages=(python3-pil clang libclang-rt-14-dev xvfb xauth xdotool libxcb1-dev groff-base)
bench_packages=(libbenchmark-dev libstb-dev libsdl2-dev python3-pil)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

case "${1:-}" in
  test)
    install_missing "${core_packages[@]}" "${test_packages[@]}"
    build_preset default
    ctest --preset default -j "$jobs"
    build_preset asan
    ctest --preset asan -j "$jobs"
    if [ -x fuzz/run.sh ]; then fuzz/run.sh 60; fi
    ;;
  run)
    install_missing "${core_packages[@]}" "${run_packages[@]}"
    build_preset default
    exec "$here/main/run.sh" "$here/build/default"
    ;;
  bench)
    install_missing "${core_packages[@]}" "${bench_packages[@]}"
    exec "$here/bench/run.sh"
    ;;
  *)
    echo "usage: $0 test | run | bench" >&2
    exit 2
    ;;
esac

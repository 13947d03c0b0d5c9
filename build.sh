#!/usr/bin/env bash
# ./build.sh test [STAGE...]
#                     installs what is missing, builds, and runs the test stages named, or all of them: default
#                     (the normal build's tests), asan (the sanitizer build's), fuzz (a bounded fuzz run), then
#                     windows-x64 and windows-x86 (the whole program and its tests cross-built for 64- and 32-bit
#                     Windows and run under Wine); ends with one verdict line
# ./build.sh windows  installs what is missing, builds, and makes the Windows installers in build/package/
# ./build.sh run      installs what is missing, builds the viewer, and starts it on the bundled sample
# ./build.sh package  installs what is missing, builds, and makes the Debian package in build/package/
# ./build.sh bench    installs what is missing, builds and runs the benchmarks
# What each step prints goes to build/logs/; a step that fails shows it.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
logs=$here/build/logs

core_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev nlohmann-json3-dev fonts-dejavu-core)
# xvfb-run is what the viewer suggests where no display can be reached.
run_packages=(xvfb xauth)
package_packages=(dpkg-dev file)
# clang and libclang-rt-dev (its fuzzer runtime) both follow Debian's default clang version.
# acl sets and shows the access ACLs a save must keep; e2fsprogs makes the small file system a full disk is tried on.
# adwaita-qt6 is a dark style the report must fit and stay legible under; appstream validates the package's metainfo;
# ImageMagick is one of the encoders whose files the check must pass.
test_packages=(python3-pil clang libclang-rt-dev xvfb xauth xdotool libxcb1-dev groff-base openbox
               desktop-file-utils libglib2.0-bin lintian acl e2fsprogs adwaita-qt6 appstream imagemagick
               "${package_packages[@]}")
# python3 reads the counts from CTest's own record of a run.
test_packages+=(python3)
# The programs timed beside ours (feh, ImageMagick's identify, file), and the X server and X libraries that see a
# picture reach the screen.
bench_packages=(libbenchmark-dev libstb-dev libsdl2-dev python3-pil feh imagemagick file xvfb libxcb1-dev
                libxcb-damage0-dev libxcb-xtest0-dev)
# The Windows builds: MinGW-w64's posix-thread compilers, GoogleTest's sources to build for them, Wine (wine32 comes
# from Debian's i386 architecture), NSIS for the installers, and what building Qt from Debian's source takes: its
# source package (dpkg-source) and the host's Qt tools; fonts-wine gives Wine the Tahoma that Windows has; icoutils
# reads the programs' resources for their test.
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64 wine32:i386 nsis
                  dpkg-dev file qt6-base-dev-tools fonts-wine icoutils)

# The stages of ./build.sh test, in order. A stage named after a preset configures, builds and runs the tests
# of that preset; "fuzz" is the bounded fuzz run.
test_stages=(default asan fuzz windows-x64 windows-x86)

say() { echo "build.sh: $*"; }

# Runs a command with its output in a log file; if it fails, shows the log's tail and stops.
logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    say "failed: $* (whole log: ${log#"$here"/})" >&2
    exit 1
  fi
}

install_missing() {
  local missing=() sudo=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # A package of Debian's i386 architecture needs that architecture added first, as a fresh machine has not.
  local add_i386=false
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=true
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      say "these packages are missing: ${missing[*]}" >&2
      say "install them as root with: $($add_i386 && echo 'dpkg --add-architecture i386 && apt-get update && ')apt-get" \
        "install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  say "installing ${missing[*]}"
  mkdir -p "$logs"
  local log=$logs/install.log
  : >"$log"
  if $add_i386; then logged "$log" "${sudo[@]}" dpkg --add-architecture i386; fi
  logged "$log" "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update
  logged "$log" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
}

# Configures a preset and builds the targets given, or all of them.
build_preset() {
  local preset=$1 log=$logs/$1.log targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$logs"
  : >"$log"
  logged "$log" cmake --preset "$preset"
  logged "$log" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

seconds_since() { echo $((SECONDS - $1)); }

# The static Qt a Windows preset builds against, built from Debian's source into the cache unless it is there.
windows_arch_of() { case $1 in windows-x64) echo x86_64 ;; windows-x86) echo i686 ;; esac; }
build_windows_qt() {
  local arch=$1 start=$SECONDS log=$logs/qt-$1.log
  [ -e "$(cmake/qt-windows.sh --where "$arch")/.complete" ] && return 0
  mkdir -p "$logs"
  : >"$log"
  say "building Qt for Windows ($arch) from Debian's source, once, into $(dirname "$(cmake/qt-windows.sh --where "$arch")")"
  # Its progress goes to the terminal on one line, what the build prints to the log.
  if ! cmake/qt-windows.sh "$arch" "$log" >/dev/null; then
    tail -n 60 "$log" >&2
    say "failed: cmake/qt-windows.sh $arch (whole log: ${log#"$here"/})" >&2
    exit 1
  fi
  say "Qt for Windows ($arch) built ($(seconds_since "$start") s)"
}

tests_run=0
fuzz_verdict=""

# The counts of a CTest run from the JUnit file it wrote: tests, failures, skipped.
ctest_counts() {
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree
suite = ElementTree.parse(sys.argv[1]).getroot()
print(*(int(suite.get(name, "0")) for name in ("tests", "failures", "skipped")))
EOF
}

run_fuzz_stage() {
  local start=$SECONDS log=$logs/fuzz.log
  mkdir -p "$logs"
  : >"$log"
  logged "$log" fuzz/run.sh 60
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  say "fuzz: no finding in 60 s, ${runs:-?} inputs run ($(seconds_since "$start") s)"
  fuzz_verdict="fuzz clean"
}

# Runs one test stage, says in one line how it went, and adds what it counted to the totals.
run_test_stage() {
  local stage=$1 start=$SECONDS log=$logs/$1.log results=$logs/$1.junit.xml
  if [ "$stage" = fuzz ]; then
    run_fuzz_stage
    return
  fi
  [ -z "$(windows_arch_of "$stage")" ] || build_windows_qt "$(windows_arch_of "$stage")"
  build_preset "$stage"
  rm -f "$results"
  local passed=true count failed skipped note=""
  ctest --preset "$stage" -j "$jobs" --output-junit "$results" >>"$log" 2>&1 || passed=false
  if [ ! -s "$results" ]; then
    tail -n 60 "$log" >&2
    say "$stage: ctest left no record of its run (whole log: ${log#"$here"/})" >&2
    exit 1
  fi
  read -r count failed skipped < <(ctest_counts "$results")
  if ! $passed || [ "$failed" -ne 0 ]; then
    # Passing tests are left out; the failures come with their output.
    grep -v -e ' Passed ' -e '^ *Start ' "$log" | tail -n 200 >&2
    say "$stage: $failed tests failed out of $count (whole log: ${log#"$here"/})" >&2
    exit 1
  fi
  [ "$skipped" -eq 0 ] || note=", $skipped of them skipped"
  tests_run=$((tests_run + count))
  say "$stage: $count tests passed$note ($(seconds_since "$start") s)"
}

# The stages named, each checked against the known ones, or all of them.
chosen_stages() {
  [ $# -gt 0 ] || set -- "${test_stages[@]}"
  local stage
  for stage in "$@"; do
    if [[ " ${test_stages[*]} " != *" $stage "* ]]; then
      echo "build.sh: no test stage \"$stage\"; the stages are: ${test_stages[*]}" >&2
      exit 2
    fi
    echo "$stage"
  done
}

case "${1:-}" in
  test)
    shift
    stages=$(chosen_stages "$@") || exit
    mapfile -t stages <<<"$stages"
    needed=("${core_packages[@]}" "${test_packages[@]}")
    [[ " ${stages[*]}" != *" windows-"* ]] || needed+=("${windows_packages[@]}")
    install_missing "${needed[@]}"
    for stage in "${stages[@]}"; do
      run_test_stage "$stage"
    done
    noun=stages
    [ ${#stages[@]} -ne 1 ] || noun=stage
    say "all ${#stages[@]} $noun passed: $tests_run tests${fuzz_verdict:+, $fuzz_verdict}"
    ;;
  run)
    install_missing "${core_packages[@]}" "${run_packages[@]}"
    say "building the viewer"
    build_preset default bmpviewer
    exec "$here/main/run.sh" "$here/build/default"
    ;;
  package)
    install_missing "${core_packages[@]}" "${package_packages[@]}"
    say "building what the package holds"
    build_preset package
    rm -rf build/package
    logged "$logs/package.log" cpack -G DEB -B build/package --config build/package-build/CPackConfig.cmake
    say "made $(ls build/package/*.deb); install it with: sudo apt install ./$(ls build/package/*.deb)"
    ;;
  windows)
    install_missing "${core_packages[@]}" "${windows_packages[@]}"
    mkdir -p build/package
    for preset in windows-x64 windows-x86; do
      build_windows_qt "$(windows_arch_of "$preset")"
      say "building the $preset installer"
      build_preset "$preset"
      rm -rf build/package/_CPack_Packages
      logged "$logs/$preset.log" cpack -G NSIS -B build/package --config "build/$preset/CPackConfig.cmake"
    done
    rm -rf build/package/_CPack_Packages
    say "made $(ls build/package/bmpviewer-*-windows-*.exe | tr '\n' ' ')"
    ;;
  bench)
    install_missing "${core_packages[@]}" "${bench_packages[@]}"
    exec "$here/bench/run.sh"
    ;;
  *)
    echo "usage: $0 test [${test_stages[*]}]... | run | package | windows | bench" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# cmake/qt-windows.sh [--where] ARCH [LOG]
# Builds the static Qt the Windows viewer and its tests link (QtCore, QtGui, QtWidgets, QtTest, the windows
# and offscreen platform plugins) for ARCH (x86_64 or i686) from Debian's own source of the installed
# qt6-base-dev, with the posix-thread MinGW-w64 compilers and the host's Qt tools, and prints the folder it is
# installed in. That folder is a cache outside the checkout, keyed by version, architecture and options, so a
# second run finds it and takes no time. The build's output goes to LOG (default: standard error); with a
# terminal on standard error its progress is shown on one line there. With --where it only prints the folder,
# built or not.
set -euo pipefail

# The smallest qtbase the viewer needs: no OpenGL, Vulkan, SQL, network, D-Bus, printing, ICU or image
# format plugins; tablet events off since Debian's source leaves out the wintab headers they need, and the
# DirectWrite 3 font database off since its source is left out of a static QtGui the windows plugin needs it in.
# The list is part of the cache's key: a change builds a new Qt.
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF
  -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_imageformatplugin=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF
)

# The cache folder of ARCH's build: Qt's version, the architecture, and a key of the options and the compiler.
cache_folder() {
  local arch=$1 version compiler key
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  compiler=$arch-w64-mingw32-g++-posix
  key=$(printf '%s\n' "${options[@]}" "$($compiler --version | head -n 1)" | sha256sum | cut -c 1-12)
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/bmpviewer/qt-$version-$arch-$key"
}

# A line on the terminal, when it is not the log, and in the log.
progress() {
  if [ -t 2 ] && [ "$log" != /dev/stderr ]; then printf '\r\033[Kqt-windows.sh: %s' "$*" >&2; fi
  echo "qt-windows.sh: $*" >&3
}

# Debian's source of exactly the installed version into WORK, through a sources list of our own for the archive and
# suite the package came from, so that the system's apt set-up stays as it is; prints the source folder.
fetch_source() {
  local work=$1 version origin uri suite component
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  progress "fetching Debian's qt6-base $version source"
  origin=$(apt-cache policy qt6-base-dev | awk -v v="$version" '
    $1 == "***" && $2 == v { mine = 1; next }
    mine && $2 ~ /^(https?|file):/ { split($3, s, "/"); print $2, s[1], s[2]; exit }')
  if [ -z "$origin" ]; then
    echo "qt-windows.sh: no archive offers qt6-base-dev $version (apt-cache policy qt6-base-dev)" >&2
    exit 1
  fi
  read -r uri suite component <<<"$origin"
  mkdir -p "$work/lists/partial" "$work/parts"
  echo "deb-src $uri $suite $component" >"$work/sources.list"
  local apt=(apt-get -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  "${apt[@]}" update >&3 2>&1
  (cd "$work" && "${apt[@]}" source "qt6-base=$version") >&3 2>&1
  find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1
}

# The host's moc, rcc and uic generate the code, found where the host's Qt says it lies; the target's code is
# compiled by MinGW-w64.
configure_qt() {
  local arch=$1 source=$2 build=$3 prefix=$4 here host_prefix host_libs
  here=$(cd "$(dirname "$0")/.." && pwd)
  host_prefix=$(qtpaths6 --query QT_HOST_PREFIX)
  host_libs=$(qtpaths6 --query QT_HOST_LIBS)
  progress "configuring Qt for $arch"
  cmake -S "$source" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/windows-mingw.cmake" -DBMPV_WINDOWS_ARCH="$arch" \
    -DQT_HOST_PATH="$host_prefix" -DQT_HOST_PATH_CMAKE_DIR="$host_libs/cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >&3 2>&1
}

# Ninja's "[step/steps]" lines become the one progress line.
build_qt() {
  local arch=$1 build=$2 line step
  cmake --build "$build" --parallel "$(nproc)" 2>&1 | while IFS= read -r line; do
    echo "$line" >&3
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      step=${BASH_REMATCH[1]}
      if [ $((step % 20)) -eq 0 ] || [ "$step" = "${BASH_REMATCH[2]}" ]; then
        progress "building Qt for $arch: step $step of ${BASH_REMATCH[2]}"
      fi
    fi
  done
}

# Installed beside the cache folder and moved into place whole, so a folder there is always a complete Qt.
install_qt() {
  local build=$1 cache=$2
  cmake --install "$build" >&3 2>&1
  touch "$cache.partial/.complete"
  rm -rf "$cache"
  mv "$cache.partial" "$cache"
}

# Read whole before it runs, so that an edit of this file cannot disturb a build under way.
main() {
  local where=false
  if [ "${1:-}" = --where ]; then
    where=true
    shift
  fi
  local arch=${1:?usage: cmake/qt-windows.sh [--where] x86_64|i686 [LOG]}
  log=${2:-/dev/stderr}
  case "$arch" in x86_64 | i686) ;; *) echo "qt-windows.sh: ARCH must be x86_64 or i686, not $arch" >&2; exit 2 ;; esac
  local cache
  cache=$(cache_folder "$arch")
  if $where || [ -e "$cache/.complete" ]; then
    echo "$cache"
    exit 0
  fi
  exec 3>>"$log"
  work=$(mktemp -d "${TMPDIR:-/tmp}/bmpv-qt-$arch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local source
  source=$(fetch_source "$work")
  rm -rf "$cache.partial"
  configure_qt "$arch" "$source" "$work/build" "$cache.partial"
  build_qt "$arch" "$work/build"
  install_qt "$work/build" "$cache"
  progress "Qt for $arch installed in $cache"
  if [ -t 2 ] && [ "$log" != /dev/stderr ]; then echo >&2; fi
  echo "$cache"
}
main "$@"; exit

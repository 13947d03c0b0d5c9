#!/usr/bin/env bash
# main/run.sh BUILD_DIR   starts the built viewer in the folder that holds the sample ball_01.bmp
set -euo pipefail
build=$(cd "${1:?usage: main/run.sh BUILD_DIR}" && pwd)
viewer="$build/main/bmpviewer"
sample_dir="$build/sample"
for needed in "$viewer" "$sample_dir/ball_01.bmp"; do
  if [ ! -e "$needed" ]; then
    echo "run.sh: $needed is missing; build first (./build.sh run does both)" >&2
    exit 1
  fi
done

# True when an X display named :N has its socket here, or is elsewhere and cannot be checked here.
x_display_reachable() {
  local number
  if command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo >/dev/null 2>&1
    return
  fi
  case "$DISPLAY" in
    :*) number=${DISPLAY#:}; number=${number%%.*}; [ -S "/tmp/.X11-unix/X$number" ] ;;
    *) return 0 ;;
  esac
}

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ -z "${DISPLAY:-}" ] || ! x_display_reachable; then
    echo "run.sh: no display can be reached; start it under Xvfb with 'xvfb-run -a ./build.sh run'," \
         "or without a window with 'QT_QPA_PLATFORM=offscreen ./build.sh run'" >&2
    exit 1
  fi
fi

cd "$sample_dir"
exec "$viewer"

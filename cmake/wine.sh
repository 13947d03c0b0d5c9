#!/bin/sh
# wine.sh LOADER WINEARCH PREFIX PROGRAM [ARGUMENT...]
# Runs a Windows console program under Wine in the build's own prefix, with no display and no dialogs.
set -eu
loader=$1
export WINEARCH=$2
export WINEPREFIX=$3
shift 3
export WINEDEBUG=-all
# No Mono or Gecko install prompt while the prefix is made: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Debian's Wine has no preloader to hold the fixed addresses Wine needs before the system fills them: in a
# randomised address space the program's heap sometimes starts on them and the program dies as it starts
# ("failed to map the shared user data"). Without randomisation the layout is the same at every start, and
# the programs it starts inherit it.
fixed_layout="setarch $(uname -m) --addr-no-randomize"
if [ ! -e "$WINEPREFIX/.bmpv-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Made once, by the first program to start, under a server of its own that has ended before the prefix is
  # ready; any started meanwhile wait for it.
  flock "$WINEPREFIX.lock" sh -c '
    [ -e "$WINEPREFIX/.bmpv-ready" ] && exit 0
    $2 "$1" wineboot.exe --init </dev/null >/dev/null 2>&1
    "$(dirname "$1")/wineserver" -w
    touch "$WINEPREFIX/.bmpv-ready"' sh "$loader" "$fixed_layout"
fi
# A server that stays up while the caller lives; descriptor 9 is kept from every program (wine-server.sh).
wine_server_script=$(cd "$(dirname "$0")" && pwd)/wine-server.sh
. "$wine_server_script"
wine_server_join "$(dirname "$loader")/wineserver"
# The program's output goes through files, not straight to the caller: Wine's server and service
# processes inherit whatever the program holds and outlive it, which would keep a test runner waiting on
# its pipes.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# A program started in the background reads /dev/null unless given the caller's input explicitly.
exec 3<&0
$fixed_layout "$loader" "$@" <&3 3<&- 9>&- >"$out" 2>"$err" &
program=$!
trap 'kill "$program" 2>/dev/null || true' INT TERM
status=0
wait "$program" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"

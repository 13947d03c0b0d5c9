#!/bin/sh
# wine.sh LOADER WINEARCH PREFIX PROGRAM [ARGUMENT...]
# Runs a Windows program under Wine in the build's own prefix, with no dialogs. Its windows are real windows on
# Wine's null display driver: they get their messages and draw, but no X server shows them.
set -eu
loader=$1
export WINEARCH=$2
export WINEPREFIX=$3
shift 3
# Quiet but for what stops a program before it runs, such as a DLL it needs that is missing.
export WINEDEBUG=-all,err+module
# No Mono or Gecko install prompt while the prefix is made: console programs need neither. No menu builder:
# it would put the prefix's Start-menu entries and file types into the host user's desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Debian's Wine has no preloader to hold the fixed addresses Wine needs before the system fills them: in a
# randomised address space the program's heap sometimes starts on them and the program dies as it starts
# ("failed to map the shared user data"). Without randomisation the layout is the same at every start, and
# the programs it starts inherit it.
fixed_layout="setarch $(uname -m) --addr-no-randomize"
# Wine keeps every QT_ variable of the host from Windows programs, lest the host's Qt settings reach a Windows Qt.
# The settings a test gives its program go on as BMPV_HOST_QT_..., which the Windows test programs take back.
for name in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
  eval "export BMPV_HOST_$name=\"\$$name\""
done
if [ ! -e "$WINEPREFIX/.bmpv-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Made once, by the first program to start, under a server of its own that has ended before the prefix is
  # ready; any started meanwhile wait for it.
  flock "$WINEPREFIX.lock" sh -c '
    [ -e "$WINEPREFIX/.bmpv-ready" ] && exit 0
    # The null display driver, set in the user'"'"'s registry before anything starts: the desktop takes its
    # driver once, as wineboot starts it, and keeps it for as long as the server runs. Debian'"'"'s Wine looks
    # for its own fonts (fonts-wine: Tahoma and the rest Windows has) elsewhere than they lie: their folder is
    # named as a font path of the user'"'"'s.
    mkdir -p "$WINEPREFIX"
    [ -e "$WINEPREFIX/user.reg" ] ||
      printf "WINE REGISTRY Version 2\n\n[Software\\\\\\\\Wine\\\\\\\\Drivers]\n\"Graphics\"=\"null\"\n\n[Software\\\\\\\\Wine\\\\\\\\Fonts]\n\"Path\"=\"Z:\\\\\\\\usr\\\\\\\\share\\\\\\\\wine\\\\\\\\fonts\"\n" >"$WINEPREFIX/user.reg"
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

#!/bin/sh
# wine-server.sh start|stop LOADER WINEARCH PREFIX: the Wine server a ctest run of a Windows build owns, started
# before its tests and stopped after them (CTestCustom.cmake). Sourced by wine.sh for the functions below.
#
# Wine's own server ends as soon as its last program does (Debian starts it with -p0), and a program that connects
# while it goes loses its connection ("recvmsg: Connection reset by peer"). So a run's programs all meet one
# server that outlasts every pause between them; outside a run (the build's generators, a test's own prefix)
# wine.sh runs one program at a time, each with a server of its own that it waits out. The run's server ends by
# itself two minutes after its last program where a run is cut short before it is stopped.
#
# PREFIX-server.lock is held by a program run alone and by start and stop; PREFIX-server.pid names the run's server.

# The prefix, made once, by the first program or run to need it, under a server of its own that has ended
# before the prefix is ready. Holds PREFIX.lock meanwhile on descriptor 7.
wine_prefix_ready() {
  [ -e "$WINEPREFIX/.bmpv-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 7>>"$WINEPREFIX.lock"
  flock 7
  if [ ! -e "$WINEPREFIX/.bmpv-ready" ]; then
    mkdir -p "$WINEPREFIX"
    # The null display driver, set in the user's registry before anything starts: the desktop takes its driver
    # once, as wineboot starts it, and keeps it for as long as the server runs. Debian's Wine looks for its own
    # fonts (fonts-wine: Tahoma and the rest Windows has) elsewhere than they lie: their folder is named as a font
    # path of the user's.
    [ -e "$WINEPREFIX/user.reg" ] || cat >"$WINEPREFIX/user.reg" <<'REGISTRY'
WINE REGISTRY Version 2

[Software\\Wine\\Drivers]
"Graphics"="null"

[Software\\Wine\\Fonts]
"Path"="Z:\\usr\\share\\wine\\fonts"
REGISTRY
    $wine_fixed_layout "$wine_loader" wineboot.exe --init </dev/null >/dev/null 2>&1 7>&-
    "$wine_server" -w
    touch "$WINEPREFIX/.bmpv-ready"
  fi
  exec 7>&-
}

# True while the run's server lives.
wine_server_owned() {
  wine_server_pid=$(cat "$WINEPREFIX-server.pid" 2>/dev/null) || return 1
  case $(cat /proc/"$wine_server_pid"/comm 2>/dev/null) in wineserver*) return 0 ;; *) return 1 ;; esac
}

# Holds PREFIX-server.lock on descriptor 8, once no program runs alone any more.
wine_server_lock() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>>"$WINEPREFIX-server.lock"
  flock 8
}

wine_server_start() {
  wine_prefix_ready
  wine_server_lock
  if ! wine_server_owned; then
    # In the foreground of a process of its own, so that its number is known; no descriptor of the caller's kept,
    # lest ctest wait on it.
    "$wine_server" -f -p120 </dev/null >/dev/null 2>&1 8>&- &
    echo $! >"$WINEPREFIX-server.pid"
  fi
  exec 8>&-
}

# Ends the run's server and every program still running in the prefix, and waits for them to end.
wine_server_stop() {
  wine_server_lock
  if wine_server_owned; then
    "$wine_server" -k 2>/dev/null || true
    "$wine_server" -w 2>/dev/null || true
  fi
  rm -f "$WINEPREFIX-server.pid"
  exec 8>&-
}

# What the functions need: the loader, the prefix and its server, and the fixed address layout.
wine_setup() {
  wine_loader=$1
  export WINEARCH=$2
  export WINEPREFIX=$3
  # Wine's server makes a folder of its own under TMPDIR, and one whose prefix is removed as it ends leaves it
  # behind: beside the prefix, it goes with the prefix's own folder.
  export TMPDIR=$WINEPREFIX-tmp
  mkdir -p "$TMPDIR"
  wine_server=$(dirname "$wine_loader")/wineserver
  # Debian's Wine has no preloader to hold the fixed addresses Wine needs before the system fills them: in a
  # randomised address space the program's heap sometimes starts on them and the program dies as it starts
  # ("failed to map the shared user data"). Without randomisation the layout is the same at every start, and
  # the programs it starts inherit it.
  wine_fixed_layout="setarch $(uname -m) --addr-no-randomize"
  # Quiet but for what stops a program before it runs, such as a DLL it needs that is missing.
  export WINEDEBUG=-all,err+module
  # No Mono or Gecko install prompt while the prefix is made: console programs need neither. No menu builder: it
  # would put the prefix's Start-menu entries and file types into the host user's desktop menus.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

if [ "${0##*/}" = wine-server.sh ]; then
  set -eu
  action=${1:-}
  shift || true
  [ $# -eq 3 ] || { echo "usage: wine-server.sh start|stop LOADER WINEARCH PREFIX" >&2; exit 2; }
  wine_setup "$@"
  case $action in
    start) wine_server_start ;;
    stop) wine_server_stop ;;
    *) echo "usage: wine-server.sh start|stop LOADER WINEARCH PREFIX" >&2; exit 2 ;;
  esac
fi

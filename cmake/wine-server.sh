# Sourced by wine.sh: the Wine server every program of a prefix meets.
#
# Wine's own server ends as soon as its last program does (Debian starts it with -p0), and a program that
# connects while it goes loses its connection ("recvmsg: Connection reset by peer"). So each program joins a
# server that stays up for as long as the process that started the program (ctest, a build step) lives, and
# that a watcher ends once every such process has gone: ended, failed or interrupted alike.
#
# In "$WINEPREFIX-server":
#   running.lock  held shared by each program while it starts and runs, and exclusively by the watcher while
#                 it ends the server, so that no program ever starts against a server that is going;
#   start.lock    held while a program looks for the server and the watcher and starts what is missing;
#   watcher.lock  held by the watcher for as long as it watches;
#   callers/      PID.START for each process that started a program, with its start time against reused PIDs.
# A program must not inherit descriptor 9 (running.lock): Wine's services start from the first program and
# would hold it for as long as the server runs.

# The start time of process $1 in clock ticks since boot; nothing once it has ended.
wine_server_started() {
  { read -r wine_server_stat </proc/"$1"/stat; } 2>/dev/null || return 0
  # The fields after the name, which may hold blanks and parentheses; the start time is the 20th of them.
  set -- ${wine_server_stat##*) }
  shift 19
  echo "$1"
}

# True while a caller lives; forgets those that have ended.
wine_server_callers_live() {
  wine_server_live=1
  for wine_server_caller in "$1"/callers/*.*; do
    [ -e "$wine_server_caller" ] || continue
    wine_server_name=${wine_server_caller##*/}
    if [ "$(wine_server_started "${wine_server_name%%.*}")" = "${wine_server_name#*.}" ]; then
      wine_server_live=0
    else
      rm -f "$wine_server_caller"
    fi
  done
  return $wine_server_live
}

# wine_server_join SERVER: registers the caller, makes sure that the server and its watcher run, and leaves
# running.lock held shared on descriptor 9 until the program's end.
wine_server_join() {
  wine_server_state=$WINEPREFIX-server
  mkdir -p "$wine_server_state/callers" "$WINEPREFIX"
  exec 9>>"$wine_server_state/running.lock"
  flock -s 9
  # A caller whose end could not be seen (none, or init) would keep the server forever: it is not registered,
  # and the server ends with the program.
  wine_server_caller_start=$(wine_server_started "$PPID")
  if [ "$PPID" -gt 1 ] && [ -n "$wine_server_caller_start" ]; then
    : >"$wine_server_state/callers/$PPID.$wine_server_caller_start"
  fi
  exec 8>>"$wine_server_state/start.lock"
  flock 8
  # -k0 only asks whether a server runs. A bounded persistence ends a server whose watcher was killed.
  if ! "$1" -k0 2>/dev/null; then
    "$1" -p60 </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&- || [ $? -eq 2 ] || {
      echo "wine.sh: cannot start $1 for $WINEPREFIX" >&2
      exit 125
    }
  fi
  exec 7>>"$wine_server_state/watcher.lock"
  if flock -n 7; then
    # In a session of its own, so that a Ctrl+C of the caller leaves it to end the server.
    setsid sh -c '. "$0"; wine_server_watch "$1" "$2"' "$wine_server_script" "$1" "$wine_server_state" \
      </dev/null >/dev/null 2>&1 8>&- 9>&- &
  fi
  exec 7>&- 8>&-
}

# wine_server_watch SERVER STATE, with watcher.lock held on descriptor 7: ends the server once no caller lives
# and no program runs, then lets go of watcher.lock before running.lock, so that a program that starts next
# finds neither and starts both again.
wine_server_watch() {
  cd /
  exec 9>>"$2/running.lock"
  while sleep 1; do
    wine_server_callers_live "$2" && continue
    flock -n 9 || continue
    if wine_server_callers_live "$2"; then
      flock -u 9
      continue
    fi
    "$1" -k 2>/dev/null || true
    "$1" -w 2>/dev/null || true
    exec 7>&-
    exit 0
  done
}

#!/bin/sh
# wine.sh LOADER WINEARCH PREFIX PROGRAM [ARGUMENT...]
# Runs a Windows program under Wine in the build's own prefix, with no dialogs. Its windows are real windows on
# Wine's null display driver: they get their messages and draw, but no X server shows them. It meets the server of
# the ctest run under way, or runs alone with a server of its own (wine-server.sh).
set -eu
. "$(cd "$(dirname "$0")" && pwd)/wine-server.sh"
wine_setup "$1" "$2" "$3"
shift 3
# Wine keeps every QT_ variable of the host from Windows programs, lest the host's Qt settings reach a Windows Qt.
# The settings a test gives its program go on as BMPV_HOST_QT_..., which the Windows test programs take back.
for name in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
  eval "export BMPV_HOST_$name=\"\$$name\""
done
wine_prefix_ready
alone=false
if ! wine_server_owned; then
  wine_server_lock
  # A run may have started its server while this waited.
  if wine_server_owned; then exec 8>&-; else alone=true; fi
fi
# The program's output goes through files, not straight to the caller: Wine's server and service
# processes inherit whatever the program holds and outlive it, which would keep a test runner waiting on
# its pipes.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# A program started in the background reads /dev/null unless given the caller's input explicitly.
exec 3<&0
$wine_fixed_layout "$wine_loader" "$@" <&3 3<&- 8>&- >"$out" 2>"$err" &
program=$!
trap 'kill "$program" 2>/dev/null || true' INT TERM
status=0
wait "$program" || status=$?
# Alone, the next program starts once this one's server has gone.
if $alone; then "$wine_server" -w 2>/dev/null || true; fi
cat "$out"
cat "$err" >&2
exit "$status"

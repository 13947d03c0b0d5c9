#!/usr/bin/env bash
# tests/package/check_menu_builder.sh WINE_SH LOADER WINEARCH
# Makes a fresh Wine prefix through WINE_SH, as every build and test prefix is made, and runs a program in it, with
# the XDG folders pointing into a scratch folder: Wine's menu builder, were it on, would put the prefix's file types
# and menus there (the host user's ~/.local/share and ~/.config otherwise). They must stay empty.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: check_menu_builder.sh WINE_SH LOADER WINEARCH" >&2; exit 2; }
wine_sh=$1 loader=$2 winearch=$3

. "$(dirname "$0")/wine_scratch.sh"
wine_scratch check_menu_builder "$loader"
WINEPREFIX=$scratch/prefix "$wine_sh" "$loader" "$winearch" "$scratch/prefix" cmd.exe /c ver >/dev/null
written=$(wine_scratch_desktop)
if [ -n "$written" ]; then
  echo "FAIL: making a prefix wrote into the desktop's menus and file types: $written" >&2
  exit 1
fi
echo "check_menu_builder.sh: a new prefix leaves the desktop's folders alone"

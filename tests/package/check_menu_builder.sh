#!/usr/bin/env bash
# tests/package/check_menu_builder.sh WINE_SH LOADER WINEARCH
# Makes a fresh Wine prefix through WINE_SH, as every build and test prefix is made, and runs a program in it, with
# the XDG folders pointing into a scratch folder: Wine's menu builder, were it on, would put the prefix's file types
# and menus there (the host user's ~/.local/share and ~/.config otherwise). They must stay empty.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: check_menu_builder.sh WINE_SH LOADER WINEARCH" >&2; exit 2; }
wine_sh=$1 loader=$2 winearch=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_menu_builder.XXXXXX")
remove_scratch() {
  WINEPREFIX=$scratch/prefix "${loader%/*}/wineserver" -k >/dev/null 2>&1 || true
  for _ in $(seq 300); do
    rm -rf "$scratch" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$scratch"
}
trap remove_scratch EXIT
export XDG_DATA_HOME=$scratch/xdg-data XDG_CONFIG_HOME=$scratch/xdg-config
mkdir "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
WINEPREFIX=$scratch/prefix "$wine_sh" "$loader" "$winearch" "$scratch/prefix" cmd.exe /c ver >/dev/null
written=$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" -mindepth 1 | head)
if [ -n "$written" ]; then
  echo "FAIL: making a prefix wrote into the desktop's menus and file types: $written" >&2
  exit 1
fi
echo "check_menu_builder.sh: a new prefix leaves the desktop's folders alone"

# Sourced by the Wine package tests: wine_scratch NAME LOADER makes the test's scratch folder, $scratch, with the
# desktop's XDG folders in it (where Wine's menu builder, were it on, would write), and removes it at the exit,
# once the Wine servers of the prefixes in it ($scratch/prefix*) have ended: they and their last programs write
# into a prefix as they end, so the folder goes once nothing writes there any more, for up to 30 s.
wine_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  wine_scratch_server=${2%/*}/wineserver
  trap wine_scratch_remove EXIT
  export XDG_DATA_HOME=$scratch/xdg-data XDG_CONFIG_HOME=$scratch/xdg-config
  mkdir "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
}

wine_scratch_remove() {
  local dir
  for dir in "$scratch"/prefix*; do
    # The server's own folder lies beside its prefix (wine-server.sh), and this call must look for it there.
    [[ $dir == *-tmp ]] && continue
    [ -d "$dir" ] && WINEPREFIX=$dir TMPDIR=$dir-tmp "$wine_scratch_server" -k >/dev/null 2>&1 || true
  done
  for _ in $(seq 300); do
    rm -rf "$scratch" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$scratch"
}

# What the prefixes' menus and file types left in the desktop's folders; nothing while the menu builder is off.
wine_scratch_desktop() { find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" -mindepth 1 | head; }

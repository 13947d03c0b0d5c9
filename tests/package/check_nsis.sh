#!/usr/bin/env bash
# tests/package/check_nsis.sh BUILD_DIR VERSION NAME WINE_SH LOADER WINEARCH START_MENU_ENTRY LINUX_VIEWER
# Builds the Windows installer from BUILD_DIR with CPack in a scratch folder, installs it silently into a fresh Wine
# prefix of its own architecture (as Windows 10), checks what it installed, starts the viewer from its Start-menu
# entry's target and closes it, compares its ListBox1.txt with the Linux viewer's for the same file, checks that
# neither the uninstaller nor an upgrade changes anything while the viewer runs, then uninstalls and checks that
# nothing it installed is left, in the folders or the registry. Then the refusals: on Windows 7, and for the 64-bit
# one on 32-bit Windows; and the 32-bit one once more on 64-bit Windows, in Program Files (x86). Wine's menu
# builder, should it run, would write into the XDG folders, which point into the scratch folder and must stay
# empty. NAME is x64 or x86. Exit 77: a tool or the Linux viewer is missing.
set -euo pipefail
usage="usage: check_nsis.sh BUILD_DIR VERSION NAME WINE_SH LOADER WINEARCH START_MENU_ENTRY LINUX_VIEWER"
[ $# -eq 8 ] || { echo "$usage" >&2; exit 2; }
build=$1 version=$2 name=$3 wine_sh=$4 loader=$5 winearch=$6 start_menu_entry=$7 linux_viewer=$8

for tool in cpack makensis file cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check_nsis.sh: $tool is missing (apt-get install cmake nsis file)" >&2; exit 77; }
done
if [ ! -x "$linux_viewer" ]; then
  echo "check_nsis.sh: no Linux viewer at $linux_viewer to compare with (build the default preset first)" >&2
  exit 77
fi

. "$(dirname "$0")/wine_scratch.sh"
wine_scratch check_nsis "$loader"
prefix=$scratch/prefix
# The prefixes: this architecture's, and the other's (64-bit Windows for the 32-bit installer, 32-bit Windows for
# the 64-bit one), each with the loader and WINEARCH of its own.
case $winearch in
  win64) other_loader=${loader%/*}/wine other_winearch=win32 ;;
  *) other_loader=${loader%/*}/wine64 other_winearch=win64 ;;
esac
wine_in() { WINEPREFIX=$1 "$wine_sh" "$2" "$3" "$1" "${@:4}"; }
wine() { wine_in "$prefix" "$loader" "$winearch" "$@"; }
other_prefix=$scratch/prefix-other
wine_other() { wine_in "$other_prefix" "$other_loader" "$other_winearch" "$@"; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G NSIS -B "$scratch/package" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G NSIS" >&2
  exit 1
fi
installer=$scratch/package/bmpviewer-$version-windows-$name.exe
[ -f "$installer" ] || { ls "$scratch/package" >&2; echo "FAIL: no $installer" >&2; exit 1; }

# What Wine calls its Windows: 7 unless told, which the installers refuse.
windows_version() { "wine${2:-}" winecfg.exe /v "$1" >/dev/null || fail "winecfg /v $1 ended with $?"; }
windows_version win10

wine "$installer" /S || fail "the silent installation ended with $?"
folder="$prefix/drive_c/Program Files/bmpviewer"
windows_folder='C:\Program Files\bmpviewer'
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/BMP Viewer"
windows_menu_entry='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\BMP Viewer\BMP Viewer.lnk'
installed_files() { (cd "$1" && find . -type f | sort | tr '\n' ' '); }
every_file='./LICENSE ./Uninstall.exe ./ball_01.bmp ./bmpreport.exe ./bmpviewer-launcher.exe ./bmpviewer.exe '
installed=$(installed_files "$folder")
[ "$installed" = "$every_file" ] || fail "installed files: $installed"
[ -f "$menu/BMP Viewer.lnk" ] || fail "no Start-menu entry BMP Viewer"
case $name in
  x64) kind='PE32+ executable (GUI) x86-64' ;;
  x86) kind='PE32 executable (GUI) Intel 80386' ;;
esac
for program in bmpviewer.exe bmpviewer-launcher.exe; do
  file -b "$folder/$program" | grep -q "^$kind" || fail "$program is $(file -b "$folder/$program")"
done
wine reg.exe query 'HKLM\Software\Classes\Applications\bmpviewer.exe\shell\open\command' 2>/dev/null |
  grep -qF "\"$windows_folder\\bmpviewer-launcher.exe\" \"%1\"" || fail "no Open with command for bmpviewer.exe"
wine reg.exe query 'HKLM\Software\Classes\.bmp\OpenWithList\bmpviewer.exe' >/dev/null 2>&1 ||
  fail "not in the Open with list of .bmp files"
wine reg.exe query 'HKLM\Software\Classes\.bmp' /ve 2>/dev/null | grep -qi bmpviewer &&
  fail "made the default program for .bmp files"

# The entry's target starts the viewer in the user's own folder, with a copy of the sample: a 24-bit picture.
target=$(wine "$start_menu_entry" "$windows_menu_entry") || fail "starting the entry and closing the viewer ended with $?"
[ "${target%$'\r'}" = "$windows_folder\\bmpviewer-launcher.exe" ] || fail "the entry starts $target"
home=$(find "$prefix/drive_c/users" -mindepth 4 -maxdepth 4 -type d -path '*/AppData/Local/bmpviewer' | head -n 1)
[ -n "$home" ] || fail "no folder of the user's own"
cmp -s "$home/ball_01.bmp" "$folder/ball_01.bmp" || fail "the user's folder holds no copy of the sample"

# The Linux viewer on the same file (ARGUMENT... where given), ended by SIGTERM as its close box would end it, once
# its handler is in place; its ListBox1.txt is left in $scratch/linux.
mkdir -m 0700 "$scratch/runtime"
linux_list() {
  rm -rf "$scratch/linux" && mkdir "$scratch/linux" && cp "$folder/ball_01.bmp" "$scratch/linux/"
  (cd "$scratch/linux" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" "$linux_viewer" "$@") &
  local viewer=$! status started=$SECONDS ready=false running
  # However long a loaded machine takes to start it: a SIGTERM before its handler is in place ends it unasked. Until
  # it runs the viewer the process is this script's forked shell, which for a moment keeps the script's own handlers,
  # SIGTERM's among them (the EXIT trap has bash catch it), and which a SIGTERM would end through that trap. So a
  # caught SIGTERM counts only once the process runs the viewer; that is looked at first, as nothing replaces it.
  while :; do
    running=false
    [ "/proc/$viewer/exe" -ef "$linux_viewer" ] && running=true
    status=$(cat "/proc/$viewer/status" 2>/dev/null || true)
    if $running && [[ $status =~ SigCgt:.([0-9a-f]+) ]] && [ $((0x${BASH_REMATCH[1]} >> 14 & 1)) -eq 1 ]; then
      ready=true
      break
    fi
    if [[ -z $status || $status =~ State:.Z ]] || [ $((SECONDS - started)) -ge 600 ]; then
      fail "the Linux viewer set no handler for SIGTERM in $((SECONDS - started)) s"
      break
    fi
    sleep 0.05
  done
  if $ready; then
    kill -TERM "$viewer"
  else
    # Ended outright: the shell it may still be would take a SIGTERM through the script's EXIT trap.
    kill -KILL "$viewer" 2>/dev/null || true
  fi
  wait "$viewer" || fail "the Linux viewer ended with $? ($((SECONDS - started)) s after its start; handler in place: $ready)"
}
linux_list
cmp "$home/ListBox1.txt" "$scratch/linux/ListBox1.txt" || fail "ListBox1.txt differs from the Linux viewer's"

# "Open with" on another picture, here one cut short: the launcher runs the viewer on it in the same folder.
mkdir "$prefix/drive_c/pictures"
head -c 1000 "$folder/ball_01.bmp" >"$prefix/drive_c/pictures/cut short.bmp"
wine "$start_menu_entry" "$windows_folder\\bmpviewer-launcher.exe" 'C:\pictures\cut short.bmp' >/dev/null ||
  fail "opening a picture with the viewer and closing it ended with $?"
cp "$prefix/drive_c/pictures/cut short.bmp" "$scratch/cut short.bmp"
linux_list "$scratch/cut short.bmp"
cmp "$home/ListBox1.txt" "$scratch/linux/ListBox1.txt" || fail "Open with: ListBox1.txt differs from the Linux viewer's"

# While the viewer runs, the uninstaller run in place (so that its exit code is the caller's) and an upgrade refuse
# and change nothing. The in-place command goes through a batch file, as _?= must stand unquoted at its end.
hold=$prefix/drive_c/hold
mkdir "$hold"
# Outside a ctest run's prefix wine.sh runs one program at a time; the viewer held open and the programs run beside
# it meet one server of the prefix's own instead, as a run's programs do.
wine_server_sh=${wine_sh%/*}/wine-server.sh
sh "$wine_server_sh" start "$loader" "$winearch" "$prefix"
BMPV_HOLD_DIR='C:\hold' wine "$start_menu_entry" "$windows_menu_entry" >/dev/null &
held=$!
for _ in $(seq 600); do
  [ -e "$hold/shown" ] && break
  sleep 0.1
done
[ -e "$hold/shown" ] || fail "the viewer held open did not show"
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$windows_folder" "$windows_folder" >"$hold/uninstall.bat"
status=0
wine cmd.exe /c 'C:\hold\uninstall.bat' || status=$?
[ "$status" -ne 0 ] || fail "uninstalling while the viewer runs reported success"
[ "$(installed_files "$folder")" = "$every_file" ] || fail "uninstalling while the viewer runs left $(installed_files "$folder")"
[ -f "$menu/BMP Viewer.lnk" ] || fail "uninstalling while the viewer runs removed the Start-menu entry"
status=0
wine "$installer" /S || status=$?
[ "$status" -ne 0 ] || fail "upgrading while the viewer runs reported success"
[ "$(installed_files "$folder")" = "$every_file" ] || fail "upgrading while the viewer runs left $(installed_files "$folder")"
touch "$hold/release"
wait "$held" || fail "the viewer held open ended with $?"
sh "$wine_server_sh" stop "$loader" "$winearch" "$prefix"

# Nothing of ours in the registry, either view of it, once the uninstaller is done.
registry_names_ours() {
  local hive
  for hive in HKLM HKCU; do
    rm -f "$2/drive_c/hold/$hive.reg"
    "$1" reg.exe export "$hive" "C:\\hold\\$hive.reg" /y >/dev/null || fail "reg export $hive ended with $?"
    iconv -f UTF-16LE -t UTF-8 "$2/drive_c/hold/$hive.reg" | grep -iE 'bmpviewer|BMP Viewer' || true
  done
}

# The uninstaller runs from a copy of its own, so the folder and the entry go once that copy is done.
uninstall() {
  "$1" "$2/Uninstall.exe" /S || fail "the silent uninstallation ended with $?"
  for _ in $(seq 600); do
    [ -e "$2" ] || [ -e "$3" ] || break
    sleep 0.1
  done
  [ ! -e "$2" ] || fail "left behind: $(cd "$2" && find . | tr '\n' ' ')"
  [ ! -e "$3" ] || fail "the Start-menu entry is left"
}
uninstall wine "$folder" "$menu"
left=$(registry_names_ours wine "$prefix")
[ -z "$left" ] || fail "left in the registry: $left"

# Windows older than 10 is refused, with nothing installed.
windows_version win7
status=0
wine "$installer" /S || status=$?
[ "$status" -ne 0 ] || fail "the installation on Windows 7 reported success"
[ ! -e "$folder" ] || fail "the refused installation on Windows 7 installed $(installed_files "$folder")"
left=$(registry_names_ours wine "$prefix")
[ -z "$left" ] || fail "the refused installation on Windows 7 left in the registry: $left"

# The other Windows: the 64-bit installer refuses 32-bit Windows; the 32-bit one installs on 64-bit Windows, in
# Program Files (x86), and starts and uninstalls there as well.
windows_version win10 _other
other_folder="$other_prefix/drive_c/Program Files (x86)/bmpviewer"
status=0
wine_other "$installer" /S || status=$?
if [ "$name" = x64 ]; then
  [ "$status" -ne 0 ] || fail "the 64-bit installation on 32-bit Windows reported success"
  [ -z "$(find "$other_prefix/drive_c" -path '*/bmpviewer*' -print -quit)" ] ||
    fail "the refused 64-bit installation on 32-bit Windows installed $(find "$other_prefix/drive_c" -path '*/bmpviewer*')"
else
  [ "$status" -eq 0 ] || fail "the installation on 64-bit Windows ended with $status"
  installed=$(installed_files "$other_folder")
  [ "$installed" = "$every_file" ] || fail "installed files on 64-bit Windows: $installed"
  other_menu="$other_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/BMP Viewer"
  target=$(wine_other "$start_menu_entry" "$windows_menu_entry") ||
    fail "on 64-bit Windows, starting the entry and closing the viewer ended with $?"
  [ "${target%$'\r'}" = 'C:\Program Files (x86)\bmpviewer\bmpviewer-launcher.exe' ] ||
    fail "on 64-bit Windows the entry starts $target"
  uninstall wine_other "$other_folder" "$other_menu"
fi
mkdir -p "$other_prefix/drive_c/hold"
left=$(registry_names_ours wine_other "$other_prefix")
[ -z "$left" ] || fail "left in the registry of $other_winearch Windows: $left"

# Wine's menu builder stayed off: nothing of the prefixes' menus reached the desktop's folders.
desktop=$(wine_scratch_desktop)
[ -z "$desktop" ] || fail "written into the desktop's menus and icons: $desktop"

if [ "$failures" -ne 0 ]; then
  echo "check_nsis.sh: $failures failure(s)" >&2
  exit 1
fi
echo "check_nsis.sh: bmpviewer-$version-windows-$name.exe installs, starts, matches the Linux viewer, refuses what it must and uninstalls"

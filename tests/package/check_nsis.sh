#!/usr/bin/env bash
# tests/package/check_nsis.sh BUILD_DIR VERSION NAME WINE_SH LOADER WINEARCH START_MENU_ENTRY LINUX_VIEWER
# Builds the Windows installer from BUILD_DIR with CPack in a scratch folder, installs it silently into a fresh Wine
# prefix, checks what it installed, starts the viewer from its Start-menu entry's target and closes it, compares
# its ListBox1.txt with the Linux viewer's for the same file, then uninstalls and checks that nothing it installed
# is left. NAME is x64 or x86. Exit 77: a tool or the Linux viewer is missing.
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

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_nsis.XXXXXX")
prefix=$scratch/prefix
trap '"${loader%/*}/wineserver" -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
export WINEPREFIX=$prefix
wine() { "$wine_sh" "$loader" "$winearch" "$prefix" "$@"; }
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

wine "$installer" /S || fail "the silent installation ended with $?"
folder="$prefix/drive_c/Program Files/bmpviewer"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/BMP Viewer"
installed=$(cd "$folder" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./LICENSE ./Uninstall.exe ./ball_01.bmp ./bmpreport.exe ./bmpviewer-launcher.exe ./bmpviewer.exe " ] ||
  fail "installed files: $installed"
[ -f "$menu/BMP Viewer.lnk" ] || fail "no Start-menu entry BMP Viewer"
case $name in
  x64) kind='PE32+ executable (GUI) x86-64' ;;
  x86) kind='PE32 executable (GUI) Intel 80386' ;;
esac
for program in bmpviewer.exe bmpviewer-launcher.exe; do
  file -b "$folder/$program" | grep -q "^$kind" || fail "$program is $(file -b "$folder/$program")"
done
wine reg.exe query 'HKLM\Software\Classes\Applications\bmpviewer.exe\shell\open\command' 2>/dev/null |
  grep -qF '"C:\Program Files\bmpviewer\bmpviewer-launcher.exe" "%1"' || fail "no Open with command for bmpviewer.exe"
wine reg.exe query 'HKLM\Software\Classes\.bmp\OpenWithList\bmpviewer.exe' >/dev/null 2>&1 ||
  fail "not in the Open with list of .bmp files"
wine reg.exe query 'HKLM\Software\Classes\.bmp' /ve 2>/dev/null | grep -qi bmpviewer &&
  fail "made the default program for .bmp files"

# The entry's target starts the viewer in the user's own folder, with a copy of the sample: a 24-bit picture.
target=$(wine "$start_menu_entry" 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\BMP Viewer\BMP Viewer.lnk') ||
  fail "starting the entry and closing the viewer ended with $?"
[ "${target%$'\r'}" = 'C:\Program Files\bmpviewer\bmpviewer-launcher.exe' ] || fail "the entry starts $target"
home=$(find "$prefix/drive_c/users" -mindepth 4 -maxdepth 4 -type d -path '*/AppData/Local/bmpviewer' | head -n 1)
[ -n "$home" ] || fail "no folder of the user's own"
cmp -s "$home/ball_01.bmp" "$folder/ball_01.bmp" || fail "the user's folder holds no copy of the sample"

# The Linux viewer on the same file (ARGUMENT... where given), ended by SIGTERM as its close box would end it, once
# its handler is in place; its ListBox1.txt is left in $scratch/linux.
mkdir -m 0700 "$scratch/runtime"
linux_list() {
  rm -rf "$scratch/linux" && mkdir "$scratch/linux" && cp "$folder/ball_01.bmp" "$scratch/linux/"
  (cd "$scratch/linux" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" "$linux_viewer" "$@") &
  local viewer=$! caught
  for _ in $(seq 600); do
    caught=$(sed -n 's/^SigCgt:\t//p' "/proc/$viewer/status" 2>/dev/null || true)
    [ -n "$caught" ] && [ $((0x$caught >> 14 & 1)) -eq 1 ] && break
    sleep 0.05
  done
  kill -TERM "$viewer"
  wait "$viewer" || fail "the Linux viewer ended with $?"
}
linux_list
cmp "$home/ListBox1.txt" "$scratch/linux/ListBox1.txt" || fail "ListBox1.txt differs from the Linux viewer's"

# "Open with" on another picture, here one cut short: the launcher runs the viewer on it in the same folder.
mkdir "$prefix/drive_c/pictures"
head -c 1000 "$folder/ball_01.bmp" >"$prefix/drive_c/pictures/cut short.bmp"
wine "$start_menu_entry" 'C:\Program Files\bmpviewer\bmpviewer-launcher.exe' 'C:\pictures\cut short.bmp' >/dev/null ||
  fail "opening a picture with the viewer and closing it ended with $?"
cp "$prefix/drive_c/pictures/cut short.bmp" "$scratch/cut short.bmp"
linux_list "$scratch/cut short.bmp"
cmp "$home/ListBox1.txt" "$scratch/linux/ListBox1.txt" || fail "Open with: ListBox1.txt differs from the Linux viewer's"

# The uninstaller runs from a copy of its own, so the folder and the entry go once that copy is done.
wine "$folder/Uninstall.exe" /S || fail "the silent uninstallation ended with $?"
for _ in $(seq 600); do
  [ -e "$folder" ] || [ -e "$menu" ] || break
  sleep 0.1
done
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the Start-menu entry is left"
wine reg.exe query 'HKLM\Software\Classes\Applications\bmpviewer.exe' >/dev/null 2>&1 && fail "Open with is left"
wine reg.exe query 'HKLM\Software\Classes\.bmp\OpenWithList\bmpviewer.exe' >/dev/null 2>&1 &&
  fail "the Open with list of .bmp files still names the viewer"

if [ "$failures" -ne 0 ]; then
  echo "check_nsis.sh: $failures failure(s)" >&2
  exit 1
fi
echo "check_nsis.sh: bmpviewer-$version-windows-$name.exe installs, starts, matches the Linux viewer and uninstalls"

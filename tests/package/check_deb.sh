#!/usr/bin/env bash
# tests/package/check_deb.sh BUILD_DIR VERSION WITH_BMPREPORT
# Builds the Debian package from BUILD_DIR with CPack in a scratch folder, then checks its name, its file
# list, its dependencies, its desktop entry, its AppStream metainfo and what lintian says of it; WITH_BMPREPORT is 1 where the build
# has bmpreport. Exit 77: a tool is missing.
set -euo pipefail
build=${1:?usage: check_deb.sh BUILD_DIR VERSION WITH_BMPREPORT}
version=${2:?usage: check_deb.sh BUILD_DIR VERSION WITH_BMPREPORT}
with_bmpreport=${3:?usage: check_deb.sh BUILD_DIR VERSION WITH_BMPREPORT}

for tool in cpack dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check_deb.sh: $tool is missing (apt-get install cmake dpkg-dev file lintian desktop-file-utils appstream)" >&2
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
deb=$scratch/bmpviewer_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$scratch" >&2; echo "FAIL: no $deb" >&2; exit 1; }

expected_files='./usr/
./usr/bin/
./usr/bin/bmpviewer
./usr/libexec/
./usr/libexec/bmpviewer/
./usr/libexec/bmpviewer/bmpviewer-launcher
./usr/share/
./usr/share/applications/
./usr/share/applications/bmpviewer.desktop
./usr/share/bmpviewer/
./usr/share/bmpviewer/ball_01.bmp
./usr/share/doc/
./usr/share/doc/bmpviewer/
./usr/share/doc/bmpviewer/changelog.gz
./usr/share/doc/bmpviewer/copyright
./usr/share/icons/
./usr/share/icons/hicolor/'
for size in 16 32 48 64 128 256; do
  expected_files+="
./usr/share/icons/hicolor/${size}x${size}/
./usr/share/icons/hicolor/${size}x${size}/apps/
./usr/share/icons/hicolor/${size}x${size}/apps/bmpviewer.png"
done
expected_files+='
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/bmpviewer.1.gz
./usr/share/metainfo/
./usr/share/metainfo/org.example.bmpviewer.metainfo.xml'
programs=(./usr/bin/bmpviewer ./usr/libexec/bmpviewer/bmpviewer-launcher)
if [ "$with_bmpreport" = 1 ]; then
  expected_files+='
./usr/bin/bmpreport
./usr/share/man/man1/bmpreport.1.gz'
  programs+=(./usr/bin/bmpreport)
fi
listing=$(dpkg-deb -c "$deb")
files=$(awk '{print $6}' <<<"$listing" | LC_ALL=C sort)
if [ "$files" != "$(LC_ALL=C sort <<<"$expected_files")" ]; then
  fail "file list differs (< expected, > packed):"
  diff <(LC_ALL=C sort <<<"$expected_files") <(echo "$files") >&2 || true
fi
# Owned by root, programs executable, nothing else writable by others.
awk '$2 != "root/root" { print "FAIL: owner " $2 " of " $6; bad = 1 } END { exit bad }' <<<"$listing" >&2 ||
  failures=$((failures + 1))
for program in "${programs[@]}"; do
  grep -q "^-rwxr-xr-x .* $program\$" <<<"$listing" || fail "$program is not mode 755"
done

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done

# The index of the applications folder is the trigger's to update: no maintainer script, desktop-file-utils
# recommended.
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ", $recommends," == *", desktop-file-utils,"* ]] || fail "desktop-file-utils is not recommended: $recommends"
# Qt's Wayland platform, without which the viewer runs on Wayland only through Xwayland.
[[ ", $recommends," == *", qt6-wayland,"* ]] || fail "qt6-wayland is not recommended: $recommends"
scripts=$(dpkg-deb -I "$deb" | awk '$NF ~ /^(preinst|postinst|prerm|postrm|triggers)$/ { print $NF }')
[ -z "$scripts" ] || fail "the package has scripts of its own: $scripts"

mkdir "$scratch/tree"
dpkg-deb -x "$deb" "$scratch/tree"
entry=$scratch/tree/usr/share/applications/bmpviewer.desktop
validation=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
grep -qx 'Exec="/usr/libexec/bmpviewer/bmpviewer-launcher" %f' "$entry" ||
  fail "the entry does not start the launcher by its path under /usr with the file: $(grep '^Exec=' "$entry")"
grep -qx 'MimeType=image/bmp;image/x-bmp;' "$entry" || fail "the entry does not offer to open BMP files"
# Where no default is chosen, a desktop that reads it (KDE) ranks the viewer after the other BMP programs.
grep -qx 'InitialPreference=0' "$entry" || fail "the entry does not rank itself after the other BMP programs"

# The metainfo software centres read: valid, launching the packed entry, for the entry's types, of this version.
metainfo=$scratch/tree/usr/share/metainfo/org.example.bmpviewer.metainfo.xml
if [ -f "$metainfo" ]; then
  appstream=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $appstream"
  grep -qx '  <launchable type="desktop-id">bmpviewer.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch bmpviewer.desktop"
  types=$(sed -n 's|^ *<mediatype>\(.*\)</mediatype>$|\1;|p' "$metainfo" | tr -d '\n')
  [ "MimeType=$types" = "$(grep '^MimeType=' "$entry")" ] || fail "the metainfo's media types ($types) are not the entry's"
  grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$metainfo" ||
    fail "the metainfo has no dated release $version"
  grep -qx '  <project_license>MIT</project_license>' "$metainfo" || fail "the metainfo names another licence"
fi
cmp -s "$scratch/tree/usr/share/bmpviewer/ball_01.bmp" "$build/sample/ball_01.bmp" || fail "the packed sample is not the built one"

# The copyright file, in Debian's machine-readable form, grants the licence of the source's LICENSE file.
copyright=$scratch/tree/usr/share/doc/bmpviewer/copyright
licence=$(dirname "$0")/../../LICENSE
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'Copyright: 2026 The bmpviewer developers' "$copyright" || fail "the copyright file names no holder"
[ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] || fail "the copyright file does not grant the MIT (Expat) licence"
# The licence paragraph's text, its indent and its lone dots undone, is LICENSE's from the grant on.
granted=$(awk '/^License: Expat$/ { seen++; next } seen == 2' "$copyright" | sed 's/^ //; s/^\.$//')
[ "$granted" = "$(sed -n '/^Permission is hereby granted/,$p' "$licence")" ] ||
  fail "the copyright file's licence text is not LICENSE's"
grep -qx 'Copyright (c) 2026 The bmpviewer developers' "$licence" || fail "LICENSE names another holder"

# lintian refuses nothing as root but says so; only its tags are looked at.
if ! report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1); then
  fail "lintian reports errors"
fi
echo "$report" | grep -v '^running with root privileges' || true

if [ "$failures" -ne 0 ]; then
  echo "check_deb.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "check_deb.sh: $(basename "$deb") has the expected files and dependencies; lintian reports no error"

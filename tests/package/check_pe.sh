#!/usr/bin/env bash
# tests/package/check_pe.sh OBJDUMP NAME VERSION LICENSE VIEWER LAUNCHER REPORT
# Checks the headers and resources of the Windows programs as Windows reads them: the PE subsystem version 10.0,
# large address awareness for the 32-bit ones (NAME x86), a manifest in each (Windows 10 and 11, asInvoker,
# long names; the viewer per-monitor DPI aware) and a version resource with the product, the project's VERSION
# and the holder named in LICENSE. Exit 77: wrestool (icoutils) is missing.
set -euo pipefail
[ $# -eq 7 ] || { echo "usage: check_pe.sh OBJDUMP NAME VERSION LICENSE VIEWER LAUNCHER REPORT" >&2; exit 2; }
objdump=$1 name=$2 version=$3 licence=$4 viewer=$5 launcher=$6 report=$7
command -v wrestool >/dev/null 2>&1 || { echo "check_pe.sh: wrestool is missing (apt-get install icoutils)" >&2; exit 77; }

copyright=$(grep -m1 '^Copyright ' "$licence")
holder=$(sed -E 's/^Copyright \(c\) [0-9, -]+ //' <<<"$copyright")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The version resource's strings, one "Key=Value" a line: each value follows its key, both UTF-16 and ended by
# zeros, the key after the entry's binary length and type, which are kept out.
version_strings() {
  wrestool -x --raw --type=16 "$1" | iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n' | tr -d '\001-\011\013-\037' |
    awk -v keys="$VERSION_KEYS FileDescription" '
      BEGIN { n = split(keys, key, " ") }
      { for (i = 1; i <= n; i++) if (prev != "" && substr(prev, length(prev) - length(key[i]) + 1) == key[i]) print key[i] "=" $0 }
      $0 != "" { prev = $0 }'
}
VERSION_KEYS="ProductName ProductVersion FileVersion CompanyName LegalCopyright OriginalFilename"

check() {
  local program=$1 headers strings manifest
  local base=${program##*/}
  headers=$("$objdump" -p "$program")
  grep -qP '^MajorSubsystemVersion\t10$' <<<"$headers" || fail "$base: subsystem version is not 10"
  grep -qP '^MinorSubsystemVersion\t0$' <<<"$headers" || fail "$base: subsystem version is not 10.0"
  if [ "$name" = x86 ]; then
    grep -qx $'\tlarge address aware' <<<"$headers" || fail "$base: not large address aware"
  fi

  strings=$(version_strings "$program")
  local key expected
  for key in $VERSION_KEYS; do
    case $key in
      ProductName) expected="BMP Viewer" ;;
      ProductVersion | FileVersion) expected=$version ;;
      CompanyName) expected=$holder ;;
      LegalCopyright) expected=$copyright ;;
      OriginalFilename) expected=$base ;;
    esac
    grep -qxF "$key=$expected" <<<"$strings" || fail "$base: $key is not \"$expected\": $(grep "^$key=" <<<"$strings" || echo none)"
  done
  grep -q '^FileDescription=BMP Viewer' <<<"$strings" || fail "$base: its description does not name BMP Viewer"

  manifest=$(wrestool -x --raw --type=24 --name=1 "$program")
  [ -n "$manifest" ] || { fail "$base: no manifest"; return; }
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.buffer.read())' <<<"$manifest" ||
      fail "$base: the manifest is not well-formed XML"
  fi
  local wanted
  for wanted in '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
                '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
                '>true</longPathAware>'; do
    grep -qF "$wanted" <<<"$manifest" || fail "$base: the manifest lacks $wanted"
  done
  if [ "$program" = "$viewer" ]; then
    grep -qF '>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$manifest" || fail "$base: not per-monitor (v2) DPI aware"
    grep -qF '>true/pm</dpiAware>' <<<"$manifest" || fail "$base: no per-monitor DPI awareness for Windows 8.1"
  elif grep -q dpiAware <<<"$manifest"; then
    fail "$base: DPI aware, though only the viewer draws for the screen's scale"
  fi
}

for program in "$viewer" "$launcher" "$report"; do
  check "$program"
done

if [ "$failures" -ne 0 ]; then
  echo "check_pe.sh: $failures failure(s)" >&2
  exit 1
fi
echo "check_pe.sh: the three $name programs carry their manifests, versions and subsystem 10.0"

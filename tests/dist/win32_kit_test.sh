#!/bin/sh
# Makes the Windows kit of a win32 build with CPack, unpacks the zip, and
# builds a C client with the cross compiler against the unpacked kit alone,
# once through each import library, then runs the kit's shell and the client
# under wine.
# Run as: win32_kit_test.sh BUILD_DIR CLIENT_SOURCE VERSION WORK_DIR CC EMULATOR READOBJ EXPORT_LIST
set -eu
build="$1" client="$2" version="$3" work="$4" cc="$5" emulator="$6" readobj="$7" exports="$8"
fail() { echo "win32_kit_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/unpacked"
"${CPACK:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/zip" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip="$work/zip/velmorix-$version-win32.zip"
[ -f "$zip" ] || fail "no velmorix-$version-win32.zip among: $(ls "$work/zip")"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
kit="$work/unpacked/velmorix-$version-win32"
for f in bin/velmorix.dll bin/velm.exe include/velmorix.h lib/velmorix.def lib/libvelmorix.dll.a \
  lib/velmorix.lib README.md INTEGRATION.txt; do
  [ -f "$kit/$f" ] || fail "the kit lacks $f"
done

# The MSVC-style library: one short import record per function, binding the
# decorated symbol to the export of exactly that name.
"$readobj" "$kit/lib/velmorix.lib" >"$work/velmorix.lib.txt"
grep -E '^[A-Za-z]' "$exports" | while read -r name bytes _; do
  grep -B4 "^Symbol: _$name@$bytes\$" "$work/velmorix.lib.txt" | grep -q '^Name type: name$' ||
    echo "_$name@$bytes"
done >"$work/unbound.txt"
[ ! -s "$work/unbound.txt" ] || fail "velmorix.lib imports under other names: $(cat "$work/unbound.txt")"
grep -E '^[A-Za-z]' "$exports" | while read -r name bytes second _; do
  grep -qx "  _$name@$bytes" "$kit/lib/velmorix.def" && grep -qx "  $second" "$kit/lib/velmorix.def" ||
    echo "$name"
done >"$work/undefined.txt"
[ ! -s "$work/undefined.txt" ] || fail "velmorix.def lacks: $(cat "$work/undefined.txt")"

cd "$kit/bin"
answer="$("$emulator" velm.exe --version | tr -d '\r')"
[ "$answer" = "velm $version" ] || fail "velm.exe --version answered '$answer'"
"$emulator" velm.exe keys issue -k keys --year "$(date +%Y)" --pad-size 64K Master Dupont >/dev/null ||
  fail "velm.exe keys issue"
for lib in libvelmorix.dll.a velmorix.lib; do
  "$cc" -I"$kit/include" "$client" "$kit/lib/$lib" -o "client-$lib.exe" || fail "client against $lib"
  out="$("$emulator" "client-$lib.exe" 'keys\' Dupont | tr -d '\r')" || fail "client against $lib: $out"
  case "$out" in "round trip of "*) ;; *) fail "client against $lib printed '$out'" ;; esac
done
echo "win32_kit_test: $(basename "$zip") used by clients through both import libraries"

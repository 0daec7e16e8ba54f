#!/bin/sh
# Makes the Windows kit of a win32 build with CPack, unpacks the zip, checks
# its README against the header and the export list, and builds C clients
# with the cross compiler against the unpacked kit alone, once through each
# import library (the kit's own example, and the test's client), and the
# kit's example with Microsoft's tool options (clang-cl, lld-link) when
# present; then runs the kit's shell and the clients under wine.
# Run as: win32_kit_test.sh BUILD_DIR CLIENT_SOURCE VERSION WORK_DIR CC EMULATOR READOBJ EXPORT_LIST
# with CLANG_CL and LLD_LINK naming those tools in the environment.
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
  lib/velmorix.lib README.txt LICENSE.txt examples/client.c; do
  [ -f "$kit/$f" ] || fail "the kit lacks $f"
done
[ ! -e "$kit/README.md" ] || fail "the kit holds the developers' README.md"

# The README names every status of the header's list with its code and
# message, and every export under both names, marking those that hand out
# blocks. Its table lines compare with runs of spaces made one.
tr -d '\r' <"$kit/README.txt" | sed 's/   */ /g; s/^ //; s/ $//' >"$work/README.lines"
sed -n 's/^ *X(\(-*[0-9]*\), *\([A-Z_]*\), *"\(.*\)").*/\1 \2 \3/p' "$kit/include/velmorix.h" \
  >"$work/statuses.txt"
[ -s "$work/statuses.txt" ] || fail "no status list read from the kit's velmorix.h"
while read -r line; do grep -Fqx -e "$line" "$work/README.lines" || echo "$line"; done \
  <"$work/statuses.txt" >"$work/unlisted.txt"
[ ! -s "$work/unlisted.txt" ] || fail "README.txt lacks the statuses: $(cat "$work/unlisted.txt")"
grep -E '^[A-Za-z]' "$exports" | while read -r name bytes second _; do
  grep -Eqx "$name _$name@$bytes $second( yes)?" "$work/README.lines" || echo "$name"
done >"$work/unnamed.txt"
[ ! -s "$work/unnamed.txt" ] || fail "README.txt does not list the exports: $(cat "$work/unnamed.txt")"
for known in crypterMem2:yes decrypterbinaireMem2:yes crypter3:no VelmDisposePtr:no; do
  name="${known%:*}"
  marked="$(grep -E "^$name _" "$work/README.lines" | awk '{print ($4 == "yes") ? "yes" : "no"}')"
  [ "$marked" = "${known#*:}" ] || fail "README.txt marks $name '$marked' for handing out blocks"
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
  "$cc" -I"$kit/include" "$kit/examples/client.c" "$kit/lib/$lib" -o "example-$lib.exe" ||
    fail "the kit's example against $lib"
done
examples="example-libvelmorix.dll.a.exe example-velmorix.lib.exe"

# Microsoft's options: clang-cl compiles as cl does, lld-link links as
# link.exe does, against velmorix.lib (a path after -- is no option to clang-cl). Without Microsoft's C run time here,
# the program takes MinGW's (its start-up code and msvcrt), which needs no
# stack cookie (/GS-).
msvc_note=""
if [ -n "${CLANG_CL:-}" ] && [ -n "${LLD_LINK:-}" ]; then
  crt="$(dirname "$("$cc" -print-file-name=crt2.o)")"
  gcc_lib="$(dirname "$("$cc" -print-libgcc-file-name)")"
  "$CLANG_CL" --target=i686-pc-windows-msvc /nologo /GS- /c /I "$kit/include" -imsvc "$crt/../include" \
    /Foexample-msvc.obj -- "$kit/examples/client.c" >"$work/clang-cl.log" 2>&1 ||
    { cat "$work/clang-cl.log" >&2; fail "clang-cl did not compile the kit's example"; }
  "$LLD_LINK" /nologo /machine:x86 /safeseh:no /subsystem:console /entry:mainCRTStartup \
    /out:example-msvc.exe example-msvc.obj "$kit/lib/velmorix.lib" /libpath:"$crt" /libpath:"$gcc_lib" \
    crt2.o libmingw32.a libmingwex.a libmsvcrt.a libkernel32.a libgcc.a libmingw32.a \
    /alternatename:__image_base__=___ImageBase /nodefaultlib:libcmt /nodefaultlib:oldnames \
    >"$work/lld-link.log" 2>&1 || { cat "$work/lld-link.log" >&2; fail "lld-link did not link the kit's example"; }
  examples="$examples example-msvc.exe"
else
  msvc_note=" (clang-cl or lld-link missing: the example was not built with Microsoft's options)"
fi
for example in $examples; do
  out="$("$emulator" "$example" 'keys\' Dupont | tr -d '\r')" || fail "$example: $out"
  [ "$out" = "Dear Ms Martin,
the meeting is at ten." ] || fail "$example printed '$out'"
done
echo "win32_kit_test: $(basename "$zip") used by clients through both import libraries$msvc_note"

#!/bin/sh
# Makes the Debian packages of a native build with CPack, unpacks them into a
# scratch root and uses them as an integrator would: the shell runs, and a C
# program builds against the -dev package through pkg-config and find_package.
# Run as: deb_test.sh BUILD_DIR CONSUMER_DIR VERSION WORK_DIR
set -eu
build="$1" consumer="$2" version="$3" work="$4"
fail() { echo "deb_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
major="${version%%.*}"
library="$work/debs/libvelmorix${major}_${version}_amd64.deb"
shell="$work/debs/velm_${version}_amd64.deb"
dev="$work/debs/libvelmorix-dev_${version}_amd64.deb"
for deb in "$library" "$shell" "$dev"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/debs")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version $(dpkg-deb -f "$deb" Version)"
done

# What each package holds, and no file in two of them.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
contents "$library" >"$work/library.files"
contents "$shell" >"$work/shell.files"
contents "$dev" >"$work/dev.files"
expect() {
  grep -Eqx "$2" "$work/$1.files" || fail "$1 package lacks $2:
$(cat "$work/$1.files")"
}
expect library "usr/lib/(.*/)?libvelmorix\.so\.$version"
expect library "usr/lib/(.*/)?libvelmorix\.so\.$major"
expect shell "usr/bin/velm"
expect shell "usr/share/man/man1/velm\.1(\.gz)?"
expect shell "usr/share/bash-completion/completions/velm"
expect dev "usr/include/velmorix\.h"
expect dev "usr/lib/(.*/)?libvelmorix\.so"
expect dev "usr/lib/(.*/)?pkgconfig/velmorix\.pc"
expect dev "usr/lib/(.*/)?cmake/velmorix/velmorixConfig\.cmake"
shared="$(sort "$work/library.files" "$work/shell.files" "$work/dev.files" | uniq -d)"
[ -z "$shared" ] || fail "files in more than one package: $shared"
for deb in "$shell" "$dev"; do
  dpkg-deb -f "$deb" Depends | grep -q "libvelmorix$major (= $version)" ||
    fail "$deb does not depend on its library: $(dpkg-deb -f "$deb" Depends)"
done

root="$work/root"
for deb in "$library" "$shell" "$dev"; do dpkg-deb -x "$deb" "$root"; done
so="$(find "$root/usr/lib" -name "libvelmorix.so.$version")"
libdir="$(dirname "$so")"
[ "$(readlink "$libdir/libvelmorix.so.$major")" = "libvelmorix.so.$version" ] ||
  fail "libvelmorix.so.$major does not lead to libvelmorix.so.$version"
[ "$(readlink "$libdir/libvelmorix.so")" = "libvelmorix.so.$major" ] ||
  fail "libvelmorix.so does not lead to libvelmorix.so.$major"
readelf -d "$so" | grep -q "Library soname: \[libvelmorix.so.$major\]" || fail "soname of $so"
readelf -d "$root/usr/bin/velm" | grep -q "Shared library: \[libvelmorix.so.$major\]" ||
  fail "velm does not ask for libvelmorix.so.$major"

answer="$(LD_LIBRARY_PATH="$libdir" "$root/usr/bin/velm" --version)"
[ "$answer" = "velm $version" ] || fail "velm --version answered '$answer'"
man -l "$root"/usr/share/man/man1/velm.1* 2>&1 | grep -q "velmorix $version" ||
  fail "the manual page does not render with the version"

# A C program through pkg-config, then through find_package.
flags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs velmorix)"
# shellcheck disable=SC2086  # the flags are meant to split
cc "$consumer/consumer.c" $flags -o "$work/consumer"
[ "$(LD_LIBRARY_PATH="$libdir" "$work/consumer")" = 'c:\velmorix\' ] || fail "consumer through pkg-config"
LD_LIBRARY_PATH="$libdir" ldd "$work/consumer" | grep -q "$libdir/libvelmorix.so.$major" ||
  fail "the consumer does not load the packaged library"
cmake -S "$consumer" -B "$work/cmake" "-DCMAKE_PREFIX_PATH=$root/usr" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "consumer through find_package did not build"; }
[ "$(LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer")" = 'c:\velmorix\' ] ||
  fail "consumer through find_package"
echo "deb_test: $(ls "$work/debs" | tr '\n' ' ')used from $root"

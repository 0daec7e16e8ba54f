#!/bin/sh
# Makes the Debian packages of a native build (cmake/debs.sh), has lintian
# judge them, installs them with dpkg into a scratch root and uses them as an
# integrator would: the shell and its manual page, and a C program built
# against the -dev package through pkg-config and find_package; then removes
# them and finds nothing left. Needs no root: dpkg --root --force-not-root.
# Run as: deb_test.sh SOURCE_DIR BUILD_DIR VERSION WORK_DIR
# Exits 77 (skipped) after the other checks when lintian is not installed.
set -eu
tree="$1" build="$2" version="$3" work="$4"
fail() { echo "deb_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
sh "$tree/cmake/debs.sh" "$build" "$work/debs" >"$work/debs.log" 2>&1 ||
  { cat "$work/debs.log" >&2; fail "cmake/debs.sh failed"; }
arch="$(dpkg --print-architecture)"
triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
major="${version%%.*}"
library="$work/debs/libvelmorix${major}_${version}_$arch.deb"
shell="$work/debs/velm_${version}_$arch.deb"
dev="$work/debs/libvelmorix-dev_${version}_$arch.deb"
for deb in "$library" "$shell" "$dev"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/debs")"
done

# lintian's errors and warnings fail the packages; its notes are only shown.
lintian_missing=""
if command -v lintian >/dev/null 2>&1; then
  if ! lintian --fail-on error,warning --display-info "$library" "$shell" "$dev" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian finds errors or warnings in the packages"
  fi
  sed 's/^/deb_test: lintian: /' "$work/lintian.log"
else
  lintian_missing="lintian is not installed (cmake/install-deps.sh installs it): the packages were not judged"
fi

# What each package holds, and no file in two of them.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
contents "$library" >"$work/library.files"
contents "$shell" >"$work/shell.files"
contents "$dev" >"$work/dev.files"
expect() {
  grep -Eqx "$2" "$work/$1.files" || fail "$1 package lacks $2:
$(cat "$work/$1.files")"
}
lib="usr/lib/$triplet"
expect library "$lib/libvelmorix\.so\.$version"
expect library "$lib/libvelmorix\.so\.$major"
expect shell "usr/bin/velm"
expect shell "usr/share/man/man1/velm\.1\.gz"
expect shell "usr/share/bash-completion/completions/velm"
expect dev "usr/include/velmorix\.h"
expect dev "$lib/libvelmorix\.so"
expect dev "$lib/pkgconfig/velmorix\.pc"
expect dev "$lib/cmake/velmorix/velmorixConfig\.cmake"
for part in library shell dev; do
  pkg="$(dpkg-deb -f "$(eval echo \$$part)" Package)"
  expect "$part" "usr/share/doc/$pkg/copyright"
  expect "$part" "usr/share/doc/$pkg/changelog\.gz"
done
shared="$(sort "$work/library.files" "$work/shell.files" "$work/dev.files" | uniq -d)"
[ -z "$shared" ] || fail "files in more than one package: $shared"
for deb in "$shell" "$dev"; do
  dpkg-deb -f "$deb" Depends | grep -q "libvelmorix$major (= $version)" ||
    fail "$deb does not depend on its library: $(dpkg-deb -f "$deb" Depends)"
done
dpkg-deb -f "$shell" Recommends | grep -qx "bash-completion" ||
  fail "velm recommends '$(dpkg-deb -f "$shell" Recommends)', not bash-completion"
synopses="$(for deb in "$library" "$shell" "$dev"; do dpkg-deb -f "$deb" Description | head -1; done)"
[ "$(echo "$synopses" | sort -u | wc -l)" -eq 3 ] || fail "the packages share a synopsis: $synopses"

# Installed by dpkg into a root of its own, whose database holds the packages
# of this machine that they depend on, so that every dependency is checked.
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
needed="$(for deb in "$library" "$shell" "$dev"; do dpkg-deb -f "$deb" Depends; done |
  tr ',' '\n' | sed 's/^ *//; s/[ :].*//' | sort -u | tr '\n' ' ')"
awk -v needed=" $needed " 'BEGIN { RS = ""; ORS = "\n\n" }
  match($0, /(^|\n)Package: [^\n]*/) {
    name = substr($0, RSTART, RLENGTH); sub(/.*Package: /, "", name)
    if (index(needed, " " name " ")) print
  }' /var/lib/dpkg/status >"$admin/status"
: >"$admin/available"
dpkg_root() { dpkg --root="$root" --force-not-root --log=/dev/null "$@"; }
dpkg_root -i "$library" "$shell" "$dev" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
for pkg in "libvelmorix$major" velm libvelmorix-dev; do
  [ "$(dpkg-query --root="$root" -W -f='${db:Status-Status} ${Version}' "$pkg")" = "installed $version" ] ||
    fail "$pkg is not installed in $root: $(cat "$work/dpkg.log")"
done

libdir="$root/$lib"
so="$libdir/libvelmorix.so.$version"
[ "$(readlink "$libdir/libvelmorix.so.$major")" = "libvelmorix.so.$version" ] ||
  fail "libvelmorix.so.$major does not lead to libvelmorix.so.$version"
[ "$(readlink "$libdir/libvelmorix.so")" = "libvelmorix.so.$major" ] ||
  fail "libvelmorix.so does not lead to libvelmorix.so.$major"
readelf -d "$so" | grep -q "Library soname: \[libvelmorix.so.$major\]" || fail "soname of $so"
readelf -d "$root/usr/bin/velm" | grep -q "Shared library: \[libvelmorix.so.$major\]" ||
  fail "velm does not ask for libvelmorix.so.$major"
! readelf -d "$root/usr/bin/velm" | grep -E 'RUNPATH|RPATH' || fail "velm carries a library search path"

# The shell from the installed tree: its version and a message there and back.
velm() { LD_LIBRARY_PATH="$libdir" "$root/usr/bin/velm" "$@"; }
answer="$(velm --version)"
[ "$answer" = "velm $version" ] || fail "velm --version answered '$answer'"
velm keys issue -k "$work/keys" --pad-size 64K Master Dupont >/dev/null || fail "velm keys issue"
printf 'Bonjour\n' >"$work/letter.txt"
velm encrypt -k "$work/keys" -u Dupont -o "$work/letter.vel" "$work/letter.txt" || fail "velm encrypt"
velm decrypt -k "$work/keys" -o "$work/letter.out" "$work/letter.vel" || fail "velm decrypt"
cmp -s "$work/letter.txt" "$work/letter.out" || fail "the installed velm did not decrypt its message"
man -l "$root/usr/share/man/man1/velm.1.gz" 2>&1 | grep -q "velmorix $version" ||
  fail "the compressed manual page does not render with the version"

# The pkg-config file names /usr: as installed it asks for no folder at all,
# and in the scratch root (a sysroot to pkg-config) it names the root's.
pc_dir="$libdir/pkgconfig"
plain="$(PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs velmorix | xargs)"
[ "$plain" = "-lvelmorix" ] || fail "pkg-config of the installed package prints '$plain'"
flags="$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs velmorix)"
# shellcheck disable=SC2086  # the flags are meant to split
cc "$tree/tests/shell/consumer/consumer.c" $flags -o "$work/consumer"
[ "$(LD_LIBRARY_PATH="$libdir" "$work/consumer")" = 'c:\velmorix\' ] || fail "consumer through pkg-config"
LD_LIBRARY_PATH="$libdir" ldd "$work/consumer" | grep -q "$libdir/libvelmorix.so.$major" ||
  fail "the consumer does not load the packaged library"
cmake -S "$tree/tests/shell/consumer" -B "$work/cmake" "-DCMAKE_PREFIX_PATH=$root/usr" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "consumer through find_package did not build"; }
[ "$(LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer")" = 'c:\velmorix\' ] ||
  fail "consumer through find_package"

# Removal, in the order of the dependencies, leaves no file of the packages.
dpkg_root --purge velm libvelmorix-dev "libvelmorix$major" >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg could not remove the packages"; }
left="$(cd "$root" && find . -path ./var -prune -o ! -type d -print)"
[ -z "$left" ] || fail "files left after the removal: $left"

echo "deb_test: $(cd "$work/debs" && ls | tr '\n' ' ')installed in $root, used and removed"
if [ -n "$lintian_missing" ]; then
  echo "deb_test: skipped in part: $lintian_missing"
  exit 77
fi

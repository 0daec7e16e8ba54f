#!/bin/sh
# Makes the Debian packages of a configured and built native tree: each stanza
# of cmake/debian/control is one package, its install component staged in /usr.
# Run as: debs.sh BUILD_DIR OUT_DIR   (prints the path of each package made)
set -eu
umask 022
build="$(cd "$1" && pwd)"
out="$2"
fail() { echo "debs: $*" >&2; exit 1; }

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version="$(cached CMAKE_PROJECT_VERSION)"
tree="$(cached velmorix_SOURCE_DIR)"
libdir="$(cached CMAKE_INSTALL_LIBDIR)"
[ -n "$version" ] && [ -n "$tree" ] || fail "$build is not a configured velmorix tree"
case "$libdir" in
  lib/*-*) ;;
  *) fail "$build installs its libraries into $libdir, not lib/<multiarch triplet>: configure it afresh" ;;
esac
debian="$tree/cmake/debian"
arch="$(dpkg --print-architecture)"

newest="$(sed -n '1s/^velmorix (\([^)]*\)).*/\1/p' "$debian/changelog")"
[ "$newest" = "$version" ] ||
  fail "the newest entry of cmake/debian/changelog is $newest: add one for $version"

# The stanzas of the control file without its comments; FIELD of stanza PACKAGE
# (the first stanza, without a Package field, holds the common fields).
stanza() {
  grep -v '^#' "$debian/control" | awk -v pkg="$1" 'BEGIN { RS = "" }
    (pkg == "" && NR == 1) || $0 ~ ("(^|\n)Package: " pkg "(\n|$)") { print; exit }'
}
field() {
  stanza "$1" | awk -v name="$2" '
    index($0, name ": ") == 1 { print substr($0, length(name) + 3); on = 1; next }
    on && /^[ \t]/ { print; next } { on = 0 }'
}
packages="$(grep -v '^#' "$debian/control" | sed -n 's/^Package: //p' | tr '\n' ' ')"
library_pkg="${packages%% *}"
maintainer="$(field "" Maintainer)"
source="$(field "" Source)"

work="$build/debs"
rm -rf "$work"
mkdir -p "$work/debian" "$out"

# The licence in the form Debian reads (machine-readable copyright, format 1.0).
holder="$(sed -n 's/^Copyright (c) //p' "$tree/LICENSE")"
[ -n "$holder" ] || fail "LICENSE names no copyright holder"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: $source"
  echo "Upstream-Contact: $maintainer"
  echo
  echo "Files: *"
  echo "Copyright: $holder"
  echo "License: Expat"
  sed -n '/^Permission/,$p' "$tree/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$work/copyright"
gzip -9n -c "$debian/changelog" >"$work/changelog.gz"
# dpkg-shlibdeps reads the packages being made from a control file of the source.
{
  echo "Source: $source"
  for pkg in $packages; do printf '\nPackage: %s\nArchitecture: any\n' "$pkg"; done
} >"$work/debian/control"

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

for pkg in $packages; do
  root="$work/debian/$pkg"
  component="$(field "$pkg" Component)"
  [ -n "$component" ] || fail "the stanza of $pkg names no Component"
  DESTDIR="$root" cmake --install "$build" --prefix /usr --component "$component" --strip \
    >"$work/$pkg.install.log" || { cat "$work/$pkg.install.log" >&2; fail "staging $pkg"; }
  [ -d "$root/usr" ] || fail "component $component of $pkg installs nothing"
  if [ -d "$root/usr/share/man" ]; then
    find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
  fi
  mkdir -p "$root/usr/share/doc/$pkg" "$root/DEBIAN"
  cp "$work/copyright" "$root/usr/share/doc/$pkg/copyright"
  cp "$work/changelog.gz" "$root/usr/share/doc/$pkg/changelog.gz"

  # A shared library declares its soname for the programs built against it
  # (shlibs), and has the loader's cache renewed through the ldconfig trigger.
  elves=""
  for file in $(find "$root/usr" -type f | sort); do
    is_elf "$file" || continue
    elves="$elves $file"
    soname="$(readelf -d "$file" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
    [ -n "$soname" ] || continue
    echo "${soname%%.so.*} ${soname##*.so.} $pkg (>= $version)" >>"$root/DEBIAN/shlibs"
    echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
  done
  shlibs=""
  if [ -n "$elves" ]; then
    # The packages made here are named in the stanzas with their exact version.
    excluded=""
    for p in $packages; do excluded="$excluded -x$p"; done
    # shellcheck disable=SC2086  # the lists are meant to split
    (cd "$work" && dpkg-shlibdeps -O $excluded -l"$work/debian/$library_pkg/usr/$libdir" $elves) \
      >"$work/$pkg.substvars" 2>"$work/$pkg.shlibdeps.log" ||
      { cat "$work/$pkg.shlibdeps.log" >&2; fail "dpkg-shlibdeps for $pkg"; }
    shlibs="$(sed -n 's/^shlibs:Depends=//p' "$work/$pkg.substvars")"
  fi

  size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  {
    echo "Package: $pkg"
    echo "Source: $source"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    stanza "$pkg" | grep -v -e '^Package:' -e '^Component:'
  } | sed -e "s/\${binary:Version}/$version/g" -e "s/\${shlibs:Depends}/$shlibs/g" \
    -e '/^Depends:/ { s/, *,/,/g; s/: *, */: /; s/, *$//; }' | grep -v '^Depends: *$' >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"

  deb="$out/${pkg}_${version}_${arch}.deb"
  dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
  echo "$deb"
done

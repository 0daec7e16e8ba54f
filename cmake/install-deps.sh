#!/bin/sh
# Installs the Debian packages that building and testing both libraries need,
# and only those that are missing: a machine that has them all does no apt work.
set -e

# Native build and tests, the cross build and its tests under 32-bit wine,
# the export checks (binutils), the unprivileged test run (runuser, useradd),
# the fuzzers and benchmarks, and the formatter.
PACKAGES="cmake make g++ libgtest-dev googletest binutils
g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
util-linux passwd clang libclang-rt-14-dev libbenchmark-dev clang-format"

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=""
for p in $PACKAGES; do
  installed "$p" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "install-deps: every package is present"
  exit 0
fi
echo "install-deps: installing$missing"

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "install-deps: not root and no sudo; install as root:$missing" >&2
  exit 1
fi

# wine32 exists only for i386, which must be a known architecture first.
case " $missing " in
  *" wine32:i386 "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $SUDO dpkg --add-architecture i386
    fi
    ;;
esac

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086  # the list is meant to split
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing

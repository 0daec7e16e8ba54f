#!/bin/sh
# Installs the Debian packages that building and testing both libraries need,
# and only those that are missing: a machine that has them all does no apt work.
# Usage: install-deps.sh [demo]   (demo: only what the native demo needs)
set -e

# The native demo (make demo): a compiler, CMake and make, nothing more.
DEMO_PACKAGES="cmake make g++"
DEMO_COMMANDS="cmake:cmake make:make g++:g++"

# Native build and tests, the cross build and its tests under 32-bit wine,
# the export checks (binutils), the unprivileged test run (runuser, useradd),
# the fuzzers and benchmarks, the installed-package check (pkg-config), the
# formatter and static analysers of `make lint` (clang-format, clang-tidy and
# the shell scripts' checker), the coverage report (gcovr), the release kits
# (the Debian packages' dependencies through dpkg-shlibdeps and their judge
# lintian, the MSVC-style import library through lld-link, its
# check through llvm-readobj, the manual page check, the kit's client built
# with clang-cl), the Python package, its wheels and its tests, and libsodium,
# which the native tests compare Poly1305 with (the win32 build needs none).
PACKAGES="$DEMO_PACKAGES libgtest-dev googletest binutils pkgconf
g++-mingw-w64-i686 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
wine wine32:i386 util-linux passwd clang libclang-rt-14-dev libbenchmark-dev clang-format clang-tidy time
dpkg-dev file lintian lld llvm man-db python3-venv python3-wheel python3-setuptools python3-pytest
libsodium-dev shellcheck gcovr"

# A package can be recorded as installed while a program of it is gone; these
# are the programs the build calls by name, with their packages.
COMMANDS="$DEMO_COMMANDS nm:binutils
i686-w64-mingw32-gcc-posix:gcc-mingw-w64-i686-posix
i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix
i686-w64-mingw32-objdump:binutils-mingw-w64-i686
i686-w64-mingw32-windres:binutils-mingw-w64-i686
pkg-config:pkgconf wine:wine runuser:util-linux useradd:passwd clang:clang clang-format:clang-format
clang-tidy:clang-tidy shellcheck:shellcheck gcovr:gcovr /usr/bin/time:time
dpkg-shlibdeps:dpkg-dev file:file lintian:lintian lld-link:lld llvm-readobj:llvm man:man-db"

case "${1:-}" in
  demo) PACKAGES="$DEMO_PACKAGES" COMMANDS="$DEMO_COMMANDS" ;;
  "") ;;
  *) echo "usage: $0 [demo]" >&2; exit 2 ;;
esac

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=""
for p in $PACKAGES; do
  installed "$p" || missing="$missing $p"
done
broken=""
for entry in $COMMANDS; do
  command="${entry%%:*}"
  package="${entry#*:}"
  if ! PATH="$PATH:/usr/sbin:/sbin" command -v "$command" >/dev/null 2>&1 && installed "$package"; then
    case " $broken " in *" $package "*) ;; *) broken="$broken $package" ;; esac
  fi
done
if [ -z "$missing" ] && [ -z "$broken" ]; then
  echo "install-deps: every package is present"
  exit 0
fi
[ -z "$missing" ] || echo "install-deps: installing$missing"
[ -z "$broken" ] || echo "install-deps: reinstalling$broken (programs missing)"

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "install-deps: not root and no sudo; install as root:$missing$broken" >&2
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

apt="$SUDO env DEBIAN_FRONTEND=noninteractive apt-get"
$apt update -q
# shellcheck disable=SC2086  # the lists are meant to split
[ -z "$missing" ] || $apt install -y -q $missing
# shellcheck disable=SC2086
[ -z "$broken" ] || $apt install -y -q --reinstall $broken

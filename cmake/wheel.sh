#!/bin/sh
# Makes the wheel of the Python package that carries one library: a native
# build's libvelmorix.so.1 (linux_x86_64) or a win32 build's velmorix.dll
# (win32), stripped, offline, with Debian's Python, setuptools and wheel.
# Run as: wheel.sh SOURCE_DIR LIBRARY OUT_DIR   (prints the path of the wheel)
set -eu
tree="$(cd "$1" && pwd)"
library="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
out="$3"
python="${VELM_PYTHON:-/usr/bin/python3}"
fail() { echo "wheel: $*" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velmorix-wheel.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A copy, since the build writes beside the sources it is given.
cp -R "$tree/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
# The wheel carries the library stripped, as a system package does.
mkdir -p "$work/lib"
strip --strip-unneeded -o "$work/lib/$(basename "$library")" "$library" || fail "cannot strip $library"
"$python" -m venv --system-site-packages "$work/venv" || fail "no venv from $python (python3-venv)"
VELMORIX_SOURCE_DIR="$tree" VELMORIX_BUNDLE="$work/lib/$(basename "$library")" "$work/venv/bin/pip" wheel -q --no-index \
  --no-build-isolation --no-deps --no-cache-dir --disable-pip-version-check -w "$work/wheel" \
  "$work/src" >"$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; fail "pip wheel failed"; }
mkdir -p "$out"
for wheel in "$work/wheel"/*.whl; do
  mv "$wheel" "$out/"
  echo "$out/$(basename "$wheel")"
done

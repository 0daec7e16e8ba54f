#!/bin/sh
# Installs the package from a copy of python/ into a fresh virtual environment
# (offline, with Debian's setuptools and pytest) and runs its tests against
# the library and the shell of a native build.
# Run as: run.sh SOURCE_DIR BUILD_DIR VERSION
set -eu
source="$1" build="$2" version="$3"
work="$build/python-test"
python="${VELM_PYTHON:-/usr/bin/python3}"

rm -rf "$work"
mkdir -p "$work"
# A copy, since the build writes beside the sources it is given.
cp -R "$source/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
VELMORIX_SOURCE_DIR="$source" "$work/venv/bin/pip" install -q --no-index --no-build-isolation \
  --disable-pip-version-check "$work/src"
cd "$work"
VELMORIX_LIBRARY="$build/libvelmorix.so" VELM_SHELL="$build/velm" VELMORIX_VERSION="$version" \
  VELMORIX_EXAMPLES="$source/examples" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$work" \
  --basetemp "$work/tmp" "$source/python/tests"

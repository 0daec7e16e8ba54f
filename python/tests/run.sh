#!/bin/sh
# Installs the package into a fresh virtual environment (offline, with
# Debian's setuptools and pytest) and runs its tests against it and the shell
# of a native build, with no VELMORIX_LIBRARY: the package finds the library
# it carries. Without WHEEL the package is installed from a copy of python/
# as the README says, carrying the build's library; with WHEEL, that wheel.
# Run as: run.sh SOURCE_DIR BUILD_DIR VERSION WORK_DIR [WHEEL]
set -eu
source="$1" build="$2" version="$3" work="$4" wheel="${5:-}"
python="${VELM_PYTHON:-/usr/bin/python3}"

rm -rf "$work"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv"
pip() { "$work/venv/bin/pip" install -q --no-index --no-build-isolation --no-cache-dir \
  --disable-pip-version-check "$@"; }
if [ -n "$wheel" ]; then
  pip "$wheel"
else
  # A copy, since the build writes beside the sources it is given.
  cp -R "$source/python" "$work/src"
  rm -rf "$work/src/build" "$work/src"/*.egg-info
  VELMORIX_SOURCE_DIR="$source" VELMORIX_BUNDLE="$build/libvelmorix.so.${version%%.*}" pip "$work/src"
fi
cd "$work"
env -u VELMORIX_LIBRARY VELM_SHELL="$build/velm" VELMORIX_VERSION="$version" \
  VELMORIX_EXAMPLES="$source/examples" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$work" \
  --basetemp "$work/tmp" "$source/python/tests"

#!/bin/sh
# Configures, builds and tests one preset (native, win32, asan) from the top of
# the tree. Started as root, the tests run as an unprivileged user, so that a
# read-only file really refuses to open for writing.
set -e

preset="$1"
if [ -z "$preset" ]; then
  echo "usage: $0 PRESET" >&2
  exit 2
fi
jobs="${JOBS:-$(nproc)}"
source_dir="$(pwd)"
# binaryDir of every configure preset in CMakePresets.json.
build_dir="$source_dir/build/$preset"
test_user="${VELM_TEST_USER:-velmtest}"

# The build runs its own jobs; a calling make's flags would only add noise.
unset MAKEFLAGS MFLAGS MAKELEVEL
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"

run_ctest() {
  "$@" ctest --preset "$preset" -j "$jobs" --no-tests=error
}

if [ "$(id -u)" -ne 0 ]; then
  run_ctest env
  exit $?
fi

# --- as root: hand the run to the test user -----------------------------------
if ! id "$test_user" >/dev/null 2>&1; then
  useradd --create-home --home-dir "/var/lib/$test_user" --shell /bin/sh \
    --comment "velmorix test runs" "$test_user"
fi
home="$(getent passwd "$test_user" | cut -d: -f6)"
mkdir -p "$home/tmp"
chown "$test_user:" "$home" "$home/tmp"

small_fs=""
as_user() {
  runuser -u "$test_user" -- env -u WINEPREFIX -u XDG_RUNTIME_DIR HOME="$home" USER="$test_user" \
    LOGNAME="$test_user" TMPDIR="$home/tmp" VELM_TEST_SMALL_FS="$small_fs" "$@"
}

# Every folder above the tree must be passable for the user, and the sources
# (scripts and lists the tests read) readable.
dir="$source_dir"
while [ "$dir" != "/" ]; do
  dir="$(dirname "$dir")"
  if ! as_user test -x "$dir"; then
    echo "suite: letting $test_user pass through $dir"
    chmod o+x "$dir"
  fi
done
if ! as_user test -r "$source_dir/CMakePresets.json" -a -x "$source_dir/cmake/wine-run.sh"; then
  echo "suite: making the sources readable for $test_user"
  chmod -R o+rX "$source_dir"
fi
# The tests write their logs and scratch files into the build tree.
chown -R "$test_user:" "$build_dir"

# A file system of a few KiB, the test user's own, on which the full-disk
# cases fill up their targets (tmpfs is POSIX only: not for the win32 run).
# A mount left by an interrupted run goes first; this run's goes at its end.
if [ "$preset" != "win32" ]; then
  mount_point="$build_dir/small-fs"
  mkdir -p "$mount_point"
  if mountpoint -q "$mount_point"; then umount "$mount_point"; fi
  if mount -t tmpfs -o "size=64k,mode=0700,uid=$(id -u "$test_user"),gid=$(id -g "$test_user")" \
    tmpfs "$mount_point"; then
    small_fs="$mount_point"
    trap 'umount "$small_fs"' EXIT
    trap 'exit 130' INT TERM
  else
    echo "suite: no tmpfs for the full-disk cases; they will be skipped"
  fi
fi

if [ "$preset" = "win32" ]; then
  # The user's own wine prefix, made once before the suite starts so that
  # parallel test programs do not race to create it.
  # A prefix whose first start was cut short lacks its environment (TEMP, the
  # command interpreter), and programs then cannot start others: it is made anew.
  prefix="$home/.wine"
  if [ -d "$prefix" ] && ! grep -q '^"TEMP"=' "$prefix/user.reg" 2>/dev/null; then
    echo "suite: wine prefix $prefix is incomplete; making it anew"
    as_user wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  fi
  as_user env WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true
  as_user wineserver --wait || true
fi

status=0
run_ctest as_user || status=$?
# The cases of two local users make throwaway users, which only root can:
# they run as root, after the rest (POSIX builds only).
shell_tests="$build_dir/tests/velm_test_shell"
if [ "$preset" != "win32" ] && [ -x "$shell_tests" ]; then
  echo "suite: the two-user cases, as root"
  "$shell_tests" --gtest_filter='TwoUsersTest.*' || status=1
fi
exit $status

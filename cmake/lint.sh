#!/bin/sh
# make lint: the formatting of every source (clang-format, .clang-format), the
# shell scripts (shellcheck) and the static analyser over src/, tools/ and
# tests/ (clang-tidy, .clang-tidy). Prints
# every finding with what to do about it, and fails when there is one.
# Usage: sh cmake/lint.sh DIR... (the folders whose sources are formatted)
set -u
jobs="${JOBS:-$(nproc)}"
build="${LINT_BUILD:-build/lint}"
top="$(pwd)"
status=0

# --- formatting ------------------------------------------------------------------
format_log="$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 -r clang-format --dry-run -Werror 2>&1)"
if [ -n "$format_log" ]; then
  echo "$format_log" | sed -n 's/^\([^:]*\):\([0-9]*\):[0-9]*: error: code should be clang-formatted.*/\1:\2/p' |
    sort -t: -k1,1 -k2,2n -u | sed 's/$/: not as .clang-format lays it out/'
  echo "$format_log" | grep -v 'code should be clang-formatted' | grep -E '(error|warning):' || true
  echo "lint: formatting differs in the files above: run 'make format' (clang-format -i) and commit the result"
  status=1
else
  echo "lint: formatting: every source is as .clang-format lays it out"
fi

# --- shell scripts -------------------------------------------------------------------
# Every script of the tree, at shellcheck's warning level.
scripts="$(git ls-files '*.sh' 2>/dev/null)"
if [ -n "$scripts" ]; then
  # shellcheck disable=SC2086 # one script a word
  if shell_log="$(shellcheck -S warning -f gcc $scripts 2>&1)"; then
    echo "lint: shellcheck: no warnings in the shell scripts"
  else
    echo "$shell_log"
    echo "lint: fix the scripts at each place above (shellcheck names the check); only where a"
    echo "      finding is wrong, put '# shellcheck disable=SCnnnn # why' on the line before"
    status=1
  fi
fi

# --- static analysis ---------------------------------------------------------------
# The compile commands of a native clang configuration (nothing is built).
mkdir -p "$build"
if ! cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVELM_BUILD_TESTS=ON >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "lint: configuring $build for the analyser failed (above)"
  exit 1
fi
sources="$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$build/compile_commands.json" |
  grep -E "^$top/(src|tools|tests)/" | sort -u)"
if [ -z "$sources" ]; then
  echo "lint: no sources of src/, tools/ or tests/ in $build/compile_commands.json"
  exit 1
fi
tidy_log="$(echo "$sources" | xargs -r -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null)"
tidy_status=$?
findings="$(echo "$tidy_log" | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$top/||" | sort -u)"
if [ -z "$findings" ] && [ "$tidy_status" -ne 0 ]; then
  echo "$tidy_log"
  echo "lint: clang-tidy failed (status $tidy_status) without a finding: see above"
  status=1
elif [ -n "$findings" ]; then
  echo "$tidy_log" | sed "s|$top/||g"
  echo
  echo "lint: clang-tidy findings:"
  echo "$findings"
  echo "lint: fix the code at each place above (the check is named in brackets; .clang-tidy lists the checks)."
  echo "      Only where a finding is wrong, mark its line '// NOLINT(check-name): why' and say why in review."
  status=1
else
  echo "lint: clang-tidy: no findings in src/, tools/ and tests/"
fi
exit $status

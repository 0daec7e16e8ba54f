#!/bin/sh
# Fuzzes every target of a fuzz build for a set time and reports, per target,
# the executions libFuzzer ran. New inputs go to the build's scratch folders,
# crash inputs to its artifacts folder; the committed corpora are only read.
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL_JOBS]
set -u

build="${1:?usage: $0 BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL_JOBS]}"
seconds="${2:-20}"
jobs="${3:-2}"
here="$(cd "$(dirname "$0")" && pwd)"
bin="$build/fuzz"
logs="$bin/logs"
mkdir -p "$logs" "$bin/artifacts"

targets=""
for source in "$here"/targets/*.cpp; do
  name="$(basename "$source" .cpp)"
  if [ ! -x "$bin/fuzz_$name" ]; then
    echo "fuzz: $bin/fuzz_$name is not built" >&2
    exit 2
  fi
  targets="$targets $name"
done

run_one() {
  name="$1"
  mkdir -p "$bin/scratch/$name"
  "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$bin/artifacts/$name-" \
    "$bin/scratch/$name" "$here/corpus/$name" >"$logs/$name.log" 2>&1
  echo "$?" >"$logs/$name.status"
}

# A simple pool: at most $jobs targets at once.
running=0
for name in $targets; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=0
total=0
for name in $targets; do
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -n 1)"
  status="$(cat "$logs/$name.status")"
  printf '%-22s %12s executions  exit %s\n' "$name" "${runs:-?}" "$status"
  total=$((total + ${runs:-0}))
  if [ "$status" != 0 ]; then
    failed=1
    grep -E 'ERROR|check failed|runtime error|differ|Test unit written' "$logs/$name.log" | head -n 8
  fi
done
echo "fuzz: $total executions in all, ${seconds}s per target"
exit "$failed"

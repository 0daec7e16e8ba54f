#!/bin/sh
# make bench: builds the optimised native tree, makes its samples and key
# folder, runs the benchmarks and times whole processes against coreutils.
#
# Environment: BENCH_BUILD (build folder, default build/bench), BENCH_RUNS
# (process runs, default 5), BENCH_REPS (benchmark repetitions, default 5),
# BENCH_WINE (1: also time the win32 build under wine, 0: never; default: when
# the cross compiler and wine are there), JOBS.
set -eu

src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$src/build/bench}"
runs="${BENCH_RUNS:-5}"
reps="${BENCH_REPS:-5}"
jobs="${JOBS:-$(nproc)}"
work="$build/bench-data"
keys="$work/keys/"
year="$(date +%Y)"
user=BENCH
big=67108864      # 64 MiB
small=1048576     # 1 MiB
# Pads that hold the largest encryption of a run (64 MiB, its recipient
# block and a key header) without wrapping: the key files are rewound
# before every encryption.
pad=67109888      # 64 MiB + 1 KiB

say() { printf 'bench: %s\n' "$*" >&2; }

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time is missing (Debian package: time)" >&2
  exit 1
fi

# --- the optimised native build -------------------------------------------------------
say "building $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_TESTS=OFF \
  -DVELM_BUILD_BENCH=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$build" -j "$jobs" --target velm velm_bench >/dev/null
velm="$build/velm"
vbench="$build/velm_bench"

# --- samples and key folder -------------------------------------------------------------
mkdir -p "$work"
if [ ! -f "$keys/Clefs/Master.$((year - 1900))" ]; then
  rm -rf "$work/keys"
  "$velm" keys issue -k "$keys" --year "$year" --pad-size "$pad" Master "$user" >/dev/null
fi
"$vbench" --write-text="$work/text64.txt" --size=$big
"$vbench" --write-text="$work/text1.txt" --size=$small
"$vbench" --write-bytes="$work/bytes64.bin" --size=$big
"$vbench" --write-bytes="$work/bytes1.bin" --size=$small
tag=$((year - 1900))
master_key="$keys/Clefs/Master.$tag"
user_key="$keys/Clefs/$user.$tag"

# --- benchmarks ---------------------------------------------------------------------------
say "benchmarks ($reps repetitions each)"
"$vbench" --keys="$keys" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.err" || {
  cat "$work/bench.err" >&2
  exit 1
}

# --- whole processes ----------------------------------------------------------------------
# Every command runs under /usr/bin/time (peak resident memory); the wall time
# is taken around it the same way for every command.
procs="$work/process.tsv"
: >"$procs"
# Each command writes a file that does not exist yet, as a new message does:
# the previous run's output is removed first, outside the time. The writes
# of earlier commands are flushed first as well (sync, outside the time), so
# that each command starts with no other command's data on its way to the
# disk.
measure() { # NAME RUN STDOUT FILE-WRITTEN COMMAND...
  name="$1" run="$2" out="$3"
  rm -f "$4"
  sync
  shift 4
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss.tmp" "$@" >"$out"
  t1=$(date +%s%N)
  printf '%s\t%s\t%s\t%s\n' "$name" "$run" "$((t1 - t0))" "$(tail -n 1 "$work/rss.tmp")" >>"$procs"
}
rewind() { "$vbench" --rewind="$keys"; }

# An armour of the size of the encrypted 64 MiB message, for base64 -d.
rewind
/usr/bin/time -f '%M' -o "$work/rss.tmp" \
  "$velm" encrypt -f -o "$work/size.vel" -u "$user" -k "$keys" --to dupont "$work/text64.txt"
vel_size=$(wc -c <"$work/size.vel")
# As much new memory as velm encrypt holds at its peak, for the table.
encrypt_peak=$(($(tail -n 1 "$work/rss.tmp") * 1024))
# base64 -w 60 writes 61 bytes for every 45 input bytes.
head -c $((vel_size * 45 / 61)) "$work/bytes64.bin" | base64 -w 60 >"$work/armour.b64"

run_round() { # RUN
  r="$1"
  measure "base64 -w 60" "$r" "$work/out.b64" "$work/out.b64" base64 -w 60 "$work/text64.txt"
  rewind
  measure "velm encrypt" "$r" /dev/null "$work/msg.vel" \
    "$velm" encrypt -f -o "$work/msg.vel" -u "$user" -k "$keys" --to dupont "$work/text64.txt"
  measure "base64 -d" "$r" "$work/out.bin" "$work/out.bin" base64 -d "$work/armour.b64"
  measure "velm decrypt" "$r" /dev/null "$work/msg.txt" \
    "$velm" decrypt -f -o "$work/msg.txt" -k "$keys" "$work/msg.vel"
  measure "cat source+pads" "$r" "$work/out.cat" "$work/out.cat" \
    cat "$work/bytes64.bin" "$master_key" "$user_key"
  rewind
  measure "velm encrypt-file" "$r" /dev/null "$work/file.veb" \
    "$velm" encrypt-file -f -o "$work/file.veb" -u "$user" -k "$keys" "$work/bytes64.bin"
  measure "velm decrypt-file" "$r" /dev/null "$work/file.out" \
    "$velm" decrypt-file -f -o "$work/file.out" -k "$keys" "$work/file.veb"
  measure "new memory" "$r" /dev/null "" "$vbench" --touch="$encrypt_peak"
  # The same commands on 1 MiB, for the growth of the cost with the size.
  rewind
  measure "velm encrypt 1MiB" "$r" /dev/null "$work/msg1.vel" \
    "$velm" encrypt -f -o "$work/msg1.vel" -u "$user" -k "$keys" --to dupont "$work/text1.txt"
  measure "velm decrypt 1MiB" "$r" /dev/null "$work/msg1.txt" \
    "$velm" decrypt -f -o "$work/msg1.txt" -k "$keys" "$work/msg1.vel"
  rewind
  measure "velm encrypt-file 1MiB" "$r" /dev/null "$work/file1.veb" \
    "$velm" encrypt-file -f -o "$work/file1.veb" -u "$user" -k "$keys" "$work/bytes1.bin"
  measure "velm decrypt-file 1MiB" "$r" /dev/null "$work/file1.out" \
    "$velm" decrypt-file -f -o "$work/file1.out" -k "$keys" "$work/file1.veb"
  # The smallest encryption: little but the two durable key header writes.
  printf 'x' >"$work/one.txt"
  measure "velm encrypt-file 1B" "$r" /dev/null "$work/one.veb" \
    "$velm" encrypt-file -f -o "$work/one.veb" -u "$user" -k "$keys" "$work/one.txt"
}

say "whole processes ($runs runs, side by side)"
i=1
while [ "$i" -le "$runs" ]; do
  run_round "$i"
  i=$((i + 1))
done

# The results must be right for the times to mean anything.
cmp -s "$work/bytes64.bin" "$work/file.out" || { say "decrypt-file gave other bytes"; exit 1; }
cmp -s "$work/bytes1.bin" "$work/file1.out" || { say "decrypt-file (1 MiB) gave other bytes"; exit 1; }
# A right single quotation mark travels as an apostrophe: the only change.
tr '\222' "'" <"$work/text64.txt" | cmp -s - "$work/msg.txt" || {
  say "decrypt gave another text"
  exit 1
}

# --- the win32 build under wine (not held to the figures) --------------------------------
wine_tsv="$work/wine.tsv"
: >"$wine_tsv"
want_wine="${BENCH_WINE:-auto}"
if [ "$want_wine" = auto ]; then
  if command -v wine >/dev/null 2>&1 && command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
    want_wine=1
  else
    want_wine=0
  fi
fi
if [ "$want_wine" = 1 ]; then
  wbuild="$build-win32"
  say "building $wbuild"
  cmake -S "$src" -B "$wbuild" -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$wbuild" -j "$jobs" --target velm >/dev/null
  wvelm="$wbuild/velm.exe"
  export WINEDEBUG=-all
  # Windows paths of the same files, on wine's drive Z:.
  wp() { printf 'Z:%s' "$1" | tr '/' '\\'; }
  wkeys="$(wp "$keys")"
  wine "$wvelm" --version >/dev/null 2>&1 || true # the prefix is made before any timing
  wmeasure() { # NAME RUN COMMAND...
    name="$1" run="$2"
    shift 2
    sync
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss.tmp" "$@" >/dev/null
    t1=$(date +%s%N)
    printf '%s\t%s\t%s\t%s\n' "$name" "$run" "$((t1 - t0))" "$(tail -n 1 "$work/rss.tmp")" \
      >>"$wine_tsv"
  }
  wruns="${BENCH_WINE_RUNS:-3}"
  say "win32 build under wine ($wruns runs)"
  i=1
  while [ "$i" -le "$wruns" ]; do
    wmeasure "wine velm --version" "$i" wine "$wvelm" --version
    rewind
    wmeasure "wine velm encrypt" "$i" wine "$wvelm" encrypt -f -o "$(wp "$work/w.vel")" -u "$user" \
      -k "$wkeys" --to dupont "$(wp "$work/text64.txt")"
    wmeasure "wine velm decrypt" "$i" wine "$wvelm" decrypt -f -o "$(wp "$work/w.txt")" -k "$wkeys" \
      "$(wp "$work/w.vel")"
    rewind
    wmeasure "wine velm encrypt-file" "$i" wine "$wvelm" encrypt-file -f -o "$(wp "$work/w.veb")" \
      -u "$user" -k "$wkeys" "$(wp "$work/bytes64.bin")"
    wmeasure "wine velm decrypt-file" "$i" wine "$wvelm" decrypt-file -f -o "$(wp "$work/w.out")" \
      -k "$wkeys" "$(wp "$work/w.veb")"
    i=$((i + 1))
  done
  cmp -s "$work/bytes64.bin" "$work/w.out" || { say "wine decrypt-file gave other bytes"; exit 1; }
fi

python3 "$src/bench/report.py" --bench "$work/bench.json" --processes "$procs" \
  --wine "$wine_tsv" --text "$work/text64.txt" --bytes "$work/bytes64.bin" \
  --message "$work/msg.vel" --armour "$work/armour.b64" --runs "$runs" --reps "$reps"

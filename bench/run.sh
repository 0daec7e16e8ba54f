#!/bin/sh
# make bench: builds the optimised native tree and the floor program, makes
# samples and key folders, runs the benchmarks, and times whole processes
# beside coreutils, age, openssl and gpg.
#
# Environment: BENCH_BUILD (build folder, default build/bench), BENCH_RUNS
# (process runs, default 5), BENCH_REPS (benchmark repetitions, default 5),
# BENCH_LARGE (1: the file sizes 1 GiB and the largest a layer takes as well),
# BENCH_WINE (1: also time the win32 build under wine, 0: never; default: when
# the cross compiler and wine are there), BENCH_MICRO (0: the in-process
# benchmarks' results of the previous run are taken again), JOBS.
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
large="${BENCH_LARGE:-0}"
big=67108864      # 64 MiB
small=1048576     # 1 MiB
giant=1073741824  # 1 GiB
# The largest file one pair of the largest pads carries: the user pad takes
# the data, the master header and the tag's key, and keeps a byte unused.
most=2147483166
# Pads that hold the largest encryption of a run (its data, a recipient
# block and a key header) without wrapping: the key files are rewound
# before every encryption.
if [ "$large" = 1 ]; then
  pad=2147483423  # the largest pad: 2 GiB - 1 less the key header
  file_sizes="1MiB 64MiB 1GiB max"
  text_sizes="1MiB 64MiB 1GiB"
else
  pad=67109888    # 64 MiB + 1 KiB
  file_sizes="1MiB 64MiB"
  text_sizes="1MiB 64MiB"
fi
bytes_of() {
  case "$1" in
  1MiB) echo $small ;;
  64MiB) echo $big ;;
  1GiB) echo $giant ;;
  max) echo $most ;;
  esac
}

say() { printf 'bench: %s\n' "$*" >&2; }
# A UTF-8 locale, as a user here has: velm's default form converts from it.
export LC_ALL=C.UTF-8

# The peers are Debian's packages; only what is missing is installed.
need=""
[ -x /usr/bin/time ] || need="$need time"
command -v age >/dev/null 2>&1 || need="$need age"
command -v openssl >/dev/null 2>&1 || need="$need openssl"
command -v gpg >/dev/null 2>&1 || need="$need gnupg"
command -v gcc >/dev/null 2>&1 || need="$need gcc"
if [ -n "$need" ]; then
  say "installing$need"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y $need >/dev/null
fi

# --- the optimised native build -------------------------------------------------------
say "building $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_TESTS=OFF \
  -DVELM_BUILD_BENCH=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$build" -j "$jobs" --target velm velm_bench >/dev/null
# The same shell built to write files without integrity tags, for timing
# alone: the tag's cost is the tagged rows beside these.
cmake -S "$src" -B "$build-untagged" -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_TESTS=OFF \
  -DVELM_UNTAGGED_TIMING=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null 2>&1
cmake --build "$build-untagged" -j "$jobs" --target velm >/dev/null
velm="$build/velm"
untagged="$build-untagged/velm"
vbench="$build/velm_bench"
floor="$build/floor"
gcc -O2 -o "$floor" "$src/bench/floor.c"

# --- samples and key folders ------------------------------------------------------------
mkdir -p "$work"
# The key folder is made anew when its pads are of another size than this run's.
if [ ! -f "$work/keys.pad" ] || [ "$(cat "$work/keys.pad")" != "$pad" ]; then
  rm -rf "$work/keys"
  say "issuing keys with pads of $pad bytes"
  "$velm" keys issue -k "$keys" --year "$year" --pad-size "$pad" Master "$user" >/dev/null
  echo "$pad" >"$work/keys.pad"
fi
# Keys for the small-message rates: eight users beside the master key.
rate_keys="$work/ratekeys/"
rate_users="R0,R1,R2,R3,R4,R5,R6,R7"
if [ ! -f "$rate_keys/Clefs/R7.$((year - 1900))" ]; then
  rm -rf "$work/ratekeys"
  # shellcheck disable=SC2046 # the list of names is split into words on purpose
  "$velm" keys issue -k "$rate_keys" --year "$year" --pad-size 256M Master \
    $(echo "$rate_users" | tr ',' ' ') >/dev/null
fi
# A sample is made again when a run asks another size of it.
sized() { [ -f "$1" ] && [ "$(wc -c <"$1")" -eq "$2" ]; }
for s in $file_sizes; do
  sized "$work/bytes$s.bin" "$(bytes_of "$s")" ||
    "$vbench" --write-bytes="$work/bytes$s.bin" --size="$(bytes_of "$s")"
done
for s in $text_sizes; do
  sized "$work/text$s.txt" "$(bytes_of "$s")" || {
    "$vbench" --write-text="$work/text$s.txt" --size="$(bytes_of "$s")"
    rm -f "$work/utf8$s.txt"
  }
  rsquo="$(printf '\342\200\231')"
  # The same text as a user here writes it, in UTF-8 with LF line ends, for
  # the default form; its right quotation marks as apostrophes, which the
  # default form takes without --translit.
  [ -f "$work/utf8$s.txt" ] ||
    iconv -f WINDOWS-1252 -t UTF-8 "$work/text$s.txt" | tr -d '\r' | sed "s/$rsquo/'/g" >"$work/utf8$s.txt"
done
head -n 46 "$work/utf81MiB.txt" >"$work/letter8.txt"
cp "$work/text64MiB.txt" "$work/text64.txt"
cp "$work/text1MiB.txt" "$work/text1.txt"
cp "$work/bytes64MiB.bin" "$work/bytes64.bin"
cp "$work/bytes1MiB.bin" "$work/bytes1.bin"
tag=$((year - 1900))
master_key="$keys/Clefs/Master.$tag"
user_key="$keys/Clefs/$user.$tag"
# The peers' keys: an age identity, and an AES key and counter for openssl.
[ -f "$work/age.key" ] || age-keygen -o "$work/age.key" 2>/dev/null
age_to="$(age-keygen -y "$work/age.key")"
aes_key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
aes_iv=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff
gnupg="$work/gnupg"
mkdir -p "$gnupg"
chmod 700 "$gnupg"

# --- benchmarks ---------------------------------------------------------------------------
if [ "${BENCH_MICRO:-1}" = 0 ] && [ -f "$work/bench.json" ]; then
  say "benchmarks: the previous run's results are taken again"
else
  say "benchmarks ($reps repetitions each)"
  gib=""
  [ "$large" = 1 ] && gib=--large
  "$vbench" --keys="$keys" $gib --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.err" || {
    cat "$work/bench.err" >&2
    exit 1
  }
fi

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

# The same, reading standard input and writing standard output. A STDIN of
# cat:FILE is a pipe from cat, as a user's `cat FILE | velm ...` (cat's time
# counted too).
measure_in() { # NAME RUN STDIN STDOUT COMMAND...
  name="$1" run="$2" feed="$3" out="$4"
  rm -f "$out"
  sync
  shift 4
  t0=$(date +%s%N)
  case "$feed" in
    cat:*) cat "${feed#cat:}" | /usr/bin/time -f '%M' -o "$work/rss.tmp" "$@" >"$out" ;;
    *) /usr/bin/time -f '%M' -o "$work/rss.tmp" "$@" <"$feed" >"$out" ;;
  esac
  t1=$(date +%s%N)
  printf '%s\t%s\t%s\t%s\n' "$name" "$run" "$((t1 - t0))" "$(tail -n 1 "$work/rss.tmp")" >>"$procs"
}
rewind() { "$vbench" --rewind="$keys"; }
same() { # A B WHAT: the results must be right for the times to mean anything
  cmp -s "$1" "$2" || { say "$3 gave other bytes"; exit 1; }
}
decrypts_to() { # ENCRYPTED SOURCE WHAT: an encrypted file gives its source back
  "$velm" decrypt-file -f -o "$work/pipe.out" -k "$keys" "$1"
  same "$2" "$work/pipe.out" "$3"
}

# An armour of the size of the encrypted 64 MiB message, for base64 -d.
rewind
/usr/bin/time -f '%M' -o "$work/rss.tmp" \
  "$velm" encrypt --raw -f -o "$work/size.vel" -u "$user" -k "$keys" --to dupont "$work/text64.txt"
vel_size=$(wc -c <"$work/size.vel")
# As much new memory as velm encrypt holds at its peak, for the table.
encrypt_peak=$(($(tail -n 1 "$work/rss.tmp") * 1024))
# base64 -w 60 writes 61 bytes for every 45 input bytes.
head -c $((vel_size * 45 / 61)) "$work/bytes64.bin" | base64 -w 60 >"$work/armour.b64"

run_round() { # RUN
  r="$1"
  measure "base64 -w 60" "$r" "$work/out.b64" "$work/out.b64" base64 -w 60 "$work/text64.txt"
  measure "base64 -d" "$r" "$work/out.bin" "$work/out.bin" base64 -d "$work/armour.b64"
  measure "cat source+pads" "$r" "$work/out.cat" "$work/out.cat" \
    cat "$work/bytes64.bin" "$master_key" "$user_key"
  rm -f "$work/out.b64" "$work/out.bin" "$work/out.cat"
  measure "new memory" "$r" /dev/null "" "$vbench" --touch="$encrypt_peak"
  for s in $file_sizes; do
    in="$work/bytes$s.bin"
    rewind
    measure "velm encrypt-file $s" "$r" /dev/null "$work/file.veb" \
      "$velm" encrypt-file -f -o "$work/file.veb" -u "$user" -k "$keys" "$in"
    measure "velm decrypt-file $s" "$r" /dev/null "$work/file.out" \
      "$velm" decrypt-file -f -o "$work/file.out" -k "$keys" "$work/file.veb"
    [ "$r" = 1 ] && same "$in" "$work/file.out" "velm decrypt-file $s"
    rm -f "$work/file.out"
    rewind
    measure "untagged encrypt-file $s" "$r" /dev/null "$work/file.veb" \
      "$untagged" encrypt-file -f -o "$work/file.veb" -u "$user" -k "$keys" "$in"
    measure "untagged decrypt-file $s" "$r" /dev/null "$work/file.out" \
      "$untagged" decrypt-file -f -o "$work/file.out" -k "$keys" "$work/file.veb"
    [ "$r" = 1 ] && same "$in" "$work/file.out" "untagged decrypt-file $s"
    rm -f "$work/file.out"
    rewind
    measure_in "velm encrypt-file - $s" "$r" "$in" "$work/pipe.veb" \
      "$velm" encrypt-file -u "$user" -k "$keys" -
    if [ "$r" = 1 ]; then decrypts_to "$work/pipe.veb" "$in" "velm encrypt-file -"; fi
    rewind
    measure_in "cat | velm encrypt-file - $s" "$r" "cat:$in" "$work/cat.veb" \
      "$velm" encrypt-file -u "$user" -k "$keys" -
    if [ "$r" = 1 ]; then decrypts_to "$work/cat.veb" "$in" "cat | velm encrypt-file -"; fi
    rm -f "$work/file.veb" "$work/pipe.veb" "$work/pipe.out" "$work/cat.veb"
    measure "floor $s" "$r" /dev/null "$work/floor.out" "$floor" "$in" "$master_key" "$user_key" \
      "$work/floor.out"
    rm -f "$work/floor.out"
    measure "age $s" "$r" /dev/null "$work/peer.age" age -r "$age_to" -o "$work/peer.age" "$in"
    measure "age -d $s" "$r" /dev/null "$work/peer.out" \
      age -d -i "$work/age.key" -o "$work/peer.out" "$work/peer.age"
    rm -f "$work/peer.age" "$work/peer.out"
    measure "openssl $s" "$r" /dev/null "$work/peer.enc" \
      openssl enc -aes-256-ctr -K "$aes_key" -iv "$aes_iv" -in "$in" -out "$work/peer.enc"
    measure "openssl -d $s" "$r" /dev/null "$work/peer.out" \
      openssl enc -d -aes-256-ctr -K "$aes_key" -iv "$aes_iv" -in "$work/peer.enc" -out "$work/peer.out"
    rm -f "$work/peer.enc" "$work/peer.out"
    measure "gpg $s" "$r" /dev/null "$work/peer.gpg" gpg --homedir "$gnupg" --batch --yes --quiet \
      --pinentry-mode loopback --passphrase bench --symmetric --cipher-algo AES256 \
      --compress-algo none -o "$work/peer.gpg" "$in"
    rm -f "$work/peer.gpg"
  done
  for s in $text_sizes; do
    in="$work/text$s.txt"
    rewind
    measure "velm encrypt $s" "$r" /dev/null "$work/msg.vel" \
      "$velm" encrypt --raw -f -o "$work/msg.vel" -u "$user" -k "$keys" --to dupont "$in"
    measure "velm decrypt $s" "$r" /dev/null "$work/msg.txt" \
      "$velm" decrypt --raw -f -o "$work/msg.txt" -k "$keys" "$work/msg.vel"
    # A right single quotation mark travels as an apostrophe: the only change.
    if [ "$r" = 1 ]; then
      tr '\222' "'" <"$in" | cmp -s - "$work/msg.txt" || { say "velm decrypt $s gave another text"; exit 1; }
    fi
    rm -f "$work/msg.vel" "$work/msg.txt"
    # The default form: UTF-8 text of a UTF-8 locale, in and out.
    in8="$work/utf8$s.txt"
    rewind
    measure "velm encrypt utf8 $s" "$r" /dev/null "$work/msg.vel" \
      "$velm" encrypt -f -o "$work/msg.vel" -u "$user" -k "$keys" --to dupont "$in8"
    measure "velm decrypt utf8 $s" "$r" /dev/null "$work/msg.txt" \
      "$velm" decrypt -f -o "$work/msg.txt" -k "$keys" "$work/msg.vel"
    [ "$r" = 1 ] && same "$in8" "$work/msg.txt" "velm decrypt of UTF-8 text $s"
    rm -f "$work/msg.vel" "$work/msg.txt"
    measure "openssl -a utf8 $s" "$r" /dev/null "$work/peer.b64" \
      openssl enc -aes-256-ctr -a -K "$aes_key" -iv "$aes_iv" -in "$in8" -out "$work/peer.b64"
    rm -f "$work/peer.b64"
    measure "openssl -a $s" "$r" /dev/null "$work/peer.b64" \
      openssl enc -aes-256-ctr -a -K "$aes_key" -iv "$aes_iv" -in "$in" -out "$work/peer.b64"
    measure "age -a $s" "$r" /dev/null "$work/peer.asc" age -a -r "$age_to" -o "$work/peer.asc" "$in"
    rm -f "$work/peer.b64" "$work/peer.asc"
  done
  # A letter of about 2 KB in the default form, beside age's armour of it.
  rewind
  measure "velm encrypt letter" "$r" /dev/null "$work/letter.vel" \
    "$velm" encrypt -f -o "$work/letter.vel" -u "$user" -k "$keys" --to dupont "$work/letter8.txt"
  measure "age -a letter" "$r" /dev/null "$work/letter.age" \
    age -a -r "$age_to" -o "$work/letter.age" "$work/letter8.txt"
  rm -f "$work/letter.vel" "$work/letter.age"
  # The smallest encryption: little but the two durable key header writes.
  printf 'x' >"$work/one.txt"
  measure "velm encrypt-file 1B" "$r" /dev/null "$work/one.veb" \
    "$velm" encrypt-file -f -o "$work/one.veb" -u "$user" -k "$keys" "$work/one.txt"
}

say "whole processes ($runs runs, side by side; files: $file_sizes; texts: $text_sizes)"
i=1
while [ "$i" -le "$runs" ]; do
  run_round "$i"
  i=$((i + 1))
done

# --- small messages beside other encryptions ---------------------------------------------
# The longest wait of a 2 KB message while a large file is encrypted with
# the same keys, and the message rate of 8 processes beside 1.
contention="$work/contention.tsv"
: >"$contention"
# The file is of 1 GiB when the run has one, else the largest of the run.
last_size="${file_sizes##* }"
case " $file_sizes " in *" 1GiB "*) last_size=1GiB ;; esac
say "small messages beside a $last_size file and beside each other"
head -c 2048 "$work/text1MiB.txt" >"$work/letter.txt"
# The pads hold one large encryption: the letters beside it use pad bytes
# again, as the threads' wait does (timings only).
letter_us() { # the microseconds of one velm encrypt of the letter, a process of its own
  t0=$(date +%s%N)
  "$velm" encrypt --raw -q -f --allow-pad-reuse -o "$work/letter.vel" -u "$user" -k "$keys" \
    "$work/letter.txt"
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
i=1
while [ "$i" -le 3 ]; do
  rewind
  "$vbench" --wait="$keys" --file="$work/bytes$last_size.bin" --target="$work/wait.veb" \
    >"$work/wait.out"
  rm -f "$work/wait.veb"
  printf 'wait\t%s\t%s\n' "$i" "$(awk '$1 == "wait_us" {print $2}' "$work/wait.out")" >>"$contention"
  # The same wait through two processes, as two users meet it: velm encrypt
  # of a 2 KB letter, alone and beside velm encrypt-file of the file.
  rewind
  : >"$work/alone.us"
  j=0
  while [ "$j" -lt 20 ]; do
    letter_us >>"$work/alone.us"
    j=$((j + 1))
  done
  "$velm" encrypt-file -q -f --allow-pad-reuse -o "$work/wait.veb" -u "$user" -k "$keys" \
    "$work/bytes$last_size.bin" &
  large_pid=$!
  letter_us >"$work/beside.us"
  while kill -0 "$large_pid" 2>/dev/null; do
    letter_us >>"$work/beside.us"
  done
  wait "$large_pid"
  rm -f "$work/wait.veb" "$work/letter.vel"
  usual=$(sort -n "$work/alone.us" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  longest=$(sort -n "$work/beside.us" | tail -n 1)
  printf 'wait processes\t%s\t%s\n' "$i" "$((longest - usual))" >>"$contention"
  for users in "$rate_users" R0; do
    for n in 1 8; do
      "$vbench" --rewind="$rate_keys"
      "$vbench" --rate="$rate_keys" --procs="$n" --users="$users" --seconds=2 >"$work/rate.out"
      printf 'rate %s %s\t%s\t%s\n' "$n" "$( [ "$users" = R0 ] && echo one || echo eight)" "$i" \
        "$(awk '$1 == "rate" {print $2}' "$work/rate.out")" >>"$contention"
    done
  done
  i=$((i + 1))
done
echo "$last_size" >"$work/wait.size"

# --- the win32 build under wine (not held to the figures) --------------------------------
wine_tsv="$work/wine.tsv"
: >"$wine_tsv"
rm -f "$wine_tsv.done"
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
    wmeasure "wine velm encrypt" "$i" wine "$wvelm" encrypt --raw -f -o "$(wp "$work/w.vel")" -u "$user" \
      -k "$wkeys" --to dupont "$(wp "$work/text64.txt")"
    wmeasure "wine velm decrypt" "$i" wine "$wvelm" decrypt --raw -f -o "$(wp "$work/w.txt")" -k "$wkeys" \
      "$(wp "$work/w.vel")"
    rewind
    wmeasure "wine velm encrypt-file" "$i" wine "$wvelm" encrypt-file -f -o "$(wp "$work/w.veb")" \
      -u "$user" -k "$wkeys" "$(wp "$work/bytes64.bin")"
    wmeasure "wine velm decrypt-file" "$i" wine "$wvelm" decrypt-file -f -o "$(wp "$work/w.out")" \
      -k "$wkeys" "$(wp "$work/w.veb")"
    same "$work/bytes64.bin" "$work/w.out" "wine decrypt-file"
    rm -f "$work/w.out" "$work/w.veb"
    if [ "$large" = 1 ]; then
      # The 32-bit build with a file far past what its address space would hold whole.
      rewind
      wmeasure "wine velm encrypt-file 1GiB" "$i" wine "$wvelm" encrypt-file -f \
        -o "$(wp "$work/w.veb")" -u "$user" -k "$wkeys" "$(wp "$work/bytes1GiB.bin")" || true
      [ -s "$work/w.veb" ] && [ "$(wc -c <"$work/w.veb")" = $((giant + 448)) ] &&
        echo "wine 1GiB complete" >>"$wine_tsv.done"
      rm -f "$work/w.veb"
    fi
    i=$((i + 1))
  done
fi

python3 "$src/bench/report.py" --bench "$work/bench.json" --processes "$procs" \
  --wine "$wine_tsv" --text "$work/text64.txt" --bytes "$work/bytes64.bin" \
  --message "$work/size.vel" --armour "$work/armour.b64" --runs "$runs" --reps "$reps" \
  --contention "$contention" --large "$large"

#!/bin/sh
# Standard input and output through pipes (whose length is known only at
# their end), from files the library cannot open for update, and empty.
# Usage: streams.sh PATH/TO/velm
set -eu
velm=$(readlink -f "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "streams: $*" >&2; exit 1; }

"$velm" keys issue -k keys --year "$(date +%Y)" --pad-size 32M Master Dupont >/dev/null
export VELMORIX_KEYS=keys
# About the copying slices of 1 and 16 MiB.
for size in 0 1 1048575 1048577 5000000; do
  head -c $size /dev/urandom > data.bin
  cat data.bin | "$velm" encrypt-file - | cat > sealed.veb
  [ "$(wc -c < sealed.veb)" -eq $((size + 448)) ] || fail "$size bytes: sealed length"
  cat sealed.veb | "$velm" decrypt-file - | cmp - data.bin || fail "$size bytes: pipe both ways"
done

printf 'hello\nline 2\n' > text.txt
[ "$(cat text.txt | "$velm" encrypt - | "$velm" decrypt - | od -c)" = "$(od -c < text.txt)" ] ||
  fail "text through pipes"

# Standard input from a file that may only be read is copied like a pipe.
head -c 70000 /dev/urandom > ro.bin
chmod 444 ro.bin
if [ -w ro.bin ]; then
  echo "streams: read-only standard input not checked (root may write any file)"
else
  "$velm" encrypt-file - < ro.bin > ro.veb
  "$velm" decrypt-file - < ro.veb | cmp - ro.bin || fail "read-only standard input"
fi
# Standard output a regular file, standard input a file or a pipe: the same
# bytes as the file form, the keys at the same place for each.
head -c 1500000 /dev/urandom > same.bin
cp -a keys keys.before
"$velm" encrypt-file -q -o same.veb same.bin
for form in file pipe; do
  rm -rf keys && cp -a keys.before keys
  if [ $form = file ]; then
    "$velm" encrypt-file -q - < same.bin > std.veb
  else
    cat same.bin | "$velm" encrypt-file -q - > std.veb
  fi
  cmp same.veb std.veb || fail "standard output from a $form: other bytes than the file form"
done
rm -rf keys && cp -a keys.before keys
"$velm" encrypt -q -o same.vel text.txt
rm -rf keys && cp -a keys.before keys
"$velm" encrypt -q - < text.txt > std.vel
cmp same.vel std.vel || fail "text to standard output: other bytes than the file form"
"$velm" decrypt -q --raw - < std.vel > raw.txt
"$velm" decrypt -q --raw -o raw2.txt std.vel
cmp raw.txt raw2.txt || fail "raw text to standard output: other bytes than the file form"

# Standard input read from where it stands, not from its start.
{ dd bs=1000 count=1 of=/dev/null status=none; "$velm" encrypt-file -q -; } < same.bin > tail.veb
"$velm" decrypt-file -q - < tail.veb > tail.out
tail -c +1001 same.bin | cmp - tail.out || fail "standard input at an offset"

# Standard output appended to, or holding data past where it is written.
printf 'kept' > appended.veb
"$velm" encrypt-file -q - < same.bin >> appended.veb
[ "$(head -c 4 appended.veb)" = kept ] || fail "appended output: the data before it changed"
tail -c +5 appended.veb | "$velm" decrypt-file -q - | cmp - same.bin || fail "appended output"
head -c 2000000 /dev/zero > over.veb
"$velm" encrypt-file -q - < same.bin 1<> over.veb
[ "$(wc -c < over.veb)" -eq 2000000 ] || fail "output written over: its length changed"
head -c 1500448 over.veb | "$velm" decrypt-file -q - | cmp - same.bin || fail "output written over"
[ -z "$(tail -c +1500449 over.veb | tr -d '\000')" ] || fail "output written over: its tail changed"

# A write that fails midway (the file grows past the size limit) leaves
# standard output as it was: what it held, and nothing of the output,
# whether the library writes it there, the shell converts text into it or
# copies the library's result.
head -c 1200000 /dev/urandom | base64 > long.txt
"$velm" encrypt -q -o long.vel long.txt
for run in "encrypt-file same.bin" "decrypt-file same.veb" "decrypt long.vel" "decrypt --raw long.vel"; do
  set -- $run
  printf 'kept' > limited.out
  status=$( (
    trap '' XFSZ
    ulimit -f 1024
    set +e
    "$velm" "$@" -q -o - < /dev/null >> limited.out 2>/dev/null
    echo $?
  ) )
  [ "$status" = 1 ] || fail "$run past the size limit: exit status $status, not 1"
  [ "$(cat limited.out)" = kept ] || fail "$run past the size limit: $(wc -c < limited.out) bytes left"
done

# Text that cannot be converted back, met after much of it was written:
# nothing of it stays in standard output.
{ head -c 300000 /dev/zero | tr '\000' a; printf '\r\n\201\r\n'; } > odd.txt
"$velm" encrypt --raw -q -o odd.vel odd.txt
printf 'kept' > odd.out
if "$velm" decrypt -q - < odd.vel >> odd.out 2>/dev/null; then fail "an unconvertible text decrypted"; fi
[ "$(cat odd.out)" = kept ] || fail "an unconvertible text: $(wc -c < odd.out) bytes left"

# A reader that goes away early makes the write fail: the run cleans up
# after itself (no decrypted copy left in the temporary folder) and fails.
mkdir scratch
head -c 5000000 /dev/urandom > big.bin
"$velm" encrypt-file -q -o big.veb big.bin
status=$({ (
  set +e
  TMPDIR="$work/scratch" "$velm" decrypt-file -q -o - big.veb 2>/dev/null
  echo $? >&3
) | head -c 10 >/dev/null; } 3>&1)
[ "$status" = 1 ] || fail "closed pipe: exit status $status, not 1"
[ -z "$(ls -A scratch)" ] || fail "closed pipe: left $(ls -A scratch)"
echo "streams: pipes, read-only, offset and empty standard input give back every byte, as the file form; appended and limited standard output keep what they held; a closed pipe fails cleanly"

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

"$velm" keys issue -k keys --year "$(date +%Y)" --pad-size 16M Master Dupont >/dev/null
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
echo "streams: pipes, read-only and empty standard input give back every byte; a closed pipe fails cleanly"

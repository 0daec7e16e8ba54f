#!/bin/sh
# A velm killed at work leaves no output under the target's name: after
# SIGKILL only its own temporary names (the next run there removes them),
# after SIGTERM nothing at all.
# Usage: killed.sh PATH/TO/velm
set -eu
velm=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "killed: $*" >&2; exit 1; }

"$velm" keys issue -k keys --year "$(date +%Y)" --pad-size 200M Master Dupont >/dev/null
export VELMORIX_KEYS=keys
head -c 64000000 /dev/urandom > data.bin
# Pads are used again here, knowingly: what is under test is the files left.
reuse="-q --allow-pad-reuse"
# shellcheck disable=SC2086
"$velm" encrypt-file $reuse data.bin

for signal in KILL TERM; do
  for command in "encrypt-file $reuse -o out/x data.bin" "decrypt-file -o out/x data.bin.veb" \
    "encrypt-file $reuse -o out/x -"; do
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    "$velm" $command < data.bin &
    pid=$!
    # Killed once the output is being written in the run's private folder
    # (where a decryption also has its source's second name, v.veb): seen
    # among the files the run holds open, as the file written there has no
    # name until it is whole.
    while ! readlink /proc/$pid/fd/* 2>/dev/null | grep -v '/v\.veb$' | grep -q '/out/\.velm-' &&
      kill -0 $pid 2>/dev/null; do :; done
    kill -s $signal $pid 2>/dev/null || true
    wait $pid && fail "$command: not killed by $signal in time"
    for path in out/* out/.[!.]* out/..?*; do
      [ -e "$path" ] || continue
      name=${path#out/}
      case $signal,$name in
        KILL,.velm-$pid-*) ;;
        *) fail "$command, $signal: left $name" ;;
      esac
    done
    # shellcheck disable=SC2086
    "$velm" encrypt-file $reuse -o out/next data.bin
    [ "$(ls -A out)" = next ] || fail "$command, $signal: the next run left $(ls -A out)"
  done
done
echo "killed: SIGTERM leaves nothing, SIGKILL its temporary names, which the next run removes"

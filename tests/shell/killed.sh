#!/bin/sh
# A velm killed at work leaves in its output's folder nothing but its own
# temporary names, no output under the target's name, and the next run there
# removes them.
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
"$velm" encrypt-file data.bin

for signal in KILL TERM; do
  for command in "encrypt-file -o out/x data.bin" "decrypt-file -o out/x data.bin.veb" \
    "encrypt-file -o out/x -"; do
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    "$velm" $command < data.bin &
    pid=$!
    # Killed as soon as the run has made its first name in the folder.
    while [ -z "$(ls -A out)" ] && kill -0 $pid 2>/dev/null; do :; done
    kill -s $signal $pid 2>/dev/null || true
    wait $pid && fail "$command: not killed by $signal in time"
    for name in $(ls -A out); do
      case $name in
        .velm-$pid-*) ;;
        *) fail "$command, $signal: left $name" ;;
      esac
    done
    "$velm" encrypt-file -o out/next data.bin
    [ "$(ls -A out)" = next ] || fail "$command, $signal: the next run left $(ls -A out)"
  done
done
echo "killed: nothing but the run's own temporary names is left, and the next run removes them"

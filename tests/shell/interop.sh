#!/bin/sh
# Messages, files and bundles made by velm on Linux are read by velm.exe under
# wine from the same key folder, and the other way round.
# Usage: interop.sh PATH/TO/velm PATH/TO/velm.exe
set -eu
native=$(readlink -f "$1")
windows=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
win() { WINEDEBUG=-all wine "$windows" "$@"; }
fail() { echo "interop: $*" >&2; exit 1; }

"$native" keys issue -k keys --year "$(date +%Y)" --pad-size 1M Master Dupont >/dev/null
export VELMORIX_KEYS=keys
# The same letter in each side's local text: Windows-1252 with CR LF, UTF-8 with LF.
printf 'Ch\350re amie,\r\nvoil\340 l\047\351t\351.\r\n' > letter.txt
printf 'Ch\303\250re amie,\nvoil\303\240 l\047\303\251t\303\251.\n' > letter-utf8.txt
head -c 70000 /dev/urandom > data.bin
printf 'first\r\n' > one.txt

for way in linux-to-windows windows-to-linux; do
  if [ $way = linux-to-windows ]; then
    make="$native"; read=win; sent=letter-utf8.txt; received=letter.txt
  else
    make=win; read="$native"; sent=letter.txt; received=letter-utf8.txt
  fi
  rm -rf out "$way" && mkdir "$way"
  mk() { if [ "$make" = win ]; then win "$@"; else "$native" "$@"; fi; }
  rd() { if [ "$read" = win ]; then win "$@"; else "$native" "$@"; fi; }
  mk encrypt -u Dupont --to ami --cc autre -o "$way/letter.vel" "$sent"
  mk encrypt-file -u Dupont -o "$way/data.veb" data.bin
  mk pack -u Dupont -o "$way/pj.vez" one.txt data.bin
  rd decrypt -o "$way/letter.txt" "$way/letter.vel"
  rd decrypt-file -o "$way/data.bin" "$way/data.veb"
  rd unpack -d "$way/out" "$way/pj.vez" >/dev/null
  cmp "$received" "$way/letter.txt" || fail "$way: text message differs"
  cmp data.bin "$way/data.bin" || fail "$way: file differs"
  cmp one.txt "$way/out/one.txt" || fail "$way: bundle entry one.txt differs"
  cmp data.bin "$way/out/data.bin" || fail "$way: bundle entry data.bin differs"
  rd inspect "$way/pj.vez" | grep -q "inner key: Master" || fail "$way: inspect"
done
[ "$(win whoami | tr -d '\r')" = "DUPONT" ] || fail "whoami differs under wine"
win keys > keys-windows.txt
"$native" keys > keys-linux.txt
cmp keys-windows.txt keys-linux.txt || fail "key listings differ"
echo "interop: text, file and bundle cross between velm and velm.exe both ways"

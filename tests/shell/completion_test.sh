#!/bin/bash
# Runs the bash completion of velm on command lines and compares the words it
# offers: commands, sub-commands, each command's own options, and the key
# names of the key folder named by -k or VELMORIX_KEYS.
# Run as: completion_test.sh VELM COMPLETION_SCRIPT WORK_DIR
set -u
velm="$1" script="$2" work="$3"
rm -rf "$work"
mkdir -p "$work/folder"
mkdir -m 700 "$work/keys" "$work/other"  # key folders are the owner's alone
cd "$work" || exit 1
year="$(date +%Y)"
"$velm" keys issue -k keys --year "$year" --pad-size 1K Master Dupont Martin >/dev/null || exit 1
"$velm" keys issue -k other --year "$year" --pad-size 1K Master Petit >/dev/null || exit 1
# A colleague's key, read-only as keys import makes it, and a key of last year:
# neither is a user's own key to encrypt with.
"$velm" keys issue -k keys --year "$year" --pad-size 1K Colleague >/dev/null || exit 1
chmod 0400 "keys/Clefs/Colleague.$((year - 1900))"
"$velm" keys issue -k keys --year "$((year - 1))" --pad-size 1K Old >/dev/null || exit 1
: >plain.txt
# shellcheck source=/dev/null
source "$script"

failed=0
# check "WORDS" "EXPECTED" [ENV=VALUE]: the completion of the last word of
# WORDS (after velm) must offer exactly EXPECTED, in sorted order.
check() {
  local words="$1" expected="$2"
  local -a line
  read -r -a line <<<"$words"
  [ "${words: -1}" = " " ] && line+=("")
  COMP_WORDS=("$velm" "${line[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  if [ $# -gt 2 ]; then
    local VELMORIX_KEYS="${3#VELMORIX_KEYS=}"
    export VELMORIX_KEYS
    _velm
    unset VELMORIX_KEYS
  else
    _velm
  fi
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
  if [ "$got" != "$expected" ]; then
    echo "velm $words| offers '$got', expected '$expected'"
    failed=1
  fi
}

# options "WORDS" "HAS" "LACKS": the options offered include every one of HAS
# (a command's own) and none of LACKS (another command's), whatever options
# the program may add.
options() {
  local words="$1" option
  local -a line
  read -r -a line <<<"$words"
  COMP_WORDS=("$velm" "${line[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _velm
  local got=" ${COMPREPLY[*]} "
  for option in $2; do
    [[ "$got" == *" $option "* ]] || { echo "velm $words| lacks $option:$got"; failed=1; }
  done
  for option in $3; do
    [[ "$got" != *" $option "* ]] || { echo "velm $words| offers $option:$got"; failed=1; }
  done
}

unset VELMORIX_KEYS
check "en" "encrypt encrypt-file"
check "un" "unpack"
check "--v" "--version"
check "keys " "export import issue use"
check "keys is" "issue"
options "decrypt --" "--force --help --keys --output --verbose" "--to --bcc --user --year --json"
options "encrypt --" "--bcc --cc --force --help --keys --output --to --user --verbose" "--year --json"
options "keys issue --" "--help --keys --pad-size --year" "--to --output"
options "unpack -" "-d --directory -k -f" "-o -u --to"
check "pack --c" "--comment"
# keys import never replaces a key file: no -f; inspect and keys print JSON.
options "keys import -" "-k --keys -q" "-f --force -o"
options "inspect --" "--json --keys" "--force --output"
check "keys import -k keys pl" "plain.txt"
check "encrypt -k keys -u " "Dupont Martin"
check "keys use -k keys " "Dupont Martin"
check "keys export -k keys " "Colleague Dupont Martin Master Old"
check "encrypt -k keys --user M" "Martin"
# -q is every command's, and the one option velm takes before the command.
options "decrypt -" "-q --quiet -k" ""
options "keys issue --" "--quiet" ""
check "-q en" "encrypt encrypt-file"
check "--q" "--quiet"
check "-k keys en" ""
check "-k keys encrypt -u " ""
check "pack -u " "Petit" VELMORIX_KEYS=other
check "encrypt -k keys -u " "Dupont Martin" VELMORIX_KEYS=other
check "encrypt --to " ""
check "keys issue --year " ""
check "unpack -d fo" "folder"
check "decrypt -k ot" "other"
check "encrypt pl" "plain.txt"
exit $failed

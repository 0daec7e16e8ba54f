#!/bin/sh
# Checks the manual page against the program: it renders without warnings,
# and names every command of velm --help and every option of each command's
# --help, so that a new command or option cannot go undocumented.
# Run as: manpage_check.sh VELM MANPAGE
set -eu
velm="$1" page="$2"
fail() { echo "manpage_check: $*" >&2; exit 1; }

warnings="$(groff -man -ww -z "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns: $warnings"
# In the page's source a hyphen of an option is written \-.
escaped() { printf '%s' "$1" | sed 's/-/\\\\-/g'; }

commands="$("$velm" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)\( [a-z][a-z-]*\)\{0,1\}  .*/\1\2/p')"
[ -n "$commands" ] || fail "no commands in velm --help"
missing="$(echo "$commands" | while read -r command sub; do
  grep -q "^\.B $(escaped "$command")\( $sub\)\{0,1\}$" "$page" ||
    echo "command '$command${sub:+ $sub}'"
  # shellcheck disable=SC2086  # an empty sub-command is no argument
  "$velm" "$command" $sub --help | grep -Eo -- '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' |
    grep -Eo -- '--[a-z][a-z-]*|-[a-zA-Z]\b' | while read -r option; do
      grep -q -- "$(escaped "$option")\b" "$page" || echo "option $option of '$command${sub:+ $sub}'"
    done
done)"
[ -z "$missing" ] || fail "the manual page lacks:
$missing"
echo "manpage_check: every command and option is in $page"

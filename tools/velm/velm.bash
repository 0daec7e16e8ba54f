# bash completion of velm: commands, their options and the key names of the
# key folder. Commands and options are read from the program's own --help.

# The key names of a key folder's Clefs, without their year tags; with
# "users", only the keys a user encrypts with: of the current year, that
# this machine may write (not a colleague's, imported read-only), and not
# the master key.
_velm_key_names() {
  local folder="$1" which="${2:-}" file name tag
  tag=$(($(date +%Y) - 1900))
  [ -d "$folder/Clefs" ] || return 0
  for file in "$folder"/Clefs/*.*; do
    [ -f "$file" ] || continue
    name="${file##*/}"
    if [ "$which" = users ]; then
      [ "${name##*.}" = "$tag" ] || continue
      # The owner's write bit, as velm judges it (root may write any file).
      [ -n "$(find "$file" -maxdepth 0 -perm -u=w 2>/dev/null)" ] || continue
    fi
    name="${name%.*}"
    [ "$which" = users ] && [ "${name,,}" = master ] && continue
    printf '%s\n' "$name"
  done | sort -u
}

_velm() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local velm="${COMP_WORDS[0]}"
  local help command="" sub="" folder="" i word
  local IFS=$'\n'
  COMPREPLY=()

  # The command, a sub-command of keys, and the key folder given so far.
  # Before the command velm takes -q alone: after any other option nothing
  # is offered, as velm would refuse the line.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    case "$word" in
      -q | --quiet) ;;
      -*) [ -n "$command" ] || return 0 ;;&
      -k | --keys) folder="${COMP_WORDS[i + 1]}" ;;
      --keys=*) folder="${word#--keys=}" ;;
      -*) ;;
      *)
        if [ -z "$command" ]; then
          command="$word"
        elif [ "$command" = keys ] && [ -z "$sub" ] && [ "${COMP_WORDS[i - 1]}" != -k ] &&
          [ "${COMP_WORDS[i - 1]}" != --keys ]; then
          sub="$word"
        fi
        ;;
    esac
  done
  [ -n "$folder" ] || folder="${VELMORIX_KEYS:-$HOME/.velmorix}"
  folder="${folder/#\~/$HOME}"

  # "  encrypt       ..." and "  keys issue    ..." under Commands: of velm --help.
  local commands
  commands="$("$velm" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)\( [a-z][a-z-]*\)\{0,1\}  .*/\1\2/p')"
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$(printf '%s\n' "$commands" | cut -d' ' -f1 | sort -u)
--help
--version
--quiet" -- "$cur"))
    return 0
  fi
  if [ "$command" = keys ] && [ -z "$sub" ] && [[ "$cur" != -* ]] && [ "$prev" != -k ] &&
    [ "$prev" != --keys ]; then
    COMPREPLY=($(compgen -W "$(printf '%s\n' "$commands" | sed -n 's/^keys //p')" -- "$cur"))
    return 0
  fi

  help="$("$velm" "$command" $sub --help 2>/dev/null)"
  # An option that its help line shows with a placeholder (-o, --output OUT) takes a value.
  case "$prev" in
    -k | --keys | -d | --directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0
      ;;
    -u | --user)
      COMPREPLY=($(compgen -W "$(_velm_key_names "$folder" users)" -- "$cur"))
      return 0
      ;;
    -o | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
    -?* )
      if printf '%s\n' "$help" | grep -Eq -- "(^|[ ,])$prev [A-Z]"; then
        return 0
      fi
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    local options
    options="$(printf '%s\n' "$help" | grep -Eo -- '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' |
      grep -Eo -- '-[a-zA-Z]\b|--[a-z][a-z-]*')"
    # -q is every command's, told in the help's closing lines.
    COMPREPLY=($(compgen -W "$options
-q
--quiet
--help" -- "$cur"))
    return 0
  fi
  case "$command $sub" in
    "keys export")
      COMPREPLY=($(compgen -W "$(_velm_key_names "$folder")" -- "$cur"))
      ;;
    "keys use")
      COMPREPLY=($(compgen -W "$(_velm_key_names "$folder" users)" -- "$cur"))
      ;;
    "keys issue" | "keys " | "whoami ") ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
  return 0
}

complete -o filenames -F _velm velm

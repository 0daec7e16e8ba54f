# bash completion of velm: commands, their options and the key names of the
# key folder. Commands and options are read from the program's own --help.

# The key names of a key folder's Clefs, without their year tags; with
# "users", the master key is left out.
_velm_key_names() {
  local folder="$1" which="$2" file name
  [ -d "$folder/Clefs" ] || return 0
  for file in "$folder"/Clefs/*.*; do
    [ -f "$file" ] || continue
    name="${file##*/}"
    name="${name%.*}"
    [ "$which" = users ] && [ "$name" = Master ] && continue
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
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    case "$word" in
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
--version" -- "$cur"))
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
    COMPREPLY=($(compgen -W "$options
--help" -- "$cur"))
    return 0
  fi
  case "$command $sub" in
    "keys export" | "keys use")
      COMPREPLY=($(compgen -W "$(_velm_key_names "$folder")" -- "$cur"))
      ;;
    "keys issue" | "keys " | "whoami ") ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
  return 0
}

complete -o filenames -F _velm velm

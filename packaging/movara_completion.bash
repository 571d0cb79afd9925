# bash completion for movara: the verbs, and each verb's options, read from
# the program's own help when asked (so they never drift from it); files
# for operands and for options that take a file.
_movara() {
  local current previous verb words
  current=${COMP_WORDS[COMP_CWORD]}
  previous=${COMP_WORDS[COMP_CWORD-1]}
  verb=""
  local index
  for ((index = 1; index < COMP_CWORD; index++)); do
    case ${COMP_WORDS[index]} in
      --plugins | --fault) ((index++)) ;;
      -*) ;;
      *) verb=${COMP_WORDS[index]}; break ;;
    esac
  done
  local program=${COMP_WORDS[0]}
  if [ -z "$verb" ]; then
    if [[ $current == -* ]]; then
      words=$("$program" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sed 's/=.*//')
    else
      words=$("$program" --help 2>/dev/null | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
      words="$words help"
    fi
    COMPREPLY=($(compgen -W "$words" -- "$current"))
    return
  fi
  if [ "$verb" = help ]; then
    words=$("$program" --help 2>/dev/null | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$words" -- "$current"))
    return
  fi
  case $previous in
    --up) COMPREPLY=($(compgen -W "y z" -- "$current")); return ;;
    --units) COMPREPLY=($(compgen -W "cm m in" -- "$current")); return ;;
    --from | --to) COMPREPLY=($(compgen -W "seq json bvh glb gltf png gif html" -- "$current")); return ;;
    --onto) COMPREPLY=($(compgen -W "male" -- "$current") $(compgen -f -- "$current")); return ;;
  esac
  if [[ $current == -* ]]; then
    words=$("$program" "$verb" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sed 's/=.*//')
    COMPREPLY=($(compgen -W "$words" -- "$current"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _movara movara

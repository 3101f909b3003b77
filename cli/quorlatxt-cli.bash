# bash completion for quorlatxt-cli: commands, each command's own options, the values of
# --encoding and --rule, folders after -C and -o (epub's -o: a book), pictures after --cover
# and files elsewhere.

_quorlatxt_cli() {
  local cur prev words cword
  _init_completion || return

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'headings plan split verify epub --help --version' -- "$cur"))
    return
  fi

  case $prev in
    --encoding)
      COMPREPLY=($(compgen -W 'auto gbk gb18030 utf-8 utf-16le utf-16be big5' -- "$cur"))
      return
      ;;
    --rule)
      COMPREPLY=($(compgen -W 'auto standard loose' -- "$cur"))
      return
      ;;
    --regex | -j | --jobs | --title | --author)
      return
      ;;
    --cover)
      _filedir '@(jpg|jpeg|png|JPG|JPEG|PNG)'
      return
      ;;
    -o)
      if [[ ${words[1]} == epub ]]; then _filedir epub; else _filedir -d; fi
      return
      ;;
    -C)
      _filedir -d
      return
      ;;
  esac

  # After "--" every word is a file.
  local i
  for ((i = 2; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir
      return
    fi
  done

  if [[ $cur == -* ]]; then
    local options='-h --help --encoding --rule --regex -j --jobs -q --quiet'
    case ${words[1]} in
      headings) options+=' --raw --json' ;;
      plan) options+=' --pad --json' ;;
      split) options+=' --pad -C -o --verify' ;;
      verify) options+=' --pad -C -o' ;;
      epub) options+=' -C -o --title --author --cover --vertical --json' ;;
      *) return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _quorlatxt_cli quorlatxt-cli

# bash completion for quorlatxt-cli: commands, each command's own options, the values of
# --encoding, --rule, --paragraphs and --convert, folders after -C and -o (epub's -o: a book),
# pictures after --cover, stylesheets after --css, fonts after --font and files elsewhere.

_quorlatxt_cli() {
  local cur prev words cword
  _init_completion || return

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'headings plan split verify epub convert --help --version' -- "$cur"))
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
    --paragraphs)
      COMPREPLY=($(compgen -W 'auto line join' -- "$cur"))
      return
      ;;
    --convert)
      COMPREPLY=($(compgen -W 's2t t2s s2tw tw2s s2hk hk2s' -- "$cur"))
      return
      ;;
    --css)
      _filedir '@(css|CSS)'
      return
      ;;
    --font)
      _filedir '@(otf|ttf|OTF|TTF)'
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
      if [[ ${words[1]} == epub ]]; then
        _filedir epub
      elif [[ ${words[1]} == convert ]]; then
        _filedir
      else
        _filedir -d
      fi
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
      epub)
        options+=' -C -o --title --author --cover --vertical --paragraphs --convert --css --font'
        options+=' --force --json'
        ;;
      convert) options='-h --help --convert --encoding -C -o -j --jobs -q --quiet' ;;
      *) return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _quorlatxt_cli quorlatxt-cli

# bash completion for tidewell: the command words (read off `tidewell help`, so that a new command
# needs nothing here), the help and version options, and a command's help options after it.
_tidewell() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    local words
    words=$("${COMP_WORDS[0]}" help 2>/dev/null | awk '/^  [a-z]+ - /{print $1}')
    COMPREPLY=($(compgen -W "$words help -h --help --version" -- "$current"))
  elif [ "$COMP_CWORD" -eq 2 ] && [ "${current:0:1}" = "-" ]; then
    COMPREPLY=($(compgen -W "-h --help" -- "$current"))
  fi
}
complete -F _tidewell tidewell

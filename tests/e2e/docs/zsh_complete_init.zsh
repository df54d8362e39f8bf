# Sourced by zsh_complete.zsh inside the pseudo-terminal shell; $1 is the completion folder.
PROMPT=
fpath=($1 $fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^I' complete-word
null-line() { echo -E - $'\0' }
compprefuncs=(null-line)
comppostfuncs=(null-line exit)
# Print every match added for display; calls that only collect matches (-O, -A, -D) pass through.
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  typeset -a hits
  builtin compadd -A hits "$@"
  local hit
  for hit in $hits; do print -r -- "$hit"; done
  builtin compadd "$@"
}

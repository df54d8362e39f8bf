#!/usr/bin/env zsh
# Prints, one per line, the matches zsh's completion system offers for a command line, using the
# completion functions found in a given folder. Usage: zsh_complete.zsh <folder> <command line>
#
# A fresh interactive zsh runs in a pseudo-terminal (zsh/zpty); the line is typed followed by TAB.
# zsh_complete_init.zsh wraps compadd so every match is printed between two NUL-marked lines.
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i
zpty -w shell "source ${(q)0:A:h}/zsh_complete_init.zsh ${(q)1}"
zpty -w shell "$2"$'\t'
integer marks=0
while zpty -r shell; do :; done | while IFS= read -r line; do
  if [[ $line == *$'\0\r' ]]; then
    (( marks++ )) && break
    continue
  fi
  (( marks )) && print -r -- "${line%$'\r'}"
done
zpty -d shell

#!/usr/bin/env bash
# What installing tidewell gives a user: `cmake --install` of the build folder into a temporary
# prefix (the .deb is made of the same files), then the manual page read with man, the bash
# completion asked for the command words, and the copyright file and changelog in place.
# Usage: install_test.sh <build folder> <tidewell executable>
set -euo pipefail
build=$1
program=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/tidewell" ] || fail "bin/tidewell not installed"
for file in share/doc/tidewell/README.md share/doc/tidewell/copyright share/doc/tidewell/changelog.gz \
            share/man/man1/tidewell.1.gz share/bash-completion/completions/tidewell; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
gzip -t "$prefix/share/doc/tidewell/changelog.gz" || fail "changelog.gz is not gzip"

# The manual page renders, and names every command word the program's help lists.
page=$(MANWIDTH=100 man -l "$prefix/share/man/man1/tidewell.1.gz" 2>/dev/null) || fail "man cannot read the page"
words=$("$program" help | awk '/^  [a-z]+ - /{print $1}')
[ -n "$words" ] || fail "no command words in tidewell help"
for word in $words; do
  grep -qw -- "$word" <<<"$page" || fail "the manual page does not name the command $word"
done

# The completion offers the command words for the first word, and after it nothing but the
# command's help options.
# shellcheck source=/dev/null
source "$prefix/share/bash-completion/completions/tidewell"
COMP_WORDS=("$program" "")
COMP_CWORD=1
_tidewell
for word in $words help --version; do
  printf '%s\n' "${COMPREPLY[@]}" | grep -qx -- "$word" || fail "completion does not offer $word"
done
COMP_WORDS=("$program" "ge")
_tidewell
[ "${COMPREPLY[*]}" = "generate" ] || fail "completion of 'ge' gave '${COMPREPLY[*]}'"
COMP_WORDS=("$program" report "")
COMP_CWORD=2
_tidewell
[ "${#COMPREPLY[@]}" -eq 0 ] || fail "completion after a command word offered '${COMPREPLY[*]}'"
COMP_WORDS=("$program" report "--h")
_tidewell
[ "${COMPREPLY[*]}" = "--help" ] || fail "completion of '--h' after a command word gave '${COMPREPLY[*]}'"
echo "install: ok"

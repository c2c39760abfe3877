#!/bin/sh
# Checks `cmake --install` of a build: the command, the dot plot, the library
# and its header and the manual page land in the usual places under the
# prefix and work from there; the manual renders and both lints are silent.
# Usage: tests/parsers/check_install.sh path/to/build
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 path/to/build" >&2; exit 2; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check_install: FAILED: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
for f in bin/sarn bin/sarn-dotplot include/sarn/sarn.h share/man/man1/sarn.1; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
ls "$prefix"/lib*/libsarn.a >/dev/null 2>&1 || fail "the library is not installed"
[ -x "$prefix/bin/sarn-dotplot" ] || fail "sarn-dotplot is not executable"

[ "$("$prefix/bin/sarn" -v 2>&1)" = "version 1.14" ] || fail "the installed sarn does not run"
"$prefix/bin/sarn-dotplot" -h >/dev/null || fail "the installed sarn-dotplot does not run"
# the installed header is enough to build a library user
c++ -std=c++20 -fsyntax-only -I"$prefix/include" "$top/examples/two_searches.cpp" ||
  fail "examples/two_searches.cpp does not compile against the installed header"

page="$prefix/share/man/man1/sarn.1"
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l cannot render the page"
for section in NAME SYNOPSIS OPTIONS "DISPLAY MODES" "EXIT STATUS" EXAMPLES; do
  printf '%s\n' "$rendered" | grep -q "^$section\$" || fail "the page has no $section section"
done
# every option of the usage text has its entry
for option in $("$prefix/bin/sarn" -h 2>&1 | sed -n 's/^ *\(-[a-zA-Z]\) .*/\1/p'); do
  printf '%s\n' "$rendered" | grep -q "^       $option\( \|$\)" || fail "the page does not describe $option"
done
lint=$(mandoc -Tlint "$page" 2>&1) || fail "mandoc -Tlint: $lint"
[ -z "$lint" ] || fail "mandoc -Tlint: $lint"
lint=$(groff -ww -z -man "$page" 2>&1) || fail "groff: $lint"
[ -z "$lint" ] || fail "groff -ww: $lint"
echo "check_install: the installed files are in place and run; the manual renders, the lints are silent"

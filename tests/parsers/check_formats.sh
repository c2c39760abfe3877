#!/bin/sh
# Checks sarn's result formats with standard readers (Biopython's SearchIO
# and AlignIO, bedtools, samtools) on the shipped example; see
# check_formats.py for what is checked.
# Usage: tests/parsers/check_formats.sh path/to/sarn [query.fa text.fa]
# Installs python3-biopython, bedtools and samtools from Debian when they are
# missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 path/to/sarn [query.fa text.fa]" >&2; exit 2; }

# The Debian package installs into the system interpreter, which may not be
# the first python3 on PATH.
python=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c "import Bio.SearchIO, Bio.AlignIO" 2>/dev/null; then
    python=$candidate
    break
  fi
done
need=""
[ -n "$python" ] || need="$need python3-biopython"
command -v bedtools >/dev/null 2>&1 || need="$need bedtools"
command -v samtools >/dev/null 2>&1 || need="$need samtools"
if [ -n "$need" ]; then
  apt-get update -qq && apt-get install -y -qq $need >/dev/null
  python=/usr/bin/python3
fi

exec "$python" -W ignore "$here/check_formats.py" "$@"

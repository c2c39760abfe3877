#!/bin/sh
# Runs sarn built under ThreadSanitizer and under AddressSanitizer +
# UndefinedBehaviorSanitizer on real work: a two-file run, a one-file self
# comparison of several chunks (both chunk workers busy) and a one-file run
# of a single chunk (the self-comparison scans), each with both strands in
# display modes 1 and 5; the two-file and four-chunk runs, 300 reads
# against a genome and a repeat-rich pair at -P 16 and -P 1 (the thread
# budget at both ends); and the library test that runs two searches in one
# process, one after the other and side by side. Fails on any sanitizer
# report or non-zero exit.
#
# Builds (or reuses) the tsan and asan preset builds; SARN_TSAN_BUILD and
# SARN_ASAN_BUILD name other build directories for the same presets.
set -eu
cd "$(dirname "$0")/.."
tsan_build=${SARN_TSAN_BUILD:-build/tsan}
asan_build=${SARN_ASAN_BUILD:-build/asan}

for preset in tsan asan; do
  if [ "$preset" = tsan ]; then dir=$tsan_build; else dir=$asan_build; fi
  echo "== building sarn ($preset) in $dir"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j4 --target sarn_cli two_searches test_library_two_searches_test >/dev/null
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sarn-sanitizers-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# Planted homologies on both strands, a few hundred kilobases in all.
python3 bench/simulate.py --length 300000 --copies 40 --seed 7 "$work/pair" >/dev/null
python3 bench/simulate.py --length 150000 --copies 20 --seed 8 "$work/m1" >/dev/null
python3 bench/simulate.py --length 50000 --copies 10 --seed 9 "$work/m2" >/dev/null
cat "$work/m1_a.fa" "$work/m1_b.fa" "$work/m2_a.fa" "$work/m2_b.fa" >"$work/four_chunks.fa"
# Repeat-rich DNA: hundreds of alignments per strand, filtered in runs by
# several threads.
python3 bench/simulate_repeats.py --length 400000 --records 1 --seed 11 "$work/repeats" >/dev/null
# Reads against a genome: each read's hits found through the text's index.
python3 bench/simulate_reads.py --count 300 --seed 10 "$work/pair_b.fa" "$work/reads" >/dev/null

# A sanitizer's exit code must not be mistaken for sarn's own status 1.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 exitcode=67 abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1 exitcode=68 print_stacktrace=1"

failures=0
check() {
  label=$1
  shift
  start=$(date +%s)
  status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  seconds=$(($(date +%s) - start))
  if [ $status -ne 0 ] || grep -q -E 'Sanitizer|runtime error:' "$work/err"; then
    echo "FAIL $label (exit $status, ${seconds}s)"
    grep -v '^\.*$' "$work/err" | head -n 80
    failures=$((failures + 1))
  elif [ ! -s "$work/out" ]; then
    echo "FAIL $label: no alignment written"
    failures=$((failures + 1))
  else
    echo "ok   $label (${seconds}s)"
  fi
}

for sanitizer in tsan asan; do
  if [ "$sanitizer" = tsan ]; then sarn=$tsan_build/sarn; else sarn=$asan_build/sarn; fi
  for mode in 1 5; do
    check "$sanitizer -d $mode two files" "$sarn" -d $mode "$work/pair_a.fa" "$work/pair_b.fa"
    check "$sanitizer -d $mode four chunks against themselves" "$sarn" -d $mode "$work/four_chunks.fa"
    check "$sanitizer -d $mode one chunk against itself" "$sarn" -d $mode "$work/pair_a.fa"
  done
  for threads in 16 1; do
    check "$sanitizer -P $threads two files" "$sarn" -P $threads -d 2 "$work/pair_a.fa" "$work/pair_b.fa"
    check "$sanitizer -P $threads four chunks against themselves" "$sarn" -P $threads -d 2 "$work/four_chunks.fa"
    check "$sanitizer -P $threads reads against a genome" "$sarn" -P $threads -d 2 "$work/reads_reads.fa" "$work/pair_b.fa"
    check "$sanitizer -P $threads repeat-rich pair" "$sarn" -P $threads -d 1 "$work/repeats_a.fa" "$work/repeats_b.fa"
  done
  if [ "$sanitizer" = tsan ]; then dir=$tsan_build; else dir=$asan_build; fi
  check "$sanitizer two searches in one process" "$dir/tests/test_library_two_searches_test"
done

if [ $failures -ne 0 ]; then
  echo "== sanitizer runs: $failures failed"
  exit 1
fi
echo "== sanitizer runs passed"

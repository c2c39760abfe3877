#!/bin/sh
# A cluster run through workflow/Snakefile must write exactly what the
# one-machine run writes: every display mode and a sort code of every sort
# group at 3 and at 7 shards (paired differently at each count), a few at one
# shard, on a 6-record simulated pair, a 50-record first file and E. coli K-12
# cut into 5 records against DH1. The files lie under a folder whose name
# holds a space, a quote and a '$', so any unquoted path breaks a run.
#
# Usage: sh tests/workflow/check_workflow.sh SARN_EXECUTABLE
# Needs snakemake and python3; the E. coli cases need ragout-examples.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 SARN_EXECUTABLE" >&2
  exit 2
fi
sarn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ ! -x "$sarn" ]; then
  echo "$0: $1 is not an executable" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
snakefile="$repo/workflow/Snakefile"
ecoli_dir=/usr/share/doc/ragout/examples/E.Coli/references

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# The workflow calls `sarn` from the PATH: the one under test.
mkdir "$work/bin"
ln -s "$sarn" "$work/bin/sarn"
PATH="$work/bin:$PATH"
export PATH
# the options' words are not file patterns
set -f

cd "$work"
data="in put's \$dir"
mkdir "$data"
python3 "$repo/bench/simulate_repeats.py" --length 600000 --records 6 --seed 5 "$data/rep" >/dev/null
python3 "$repo/bench/simulate_repeats.py" --length 1000000 --records 50 --seed 3 "$data/many" >/dev/null
if [ -f "$ecoli_dir/MG1655-K12.fasta.gz" ] && [ -f "$ecoli_dir/DH1.fasta.gz" ]; then
  # five records of uneven size, cut at fixed fractions of the genome
  gzip -dc "$ecoli_dir/MG1655-K12.fasta.gz" | python3 -c '
import sys
seq = "".join(l.strip() for l in sys.stdin if not l.startswith(">"))
cuts = [0] + [int(len(seq) * f) for f in (0.06, 0.41, 0.44, 0.83)] + [len(seq)]
for i in range(5):
    part = seq[cuts[i]:cuts[i + 1]]
    print(">k12_part%d %d-%d" % (i + 1, cuts[i] + 1, cuts[i + 1]))
    for j in range(0, len(part), 80):
        print(part[j:j + 80])
' >"$data/k12.fa"
  gzip -dc "$ecoli_dir/DH1.fasta.gz" >"$data/dh1.fa"
  have_ecoli=1
else
  echo "$0: $ecoli_dir is missing (Debian's ragout-examples); the E. coli cases fail" >&2
  have_ecoli=0
fi

failures=0
cases=0

fail() {
  printf 'FAIL %-16s %s shard(s)  %s  (%s): %s\n' "$name" "$shards" "$opts" "$dataset" "$1"
  failures=$((failures + 1))
}

# run_case NAME SHARDS DATA OPTIONS VIA: the workflow's result against sarn's
# standard output; VIA is "config" (--config) or "file" (--configfile).
run_case() {
  name=$1 shards=$2 dataset=$3 opts=$4 via=$5
  cases=$((cases + 1))
  case $dataset in
    rep) first="$data/rep_a.fa" second="$data/rep_b.fa" ;;
    many) first="$data/many_a.fa" second="$data/many_b.fa" ;;
    ecoli)
      if [ "$have_ecoli" -ne 1 ]; then
        fail "no E. coli files"
        return
      fi
      first="$data/k12.fa" second="$data/dh1.fa" ;;
    *) fail "unknown data set"; return ;;
  esac
  result="$data/$name result.txt"
  # the options are shell words, as a user types them in --config
  eval "set -- $opts"
  if ! sarn "$@" -P 4 "$first" "$second" >"$work/expected" 2>"$work/expected.err"; then
    fail "the one-machine run failed: $(tail -n 1 "$work/expected.err")"
    return
  fi
  if [ "$via" = file ]; then
    # YAML double quotes keep the path's quote and '$' as they are
    {
      printf 'query: "%s"\ntext: "%s"\nresult: "%s"\n' "$first" "$second" "$result"
      printf 'options: "%s"\nshards: %s\nthreads: 2\nmem_mb: 1000\n' "$opts" "$shards"
    } >"$work/config.yaml"
    set -- --configfile "$work/config.yaml"
  else
    set -- --config "query=$first" "text=$second" "result=$result" "shards=$shards" threads=2 "options=$opts"
  fi
  if ! snakemake -s "$snakefile" --cores 4 "$@" >"$work/snakemake.log" 2>&1; then
    fail "snakemake failed"
    sed 's/^/    /' "$work/snakemake.log" | tail -n 20
    return
  fi
  # SAM's @PG line names the command that ran
  case " $opts " in
    *" -d 8 "*)
      grep -v '^@PG' "$work/expected" >"$work/expected.cmp" || true
      grep -v '^@PG' "$result" >"$work/result.cmp" || true ;;
    *)
      cp "$work/expected" "$work/expected.cmp"
      cp "$result" "$work/result.cmp" ;;
  esac
  lines=$(wc -l <"$work/expected.cmp")
  if [ "$lines" -lt 10 ]; then
    fail "the reference has only $lines lines: nothing to compare"
  elif ! cmp -s "$work/expected.cmp" "$work/result.cmp"; then
    fail "differs from the one-machine run: $(cmp "$work/expected.cmp" "$work/result.cmp" 2>&1 | head -n 1)"
  elif [ ! -s "$result.parts/merge.log" ]; then
    fail "no run report in $result.parts/merge.log"
  else
    printf 'pass %-16s %s shard(s)  %s  (%s)\n' "$name" "$shards" "$opts" "$dataset"
  fi
}

# name | shards | data | sarn options | how the workflow is configured
while IFS="|" read -r name shards dataset opts via; do
  case $name in '' | '#'*) continue ;; esac
  run_case "$name" "$shards" "$dataset" "$opts" "$via" </dev/null
done <<'EOF'
# 3 shards: mode i with a sort code of group i
d0-s0|3|rep|-d 0 -s 0|config
d1-s11|3|rep|-d 1 -s 11 -E 1e-30|config
d2-s22|3|rep|-d 2 -s 22 -r 0|config
d3-s33|3|rep|-d 3 -s 33|config
d4-s44|3|rep|-d 4 -s 44 -O 60|config
d5-s55|3|rep|-d 5 -s 55|config
d6-s66|3|rep|-d 6 -s 66 -r 1|config
d7-s70|3|rep|-d 7 -s 70|config
d8-s80|3|rep|-d 8 -s 80|config
# 7 shards: mode i with group i+4, other options on other modes
d0-s44|7|rep|-d 0 -s 44 -O 60|config
d1-s55|7|rep|-d 1 -s 55 -r 1 -E 1e-30|config
d2-s66|7|rep|-d 2 -s 66|config
d3-s70|7|rep|-d 3 -s 70 -c 1 -p '##-#-#@#-##@-##'|config
d4-s80|7|rep|-d 4 -s 80|config
d5-s0|7|rep|-d 5 -s 0 -r 0|config
d6-s11|7|rep|-d 6 -s 11|config
d7-s22|7|rep|-d 7 -s 22 -M 1|config
d8-s33|7|rep|-d 8 -s 33|config
# one shard
d2|1|rep|-d 2|config
d8-s0|1|many|-d 8 -s 0|config
# 50 first-file records, more of them than shards and unevenly sized
many-d2-s40|7|many|-d 2 -s 40|config
many-d6-s21|3|many|-d 6 -s 21|config
many-d4-s85|7|many|-d 4 -s 85|file
# the same result again with other options: the parts must be searched again
rerun|3|rep|-d 3 -s 0|config
rerun|3|rep|-d 3 -s 4 -r 1|config
# bacterial genomes
ecoli-d2|3|ecoli|-d 2|config
ecoli-d5-s52|7|ecoli|-d 5 -s 52 -E 1e-10|config
EOF

# Settings the workflow refuses before any job runs, each with its message
while IFS='|' read -r setting message; do
  cases=$((cases + 1))
  if snakemake -s "$snakefile" --cores 1 --dry-run --config "query=$data/rep_a.fa" "text=$data/rep_b.fa" \
      "result=$data/refused.txt" "$setting" >"$work/snakemake.log" 2>&1 </dev/null; then
    echo "FAIL refused          $setting: accepted"
    failures=$((failures + 1))
  elif ! grep -qF "$message" "$work/snakemake.log"; then
    echo "FAIL refused          $setting: no message \"$message\""
    sed 's/^/    /' "$work/snakemake.log" | tail -n 5
    failures=$((failures + 1))
  else
    echo "pass refused          $setting"
  fi
done <<'REFUSED'
options=-d 2 -o elsewhere.txt|'-o' is set by the workflow
options=-P 8|'-P' is set by the workflow
shards=0|'shards' must be a whole number
threads=two|'threads' must be a whole number
result=a{k}b|'result' may not contain braces
query=|the config key 'query' is required
REFUSED

if [ "$failures" -ne 0 ]; then
  echo "$failures of $cases workflow cases failed"
  exit 1
fi
echo "all $cases workflow cases passed"

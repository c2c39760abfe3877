#!/usr/bin/env bash
# Runs a reference sarn and a candidate sarn on the same inputs and compares
# their results byte for byte: standard output, and the run report on
# standard error with its processor and wall-clock times left out. A speed
# change must leave both untouched.
#
#   bench/compare_outputs.sh REFERENCE CANDIDATE [CASE ...]
#
# REFERENCE and CANDIDATE are sarn executables (build the reference from the
# commit to compare against). Without CASE names every case runs; `--list`
# prints them. The reference's outputs are kept in the work directory
# (COMPARE_WORK, default build/compare-work) under its checksum, so later
# comparisons against the same reference only run the candidate.
# Exit status: 0 when every case matches, 1 otherwise.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${COMPARE_WORK:-$ROOT/build/compare-work}
RAGOUT=/usr/share/doc/ragout/examples

# name | options | inputs (data file names, one or two)
CASES=(
  "ecoli_d1|-d 1|k12.fa dh1.fa"
  "ecoli_self_d5|-d 5|k12.fa"
  "vcholerae_d1|-d 1|h1.fa o395.fa"
  "vcholerae_S2_d3|-S 2 -d 3|h1.fa o395.fa"
  "saureus_d2|-d 2|col.fa n315.fa"
  "hpylori_d2|-d 2|g27.fa els37.fa"
  "sim_d1|-d 1|sim_a.fa sim_b.fa"
  "sim_d2|-d 2|sim_a.fa sim_b.fa"
  "sim_d5|-d 5|sim_a.fa sim_b.fa"
  "sim_d4_forward|-d 4 -r 0|sim_a.fa sim_b.fa"
  "sim_c1|-c 1 -d 1|sim_a.fa sim_b.fa"
  "sim_O100|-O 100 -d 3|sim_a.fa sim_b.fa"
  "sim_self_d1|-d 1|sim_a.fa"
  "sim_two_chunks_d2|-d 2|sim_ab.fa"
  "repeats_d2|-d 2|rep_a.fa rep_b.fa"
  "reads_d2|-d 2|k12r_reads.fa k12.fa"
  "reads_and_genome_self_d1|-d 1|hpr_mixed.fa"
)

if [[ ${1:-} == --list ]]; then
  for c in "${CASES[@]}"; do echo "${c%%|*}"; done
  exit 0
fi
if [[ $# -lt 2 ]]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 1
fi
REF=$(realpath "$1")
CAND=$(realpath "$2")
shift 2
WANTED=("$@")

mkdir -p "$WORK/data"
data() {
  local d=$WORK/data
  [[ -s $d/k12.fa ]] || zcat "$RAGOUT/E.Coli/references/MG1655-K12.fasta.gz" >"$d/k12.fa"
  [[ -s $d/dh1.fa ]] || zcat "$RAGOUT/E.Coli/references/DH1.fasta.gz" >"$d/dh1.fa"
  [[ -s $d/h1.fa ]] || zcat "$RAGOUT/V.Cholerae/references/H1.fasta.gz" >"$d/h1.fa"
  [[ -s $d/o395.fa ]] || zcat "$RAGOUT/V.Cholerae/references/O395.fasta.gz" >"$d/o395.fa"
  [[ -s $d/col.fa ]] || zcat "$RAGOUT/S.Aureus/references/COL.fasta.gz" >"$d/col.fa"
  [[ -s $d/n315.fa ]] || zcat "$RAGOUT/S.Aureus/references/N315.fasta.gz" >"$d/n315.fa"
  [[ -s $d/g27.fa ]] || zcat "$RAGOUT/H.Pylori/references/G27.fasta.gz" >"$d/g27.fa"
  [[ -s $d/els37.fa ]] || zcat "$RAGOUT/H.Pylori/references/ELS37.fasta.gz" >"$d/els37.fa"
  if [[ ! -s $d/sim_truth.tsv ]]; then
    python3 "$ROOT/bench/simulate.py" --length 2000000 --copies 400 --seed 1 "$d/sim"
  fi
  [[ -s $d/sim_ab.fa ]] || cat "$d/sim_a.fa" "$d/sim_b.fa" >"$d/sim_ab.fa"
  # Reads against a genome (each read found through the text index), and
  # reads with a genome in one file (reads against reads walked, against
  # the genome joined).
  [[ -s $d/k12r_reads.fa ]] || python3 "$ROOT/bench/simulate_reads.py" --count 1000 --seed 1 "$d/k12.fa" "$d/k12r"
  if [[ ! -s $d/hpr_mixed.fa ]]; then
    python3 "$ROOT/bench/simulate_reads.py" --count 200 --seed 2 "$d/g27.fa" "$d/hpr"
    cat "$d/hpr_reads.fa" "$d/g27.fa" >"$d/hpr_mixed.fa"
  fi
  if [[ ! -s $d/rep_layout.tsv ]]; then
    python3 "$ROOT/bench/simulate_repeats.py" --length 10000000 --records 1 --seed 1 "$d/rep"
  fi
}
data

REF_DIR=$WORK/ref-$(sha1sum "$REF" | cut -c1-12)
CAND_DIR=$WORK/candidate
mkdir -p "$REF_DIR" "$CAND_DIR"

# run BINARY OUTDIR NAME OPTIONS INPUTS: writes NAME.out, NAME.err.raw, NAME.rc
run() {
  local bin=$1 dir=$2 name=$3 opts=$4 inputs=$5 rc=0
  # shellcheck disable=SC2086
  (cd "$WORK/data" && "$bin" $opts $inputs >"$dir/$name.out" 2>"$dir/$name.err.raw") || rc=$?
  echo "$rc" >"$dir/$name.rc"
}

# The run report without its times. Before the report, strand threads write
# their progress dots and -O warnings in whatever order they arrive: those
# lines are compared as a sorted set, dots left out. Which worker takes which
# query chunk depends on timing too, so each counter is summed over the
# worker blocks.
normalise_report() {
  awk '
    /^-+$/ && length($0) == 79 { report = 1 }
    report && / =   f: *[0-9]+   r: *[0-9]+   total: *[0-9]+/ {
      label = $0; sub(/ =.*/, "", label)
      if (!(label in total)) order[++labels] = label
      split($0, v, /[a-z]+: */)
      f[label] += v[2]; r[label] += v[3]; total[label] += v[4]
      next
    }
    report { if ($0 !~ /cpu-time =|real-time spent|^  -+ *$/) print; next }
    { gsub(/\.+/, ""); if ($0 != "") print | "sort" }
    END { for (k = 1; k <= labels; ++k) printf "%s = f:%d r:%d total:%d\n", order[k], f[order[k]], r[order[k]], total[order[k]] }
  '
}

failed=0
for c in "${CASES[@]}"; do
  IFS='|' read -r name opts inputs <<<"$c"
  if [[ ${#WANTED[@]} -gt 0 ]] && [[ ! " ${WANTED[*]} " == *" $name "* ]]; then continue; fi
  if [[ ! -s $REF_DIR/$name.rc ]]; then run "$REF" "$REF_DIR" "$name" "$opts" "$inputs"; fi
  start=$(date +%s.%N)
  run "$CAND" "$CAND_DIR" "$name" "$opts" "$inputs"
  took=$(echo "$(date +%s.%N) - $start" | bc)
  for dir in "$REF_DIR" "$CAND_DIR"; do normalise_report <"$dir/$name.err.raw" >"$dir/$name.err"; done
  verdict=same
  for part in out err rc; do
    if ! cmp -s "$REF_DIR/$name.$part" "$CAND_DIR/$name.$part"; then
      verdict="DIFFERENT ($part: diff $REF_DIR/$name.$part $CAND_DIR/$name.$part)"
      failed=1
    fi
  done
  printf '%-20s %8.1fs  %s lines  %s\n' "$name" "$took" "$(wc -l <"$CAND_DIR/$name.out")" "$verdict"
done
exit $failed

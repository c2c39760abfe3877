#!/bin/bash
# Runs workflow/Snakefile through Snakemake's SLURM mode on a one-node SLURM
# cluster started on this machine for the run, and compares the results with
# one-machine sarn runs. Everything the cluster needs (configuration, munge
# key, state, spool, logs, sockets) lives in a temporary folder; the daemons
# run without systemd or cgroups and are stopped by their process ids on
# every way out, and the folder removed.
#
# Usage: bash tests/workflow/slurm_check.sh SARN_EXECUTABLE
# Needs (installs nothing): slurm-wlm (slurmctld, slurmd and the client
# commands), munge, snakemake, python3. Run as root (the daemons run as
# the current user, SlurmUser).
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
for tool in munged slurmctld slurmd sbatch sinfo scontrol scancel snakemake python3; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "$0: $tool is missing (packages slurm-wlm, munge, snakemake, python3)" >&2
    exit 2
  fi
done
PATH="$PATH:/usr/sbin"
repo=$(cd "$(dirname "$0")/../.." && pwd)
started=$(date +%s)

tmp=$(mktemp -d /tmp/sarn-slurm.XXXXXX)
pids=""
snakemake_pid=""

stop_all() {
  status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$snakemake_pid" ]; then
    kill -TERM "$snakemake_pid" 2>/dev/null || true
    wait "$snakemake_pid" 2>/dev/null || true
  fi
  if [ -f "$tmp/slurm.conf" ]; then
    SLURM_CONF="$tmp/slurm.conf" scancel --quiet --user="$(id -un)" 2>/dev/null || true
  fi
  # newest first: slurmd, slurmctld, munged
  for pid in $pids; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $pids; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP

show_logs() {
  for log in "$tmp"/log/*.log; do
    echo "--- $log" >&2
    tail -n 15 "$log" >&2 || true
  done
}

user=$(id -un)
export USER="$user"
host=$(hostname -s)
mkdir -p "$tmp/munge" "$tmp/log" "$tmp/state" "$tmp/spool" "$tmp/bin" "$tmp/run"
chmod 0700 "$tmp/munge"

# The key: random bytes, readable by its owner only, gone with the folder.
(umask 077 && dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 2>/dev/null)
chmod 0400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/log/munged.log" \
  --seed-file="$tmp/munge/munged.seed" >>"$tmp/log/munged.out" 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do
  [ -S "$socket" ] && break
  sleep 0.1
done
if [ ! -S "$socket" ]; then
  echo "$0: munged did not start" >&2
  show_logs
  exit 1
fi

# Ports of this cluster's own, away from a system one (6817/6818).
port=$((20000 + ($$ % 15000) * 2))
# CPUs, sockets, cores and memory as slurmd sees them; a little memory is
# kept back for the system.
node=$(slurmd -C | head -n 1)
memory=$(printf '%s\n' "$node" | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
node=$(printf '%s\n' "$node" | sed "s/RealMemory=[0-9]*/RealMemory=$((memory * 9 / 10))/; s/^NodeName=[^ ]*/NodeName=$host/")
cpus=$(printf '%s\n' "$node" | sed -n 's/.* CPUs=\([0-9]*\).*/\1/p')

cat >"$tmp/slurm.conf" <<EOF
ClusterName=sarncheck
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ReturnToService=2
# finished jobs stay visible to scontrol, which Snakemake asks without accounting
MinJobAge=3600
$node State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$tmp/slurm.conf"

slurmctld -D -f "$SLURM_CONF" >>"$tmp/log/slurmctld.out" 2>&1 &
pids="$! $pids"
slurmd -D -f "$SLURM_CONF" >>"$tmp/log/slurmd.out" 2>&1 &
pids="$! $pids"

state=""
for _ in $(seq 120); do
  state=$(sinfo -h -N -o '%t' 2>/dev/null | head -n 1 || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
if [ "$state" != idle ]; then
  echo "$0: the node is not idle after 60 s (state '${state}')" >&2
  show_logs
  exit 1
fi
echo "cluster up: node $host, $cpus CPUs, $(($(date +%s) - started)) s"

# The jobs find the sarn under test on the PATH (sbatch exports the
# environment).
ln -s "$sarn" "$tmp/bin/sarn"
export PATH="$tmp/bin:$PATH"

cd "$tmp/run"
# sbatch is given the working folder unquoted, so it has no space. Snakemake 7
# hands each job its input names quoted by Python's repr, which a '$' or a
# backslash does not survive; a space and a quote do.
data="in put's dir"
mkdir "$data"
python3 "$repo/bench/simulate_repeats.py" --length 600000 --records 6 --seed 5 "$data/rep" >/dev/null

failures=0
jobs_before=0
shards_before=0

# slurm_case NAME SHARDS OPTIONS VIA: VIA "file" configures the run with a
# config file, "config" with --config (whose values Snakemake passes on to
# each cluster job).
slurm_case() {
  name=$1 shards=$2 opts=$3 via=$4
  first="$data/rep_a.fa" second="$data/rep_b.fa" result="$data/$name result.txt"
  if [ "$via" = file ]; then
    {
      printf 'query: "%s"\ntext: "%s"\nresult: "%s"\n' "$first" "$second" "$result"
      printf 'options: "%s"\nshards: %s\nthreads: 2\nmem_mb: 700\n' "$opts" "$shards"
    } >"$tmp/$name.yaml"
    set -- --configfile "$tmp/$name.yaml"
  else
    set -- --config "query=$first" "text=$second" "result=$result" "shards=$shards" threads=2 mem_mb=700 "options=$opts"
  fi
  t0=$(date +%s)
  # in the background, so that a signal reaches the trap at once
  snakemake -s "$repo/workflow/Snakefile" --slurm --jobs "$shards" --max-status-checks-per-second 1 \
    --latency-wait 10 "$@" >"$tmp/$name.snakemake.log" 2>&1 &
  snakemake_pid=$!
  code=0
  wait "$snakemake_pid" || code=$?
  snakemake_pid=""
  if [ "$code" -ne 0 ]; then
    echo "FAIL $name: snakemake failed" >&2
    tail -n 30 "$tmp/$name.snakemake.log" | sed 's/^/    /' >&2
    for log in .snakemake/slurm_logs/*/*.log; do
      [ -f "$log" ] && grep -q . "$log" && { echo "--- $log"; tail -n 8 "$log"; } >&2
    done
    failures=$((failures + 1))
    return
  fi
  t1=$(date +%s)
  eval "set -- $opts"
  if ! sarn "$@" "$first" "$second" >"$tmp/expected" 2>/dev/null; then
    echo "FAIL $name: the one-machine run failed"
    failures=$((failures + 1))
    return
  fi
  grep -v '^@PG' "$tmp/expected" >"$tmp/expected.cmp" || true
  grep -v '^@PG' "$result" >"$tmp/result.cmp" || true
  # every shard and the merge ran as a SLURM job, the shards with the
  # config's processors and memory
  scontrol -o show jobs >"$tmp/jobs"
  all=$(grep -c 'JobState=COMPLETED' "$tmp/jobs" || true)
  sized=$(grep 'JobName=snakejob_shard_' "$tmp/jobs" | grep 'JobState=COMPLETED' | grep ' NumCPUs=2 ' |
    grep -c ' MinMemoryNode=700M ' || true)
  ran=$((all - jobs_before)) sized_ran=$((sized - shards_before))
  jobs_before=$all shards_before=$sized
  if [ "$(wc -l <"$tmp/expected.cmp")" -lt 10 ]; then
    echo "FAIL $name: the reference has almost nothing to compare"
    failures=$((failures + 1))
  elif ! cmp -s "$tmp/expected.cmp" "$tmp/result.cmp"; then
    echo "FAIL $name: differs from the one-machine run"
    failures=$((failures + 1))
  elif [ "$ran" -ne $((shards + 1)) ]; then
    echo "FAIL $name: $ran SLURM jobs completed, not $((shards + 1))"
    failures=$((failures + 1))
  elif [ "$sized_ran" -ne "$shards" ]; then
    echo "FAIL $name: $sized_ran shard jobs ran with 2 CPUs and 700 MB, not $shards"
    failures=$((failures + 1))
  else
    echo "pass $name: $shards shard jobs (2 CPUs, 700 MB each) and the merge ran on SLURM in $((t1 - t0)) s; the result matches [$opts]"
  fi
}

slurm_case d2-s22 3 "-d 2 -s 22" file
slurm_case d8-s80 7 "-d 8 -s 80 -r 1" config

echo "total $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
  echo "$failures SLURM case(s) failed"
  exit 1
fi
echo "the SLURM runs match the one-machine runs"

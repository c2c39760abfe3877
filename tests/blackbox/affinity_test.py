#!/usr/bin/env python3
"""Without -P, sarn works with as many threads as processors it may run on.

Runs sarn under `taskset` on two processors and samples its threads' states
in /proc while it runs: at no more than a stray sample may more than two of
them be running or ready to run. The same probe on `-P 8` under the same
mask must see more than two, or the probe could not tell.

    affinity_test.py SARN_EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def busy_threads(pid):
    """Threads of `pid` in state R, or None once the process is gone."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return None
    busy = 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        # the state follows the parenthesised command name
        if stat[stat.rindex(")") + 2] == "R":
            busy += 1
    return busy


def sample(command):
    """Runs `command`; returns its exit status and the busy-thread counts seen."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = []
    while child.poll() is None:
        n = busy_threads(child.pid)
        if n is not None:
            counts.append(n)
        time.sleep(0.001)
    return child.wait(), counts


def main():
    sarn = os.path.abspath(sys.argv[1])
    processors = sorted(os.sched_getaffinity(0))
    if len(processors) < 3:
        print("fewer than three processors: the probe needs two for sarn and one for itself")
        return 0
    mask = f"{processors[-2]},{processors[-1]}"
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "pair")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "simulate.py"), "--length", "1000000",
                        "--copies", "100", "--seed", "7", prefix], check=True, stdout=subprocess.DEVNULL)
        inputs = [prefix + "_a.fa", prefix + "_b.fa"]

        failed = False
        for label, options, most in (("default", [], 2), ("-P 8", ["-P", "8"], None)):
            status, counts = sample(["taskset", "-c", mask, sarn, "-d", "2"] + options + inputs)
            over = sum(1 for n in counts if n > 2)
            print(f"{label}: exit {status}, {len(counts)} samples, most busy at once {max(counts, default=0)}, "
                  f"samples above two {over}")
            if status != 0 or len(counts) < 50:
                print(f"FAIL {label}: the run failed or was too short to sample")
                failed = True
            elif most is not None and over > len(counts) // 50:
                print(f"FAIL {label}: more than two threads were busy at once")
                failed = True
            elif most is None and over == 0:
                print(f"FAIL {label}: the probe never saw more than two busy threads")
                failed = True
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

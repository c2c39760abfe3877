#!/usr/bin/env python3
"""Short reads sampled from a genome, for the many-records benchmark.

Draws --count reads of --length letters from uniformly random places of the
records of GENOME (either strand), with --substitutions of their letters
replaced by another base. Writes <prefix>_reads.fa (one record per read,
named r<k>) and <prefix>_joined.fa (the same letters in one record, in the
same order), so that one run over the reads and one over the joined record
search the same letters. Deterministic for a seed.
"""
import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulate import COMPLEMENT, wrap  # noqa: E402


def read_fasta(path):
    records, name, parts = [], None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name is not None:
                    records.append("".join(parts).upper())
                name, parts = line[1:], []
            elif line:
                parts.append(line)
    if name is not None:
        records.append("".join(parts).upper())
    return records


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("genome")
    p.add_argument("prefix")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--length", type=int, default=150)
    p.add_argument("--substitutions", type=float, default=0.05)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    rng = random.Random(a.seed)
    records = [r for r in read_fasta(a.genome) if len(r) >= a.length]
    if not records:
        sys.exit("no record of %d letters or more in %s" % (a.length, a.genome))
    weights = [len(r) - a.length + 1 for r in records]
    reads = []
    for _ in range(a.count):
        source = rng.choices(records, weights)[0]
        at = rng.randrange(len(source) - a.length + 1)
        piece = source[at:at + a.length]
        if rng.random() < 0.5:
            piece = piece.translate(COMPLEMENT)[::-1]
        read = list(piece)
        for i in range(len(read)):
            if rng.random() < a.substitutions:
                read[i] = rng.choice([b for b in "ACGT" if b != read[i]])
        reads.append("".join(read))
    with open(a.prefix + "_reads.fa", "w") as f:
        for k, read in enumerate(reads):
            f.write(">r%d\n%s\n" % (k, read))
    with open(a.prefix + "_joined.fa", "w") as f:
        f.write(">joined\n" + wrap("".join(reads)) + "\n")


if __name__ == "__main__":
    main()

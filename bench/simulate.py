#!/usr/bin/env python3
"""Simulated sequence pairs with planted homologies, for benchmarks.

Writes <prefix>_a.fa and <prefix>_b.fa (one record each) and <prefix>_truth.tsv,
one line per planted copy: id, identity (percent), strand ('+' or '-'),
a_start, a_end, b_start, b_end (0-based, end exclusive), copy length on b.
A copy is a stretch of a, mutated to the given identity (transitions twice as
likely as transversions), with small indels, placed on b on the given strand;
everything else is independent random background. Deterministic for a seed.
"""
import argparse
import random

TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def substitute(rng, c):
    if rng.random() < 2.0 / 3.0:
        return TRANSITION[c]
    return rng.choice([b for b in "ACGT" if b != c and b != TRANSITION[c]])


def mutate(rng, seq, identity, indel_rate):
    """Each letter is kept with probability `identity` (else substituted);
    indels of 1-3 letters start at rate `indel_rate` per letter."""
    out = []
    i = 0
    while i < len(seq):
        r = rng.random()
        if r < indel_rate / 2:
            i += rng.randint(1, 3)  # deletion
            continue
        if r < indel_rate:
            out.extend(rng.choice("ACGT") for _ in range(rng.randint(1, 3)))  # insertion
        c = seq[i]
        out.append(c if rng.random() < identity else substitute(rng, c))
        i += 1
    return "".join(out)


def wrap(seq, width=80):
    return "\n".join(seq[i:i + width] for i in range(0, len(seq), width))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--length", type=int, default=2_000_000, help="letters of each sequence")
    p.add_argument("--copies", type=int, default=400)
    p.add_argument("--identities", default="60,65,70,75,80,85,90,95")
    p.add_argument("--min-copy", type=int, default=300)
    p.add_argument("--max-copy", type=int, default=3000)
    p.add_argument("--indel-rate", type=float, default=0.01, help="indel starts per letter at identity 100")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("prefix")
    args = p.parse_args()

    rng = random.Random(args.seed)
    identities = [int(x) for x in args.identities.split(",")]
    n = args.length
    a = "".join(rng.choice("ACGT") for _ in range(n))

    # Copies sit in disjoint slots of a, and in the same number of disjoint slots of b.
    slot = n // args.copies
    if slot < args.max_copy + 50:
        raise SystemExit("sequence too short for that many copies")
    order_b = list(range(args.copies))
    rng.shuffle(order_b)
    plan = []
    for k in range(args.copies):
        length = rng.randint(args.min_copy, args.max_copy)
        a_start = k * slot + rng.randint(0, slot - length)
        identity = identities[k % len(identities)]
        strand = "+" if rng.random() < 0.5 else "-"
        # more divergent copies get more indels, as real ones do
        indel = args.indel_rate * (1.0 + (100 - identity) / 20.0)
        piece = mutate(rng, a[a_start:a_start + length], identity / 100.0, indel)
        if strand == "-":
            piece = piece.translate(COMPLEMENT)[::-1]
        plan.append((order_b[k], k, identity, strand, a_start, a_start + length, piece))

    plan.sort()
    b_parts = []
    truth = []
    pos = 0
    for b_slot, k, identity, strand, a_start, a_end, piece in plan:
        start = b_slot * slot + rng.randint(0, max(0, slot - len(piece)))
        start = max(start, pos)
        b_parts.append("".join(rng.choice("ACGT") for _ in range(start - pos)))
        b_parts.append(piece)
        truth.append((k, identity, strand, a_start, a_end, start, start + len(piece), len(piece)))
        pos = start + len(piece)
    b_parts.append("".join(rng.choice("ACGT") for _ in range(max(0, n - pos))))
    b = "".join(b_parts)

    with open(args.prefix + "_a.fa", "w") as f:
        f.write(">sim_a\n" + wrap(a) + "\n")
    with open(args.prefix + "_b.fa", "w") as f:
        f.write(">sim_b\n" + wrap(b) + "\n")
    with open(args.prefix + "_truth.tsv", "w") as f:
        f.write("id\tidentity\tstrand\ta_start\ta_end\tb_start\tb_end\tlength\n")
        for row in sorted(truth):
            f.write("\t".join(str(x) for x in row) + "\n")


if __name__ == "__main__":
    main()

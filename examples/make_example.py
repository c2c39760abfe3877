#!/usr/bin/env python3
"""Writes the small example pair shipped in examples/: a query file of two
records and a text file of one record, random backgrounds with three planted
homologies (one on the reverse strand, one with indels)."""
import random

rng = random.Random(20261223)
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}


def background(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(seq, identity, indel_rate=0.0):
    out = []
    for c in seq:
        r = rng.random()
        if r < indel_rate / 2:
            continue  # deletion
        if r < indel_rate:
            out.append(rng.choice("ACGT"))  # insertion before c
        if rng.random() > identity:
            # transitions twice as likely as transversions
            if rng.random() < 2 / 3:
                c = TRANSITION[c]
            else:
                c = rng.choice([b for b in "ACGT" if b != c and b != TRANSITION[c]])
        out.append(c)
    return "".join(out)


def revcomp(seq):
    return seq[::-1].translate(str.maketrans("ACGT", "TGCA"))


def wrap(seq, width=60):
    return "\n".join(seq[i:i + width] for i in range(0, len(seq), width))


q1 = background(3000)
q2 = background(2000)
t = list(background(6000))

copies = [
    (q1[400:1000], 500, 0.92, 0.0, False),
    (q1[1800:2300], 2500, 0.85, 0.01, False),
    (q2[700:1100], 4200, 0.88, 0.0, True),
]
for piece, at, identity, indel, reverse in copies:
    s = mutate(revcomp(piece) if reverse else piece, identity, indel)
    t[at:at + len(s)] = list(s)
t = "".join(t)
# a soft-masked stretch inside the first homology of the query
q1 = q1[:600] + q1[600:660].lower() + q1[660:]

with open("query.fa", "w") as f:
    f.write(">query_one first query record\n" + wrap(q1) + "\n")
    f.write(">query_two second query record\n" + wrap(q2) + "\n")
with open("text.fa", "w") as f:
    f.write(">text_one the text record\n" + wrap(t) + "\n")

#!/usr/bin/env python3
"""Related genome pairs with interspersed repeat families, for benchmarks.

Genome A is a random background (GC content drifting around --gc from one
100 kb block to the next) into which interspersed copies of repeat families
are inserted, together covering about --repeat-fraction of it: each family
has a consensus of 0.3 to 6 kb and an age (mean divergence); each copy is
mutated from its consensus at 3 to 25 % (transitions twice as likely as
transversions, small indels at a tenth of that rate), lies on either strand,
and is often 5'-truncated, as copies of retrotransposons are. Tandem repeats
(units of 2 to 200 letters, 5 to 100 copies, 1 to 5 % mutated) cover about
--tandem-fraction.

Genome B is A after rearrangements (inversions and moves of 1 to 100 kb
segments, --rearrangements per Mb; a move may land in another record),
deleted segments (--deleted-fraction of A), point substitutions and small
indels at --divergence, and new copies of the same families at 2 to 10 %
from their consensus (--new-repeat-fraction of B).

Each genome is cut into --records records of uneven sizes (up to about 3x
apart), a1..aN and b1..bN; record k of B descends from record k of A except
for the segments moved between records. Writes <prefix>_a.fa, <prefix>_b.fa
(80 columns) and <prefix>_layout.tsv, which describes what was planted:
families, copies and tandem repeats with their A coordinates, the
rearrangements and deletions with their A and B coordinates, B's new copies.
Coordinates are 0-based, end exclusive, within the named record. The layout
is written last, so its presence means the pair is complete.
Deterministic for a seed.
"""
import argparse
import bisect
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulate import COMPLEMENT, substitute, wrap  # noqa: E402

GC_BLOCK = 100_000
MAX_TANDEM = 20_000


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def random_dna(rng, n, gc):
    """n random letters at GC content gc (in steps of 1/128): a byte table
    turns random bytes into letters, far faster than drawing each letter."""
    gc_half = max(0, min(128, round(gc * 128)))
    at_half = 128 - gc_half
    table = bytes(b"A" * at_half + b"C" * gc_half + b"G" * gc_half + b"T" * at_half)
    if n <= 0:
        return ""
    return rng.getrandbits(8 * n).to_bytes(n, "little").translate(table).decode("ascii")


def diverge(rng, seq, divergence, indel_rate):
    """The model of simulate.mutate (each letter substituted with probability
    `divergence`, indels of 1-3 letters starting at `indel_rate` per letter),
    drawn by geometric gaps between events so that unchanged stretches are
    copied as slices: whole genomes go through it."""
    rate = divergence + indel_rate
    n = len(seq)
    if rate <= 0 or n == 0:
        return seq
    log_keep = math.log(1.0 - rate)
    indel_share = indel_rate / rate
    out = []
    pos = 0
    while True:
        at = pos + int(math.log(1.0 - rng.random()) / log_keep)
        if at >= n:
            out.append(seq[pos:])
            return "".join(out)
        out.append(seq[pos:at])
        r = rng.random()
        if r < indel_share / 2:
            pos = at + rng.randint(1, 3)  # deletion
            continue
        if r < indel_share:
            out.append(random_dna(rng, rng.randint(1, 3), 0.5))  # insertion before the letter
            out.append(seq[at])
        else:
            c = seq[at]
            out.append(substitute(rng, c) if c in "ACGT" else c)
        pos = at + 1


def log_uniform_int(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi + 1))))


def make_families(rng, count, gc):
    families = []
    for k in range(count):
        length = log_uniform_int(rng, 300, 6000)
        families.append({
            "name": "F%02d" % (k + 1),
            "consensus": random_dna(rng, length, gc + rng.uniform(-0.06, 0.06)),
            "divergence": rng.uniform(0.03, 0.25),
            # a few families make up most of the repeat letters, as in real genomes
            "weight": rng.lognormvariate(0.0, 1.0),
            "copies": 0,
        })
    return families


def repeat_copy(rng, family, divergence):
    """A copy of the family's consensus: (letters, strand, consensus start, end)."""
    cons = family["consensus"]
    n = len(cons)
    r = rng.random()
    start, end = 0, n
    if r < (0.6 if n >= 2000 else 0.2):
        # 5' truncation, short 3' fragments the most common
        start = n - max(min(n, 80), int(n * rng.random() ** 2))
    elif r < (0.7 if n >= 2000 else 0.3):
        end = max(min(n, 80), int(n * rng.uniform(0.3, 1.0)))
    piece = diverge(rng, cons[start:end], divergence, divergence / 10)
    strand = "+" if rng.random() < 0.5 else "-"
    return (piece if strand == "+" else revcomp(piece)), strand, start, end


def family_picker(rng, families):
    """Draws families in proportion to their weights."""
    cumulative = []
    acc = 0.0
    for f in families:
        acc += f["weight"]
        cumulative.append(acc)
    return lambda: families[bisect.bisect(cumulative, rng.random() * acc)]


def tandem_repeat(rng, gc):
    unit_length = log_uniform_int(rng, 2, 200)
    copies = rng.randint(5, min(100, max(5, MAX_TANDEM // unit_length)))
    divergence = rng.uniform(0.01, 0.05)
    unit = random_dna(rng, unit_length, gc)
    return diverge(rng, unit * copies, divergence, divergence / 10), unit_length, copies, divergence


def record_cuts(rng, n, records, inserts):
    """Cut points of n letters into records of uneven sizes (weights 1 to 3),
    moved out of any insert (starts and ends sorted, disjoint) so that no
    planted copy straddles two records."""
    weights = [rng.uniform(1.0, 3.0) for _ in range(records)]
    total = sum(weights)
    cuts = []
    acc = 0.0
    starts = [s for s, _ in inserts]
    for w in weights[:-1]:
        acc += w
        c = int(n * acc / total)
        k = bisect.bisect_right(starts, c) - 1
        if k >= 0 and inserts[k][0] < c < inserts[k][1]:
            c = inserts[k][1]
        if c <= (cuts[-1] if cuts else 0) or c >= n:
            raise SystemExit("sequence too short for %d records" % records)
        cuts.append(c)
    return cuts


def locate(cuts, pos):
    """(record number from 1, offset) of a genome position; a position on a cut
    belongs to the record that starts there."""
    k = bisect.bisect_right(cuts, pos)
    return k + 1, pos - (cuts[k - 1] if k else 0)


def locate_span(cuts, start, end):
    """(record number, start, end) of a span that does not cross a cut."""
    k, s = locate(cuts, start)
    return k, s, s + (end - start)


def build_a(rng, args, families):
    n = args.length
    pick_family = family_picker(rng, families)
    inserts = []  # (letters, layout fields after the kind)
    budget = int(args.repeat_fraction * n)
    planted = 0
    while planted < budget:
        family = pick_family()
        divergence = min(0.25, max(0.03, rng.gauss(family["divergence"], 0.02)))
        piece, strand, c0, c1 = repeat_copy(rng, family, divergence)
        family["copies"] += 1
        inserts.append((piece, "copy", "%s.%d" % (family["name"], family["copies"]), strand, divergence,
                        "consensus %d-%d of %d" % (c0, c1, len(family["consensus"]))))
        planted += len(piece)
    budget = int(args.tandem_fraction * n)
    tandems = 0
    while budget > 0:
        piece, unit, copies, divergence = tandem_repeat(rng, args.gc)
        tandems += 1
        inserts.append((piece, "tandem", "T%d" % tandems, "+", divergence, "unit %d x %d" % (unit, copies)))
        budget -= len(piece)
        planted += len(piece)
    background = n - planted
    if background < n // 20:
        raise SystemExit("repeat and tandem fractions leave no background")

    rng.shuffle(inserts)
    points = sorted(rng.randrange(background + 1) for _ in inserts)
    gc_blocks = []
    parts = []
    spans = []
    bg_pos = 0
    a_pos = 0
    for point, insert in zip(points, inserts):
        parts.append(background_dna(rng, bg_pos, point, args.gc, gc_blocks))
        a_pos += point - bg_pos
        bg_pos = point
        parts.append(insert[0])
        spans.append((a_pos, a_pos + len(insert[0]), insert[1:]))
        a_pos += len(insert[0])
    parts.append(background_dna(rng, bg_pos, background, args.gc, gc_blocks))
    return "".join(parts), spans


def background_dna(rng, start, end, gc, gc_blocks):
    """Background letters start..end (in background coordinates), each 100 kb
    block at its own GC content around gc (gc_blocks: those drawn so far)."""
    out = []
    while start < end:
        block = start // GC_BLOCK
        while len(gc_blocks) <= block:
            gc_blocks.append(min(0.8, max(0.2, rng.gauss(gc, 0.03))))
        stop = min(end, (block + 1) * GC_BLOCK)
        out.append(random_dna(rng, stop - start, gc_blocks[block]))
        start = stop
    return "".join(out)


def draw_intervals(rng, n, cuts, count, lo, hi, taken, kind):
    """Up to `count` segments of lo..hi letters, disjoint from each other and
    from `taken` (sorted (start, end, kind), updated), containing no record
    cut. Returns those placed."""
    hi = min(hi, n // 20)
    lo = min(lo, hi)
    placed = []
    for _ in range(count * 50):
        if len(placed) == count or hi < 1:
            break
        length = log_uniform_int(rng, lo, hi)
        start = rng.randrange(0, n - length)
        end = start + length
        k = bisect.bisect_left(cuts, start)
        if k < len(cuts) and cuts[k] <= end:
            continue
        i = bisect.bisect_left(taken, (start,))
        if (i < len(taken) and taken[i][0] <= end) or (i > 0 and taken[i - 1][1] >= start):
            continue
        taken.insert(i, (start, end, kind))
        placed.append((start, end))
    return placed


def free_point(rng, n, taken):
    """A position of A outside every taken segment (and not on its ends)."""
    while True:
        p = rng.randrange(1, n)
        i = bisect.bisect_left(taken, (p,))
        if (i < len(taken) and taken[i][0] <= p) or (i > 0 and taken[i - 1][1] >= p):
            continue
        return p


def build_b(rng, args, a, a_cuts, families):
    """Returns B, its cut points and the layout rows of what happened on the way."""
    n = len(a)
    taken = []
    count = max(1, round(args.rearrangements * n / 1e6)) if args.rearrangements > 0 else 0
    draw_intervals(rng, n, a_cuts, count, 1000, 100_000, taken, "rearrangement")
    deleted_budget = int(args.deleted_fraction * n)
    while deleted_budget > 0:
        added = draw_intervals(rng, n, a_cuts, 1, 200, 20_000, taken, "deletion")
        if not added:
            break
        deleted_budget -= added[0][1] - added[0][0]
    # Each rearrangement's kind and each move's destination. Events at one
    # A position: arrivals and new copies, then a segment's start, then a
    # record cut (so what lands on a cut ends the record before it).
    events = []  # (A position, order, action, data)
    for start, end, kind in taken:
        if kind == "deletion":
            events.append((start, 1, "delete", (start, end)))
        elif rng.random() < 0.5:
            events.append((start, 1, "invert", (start, end)))
        else:
            events.append((start, 1, "leave", (start, end)))
            events.append((free_point(rng, n, taken), 0, "arrive", (start, end)))
    pick_family = family_picker(rng, families)
    budget = int(args.new_repeat_fraction * n)
    new_copies = 0
    while budget > 0:
        family = pick_family()
        divergence = rng.uniform(0.02, 0.10)
        piece, strand, c0, c1 = repeat_copy(rng, family, divergence)
        new_copies += 1
        events.append((free_point(rng, n, taken), 0, "new", (piece, family["name"], new_copies, strand,
                                                              divergence, c0, c1, len(family["consensus"]))))
        budget -= len(piece)
    for k, c in enumerate(a_cuts):
        events.append((c, 2, "cut", k))
    # the drawing order breaks the remaining ties
    order = sorted(range(len(events)), key=lambda k: (events[k][0], events[k][1], k))
    events = [events[k] for k in order]

    # walk A left to right; inherited stretches diverge, new copies are planted as drawn
    parts = []
    b_pos = 0
    b_cuts = []
    placed = {}  # (start, end) -> B span of the moved or inverted segment, inverted or not
    new_rows = []
    deletion_points = {}

    def inherit(s, e, strand):
        nonlocal b_pos
        seq = a[s:e] if strand == "+" else revcomp(a[s:e])
        seq = diverge(rng, seq, args.divergence, args.divergence / 10)
        parts.append(seq)
        b_pos += len(seq)
        return b_pos - len(seq), b_pos

    cursor = 0
    for pos, _, action, data in events:
        inherit(cursor, pos, "+")
        cursor = pos
        if action == "delete":
            deletion_points[data] = b_pos
            cursor = data[1]
        elif action == "invert":
            placed[data] = inherit(data[0], data[1], "-") + (True,)
            cursor = data[1]
        elif action == "leave":
            cursor = data[1]
        elif action == "arrive":
            placed[data] = inherit(data[0], data[1], "+") + (False,)
        elif action == "new":
            piece = data[0]
            parts.append(piece)
            new_rows.append((b_pos, b_pos + len(piece), data[1:]))
            b_pos += len(piece)
        else:
            b_cuts.append(b_pos)
    inherit(cursor, n, "+")

    rows = []
    for k, (start, end, kind) in enumerate(taken):
        ar, a0, a1 = locate_span(a_cuts, start, end)
        if kind == "deletion":
            br, b0 = locate(b_cuts, deletion_points[(start, end)])
            rows.append(("deletion", "D%d" % (k + 1), ".", ".", "a%d" % ar, a0, a1, "b%d" % br, b0, b0,
                         "%d letters" % (end - start)))
            continue
        b_start, b_end, inverted = placed[(start, end)]
        br, b0, b1 = locate_span(b_cuts, b_start, b_end)
        rows.append(("inversion" if inverted else "move", "R%d" % (k + 1), "-" if inverted else "+", ".",
                     "a%d" % ar, a0, a1, "b%d" % br, b0, b1, "%d letters" % (end - start)))
    for b_start, b_end, (family, k, strand, divergence, c0, c1, cons_length) in new_rows:
        br, b0, b1 = locate_span(b_cuts, b_start, b_end)
        rows.append(("new_copy", "%s.b%d" % (family, k), strand, "%.3f" % divergence, ".", ".", ".", "b%d" % br, b0, b1,
                     "consensus %d-%d of %d" % (c0, c1, cons_length)))
    return "".join(parts), b_cuts, rows


def write_fasta(path, seq, cuts, letter, title):
    bounds = [0] + cuts + [len(seq)]
    records = len(bounds) - 1
    with open(path, "w") as f:
        for k in range(records):
            part = seq[bounds[k]:bounds[k + 1]]
            f.write(">%s%d %s part %d of %d\n" % (letter, k + 1, title, k + 1, records))
            f.write(wrap(part))
            f.write("\n")
    return [bounds[k + 1] - bounds[k] for k in range(records)]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--length", type=int, default=10_000_000, help="letters of genome A (B differs slightly)")
    p.add_argument("--records", type=int, default=1, help="records per genome")
    p.add_argument("--gc", type=float, default=0.42, help="mean GC content of the background")
    p.add_argument("--families", type=int, default=36, help="interspersed repeat families")
    p.add_argument("--repeat-fraction", type=float, default=0.33, help="share of A in interspersed copies")
    p.add_argument("--tandem-fraction", type=float, default=0.03, help="share of A in tandem repeats")
    p.add_argument("--divergence", type=float, default=0.05, help="substitutions per letter from A to B")
    p.add_argument("--rearrangements", type=float, default=3.0, help="inversions and moves per Mb")
    p.add_argument("--deleted-fraction", type=float, default=0.02, help="share of A deleted in B")
    p.add_argument("--new-repeat-fraction", type=float, default=0.02, help="share of B in its own new copies")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("prefix")
    args = p.parse_args()
    if args.records < 1 or args.length < 20_000 * args.records:
        raise SystemExit("need --records >= 1 and at least 20000 letters per record")

    rng = random.Random(args.seed)
    families = make_families(rng, args.families, args.gc)
    a, spans = build_a(rng, args, families)
    a_cuts = record_cuts(rng, len(a), args.records, [(s, e) for s, e, _ in spans])
    b, b_cuts, b_rows = build_b(rng, args, a, a_cuts, families)

    a_lengths = write_fasta(args.prefix + "_a.fa", a, a_cuts, "a", "repeat-rich A")
    b_lengths = write_fasta(args.prefix + "_b.fa", b, b_cuts, "b", "relative B")
    with open(args.prefix + "_layout.tsv", "w") as f:
        f.write("# simulate_repeats.py --length %d --records %d --gc %g --families %d --repeat-fraction %g "
                "--tandem-fraction %g --divergence %g --rearrangements %g --deleted-fraction %g "
                "--new-repeat-fraction %g --seed %d\n"
                % (args.length, args.records, args.gc, args.families, args.repeat_fraction, args.tandem_fraction,
                   args.divergence, args.rearrangements, args.deleted_fraction, args.new_repeat_fraction,
                   args.seed))
        f.write("# 0-based, end exclusive, within the record; B spans of deletions are the point where the "
                "segment was; A copies are not followed into B\n")
        columns = ("kind", "name", "strand", "divergence", "a_record", "a_start", "a_end", "b_record", "b_start",
                   "b_end", "note")
        f.write("\t".join(columns) + "\n")
        rows = []
        for k, length in enumerate(a_lengths):
            rows.append(("record", "a%d" % (k + 1), ".", ".", "a%d" % (k + 1), 0, length, ".", ".", ".", ""))
        for k, length in enumerate(b_lengths):
            rows.append(("record", "b%d" % (k + 1), ".", ".", ".", ".", ".", "b%d" % (k + 1), 0, length, ""))
        for fam in families:
            rows.append(("family", fam["name"], ".", "%.3f" % fam["divergence"], ".", ".", ".", ".", ".", ".",
                         "consensus %d letters, copies in A: %d" % (len(fam["consensus"]), fam["copies"])))
        for start, end, (kind, name, strand, divergence, note) in spans:
            record, s, e = locate_span(a_cuts, start, end)
            rows.append((kind, name, strand, "%.3f" % divergence, "a%d" % record, s, e, ".", ".", ".", note))
        rows.extend(b_rows)
        for row in rows:
            f.write("\t".join(str(x) for x in row) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks scripts/sarn-dotplot on a small known case: two records on each
axis (the first file gzipped), a forward and a reverse alignment that must
be drawn, and two that the e-value and length filters must leave out. The
picture is read back and every pixel of the forward and of the reverse
colour must lie on an alignment of its strand, and each such alignment
must be drawn along its whole length; the tabular and the PAF form of the
same result give the same picture. Then the command itself: .png and .svg
written, bad input refused with status 1.

Usage: check_dotplot.py
"""
import gzip
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "sarn-dotplot")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def load_script():
    loader = importlib.machinery.SourceFileLoader("sarn_dotplot", SCRIPT)
    spec = importlib.util.spec_from_loader("sarn_dotplot", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# first file: a (6000), b (4000); second: x (5000), y (3000)
FIRST = [("a first record", 6000), ("b", 4000)]
SECOND = [("x", 5000), ("y", 3000)]

# Tabular (-d 2) lines: forward a[1001, 3000] on x[501, 2500]; reverse
# b[501, 2500] on y[801, 2800] (subject written high end first); one with
# too large an e-value, one too short.
TABULAR = """# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, \
q. start, q. end, s. start, s. end, e-value, bit score
a_first_record\tx\t90.00\t2000\t200\t0\t1001\t3000\t501\t2500\t1e-50\t700
b\ty\t90.00\t2000\t200\t0\t501\t2500\t2800\t801\t1e-40\t600
a_first_record\ty\t90.00\t2000\t200\t0\t4001\t6000\t1\t2000\t0.5\t60
b\tx\t90.00\t50\t5\t0\t3001\t3050\t4001\t4050\t1e-9\t40
"""
# The same four in PAF (-d 6): 0-based, end exclusive.
PAF = """a_first_record\t6000\t1000\t3000\t+\tx\t5000\t500\t2500\t1800\t2000\t255\tZE:Z:1e-50\tcg:Z:2000M
b\t4000\t500\t2500\t-\ty\t3000\t800\t2800\t1800\t2000\t255\tZE:Z:1e-40\tcg:Z:2000M
a_first_record\t6000\t4000\t6000\t+\ty\t3000\t0\t2000\t1800\t2000\t255\tZE:Z:0.5\tcg:Z:2000M
b\t4000\t3000\t3050\t+\tx\t5000\t4000\t4050\t45\t50\t255\tZE:Z:1e-9\tcg:Z:50M
"""
# Where the two kept alignments lie on the laid-out axes (b starts at 6000, y at 5000).
EXPECTED = {
    "forward": [((1000, 500), (3000, 2500))],
    "reverse": [((6000 + 500, 5000 + 2800), (6000 + 2500, 5000 + 800))],
}


def write_fasta(path, records, compress):
    text = "".join(">%s\n%s\n" % (name, ("ACGTTGCA" * (size // 8 + 1))[:size]) for name, size in records)
    opener = gzip.open if compress else open
    with opener(path, "wt") as f:
        f.write(text)


def distance(p, a, b):
    """From point p to segment ab, all in pixels."""
    (px, py), (ax, ay), (bx, by) = p, a, b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def coloured_pixels(image, colour, box):
    """(x, y) display pixels (origin bottom left) inside box whose colour is
    close to `colour`."""
    import numpy

    height = image.shape[0]
    rgb = image[:, :, :3]
    near = numpy.abs(rgb - numpy.array(colour)).max(axis=2) < 0.15
    rows, columns = numpy.nonzero(near)
    x0, y0, x1, y1 = box
    points = []
    for r, c in zip(rows, columns):
        x, y = c + 0.5, height - r - 0.5
        if x0 + 2 < x < x1 - 2 and y0 + 2 < y < y1 - 2:
            points.append((x, y))
    return points


def check_picture(dotplot, result, first_path, second_path, work, name):
    from matplotlib import colors, image

    first = dotplot.Axis(dotplot.read_records(first_path))
    second = dotplot.Axis(dotplot.read_records(second_path))
    forward, reverse = dotplot.read_alignments(result, first, second, 1e-20, 100)
    check((forward, reverse) == (EXPECTED["forward"], EXPECTED["reverse"]),
          "%s: segments %s %s, expected %s" % (name, forward, reverse, EXPECTED))
    figure, ax = dotplot.draw(forward, reverse, first, second, "first", "second", size=(6, 6), dpi=100)
    path = os.path.join(work, name + ".png")
    figure.savefig(path)
    picture = image.imread(path)
    box = ax.get_window_extent().extents
    for strand, colour in (("forward", dotplot.FORWARD_COLOUR), ("reverse", dotplot.REVERSE_COLOUR)):
        segments = [tuple(ax.transData.transform(p)) for p in EXPECTED[strand][0]]
        pixels = coloured_pixels(picture, colors.to_rgb(colour), box)
        check(pixels, "%s: no %s pixel drawn" % (name, strand))
        far = [p for p in pixels if distance(p, *segments) > 2.5]
        check(not far, "%s: %d %s pixels lie off the %s alignment, e.g. %s" % (name, len(far), strand, strand, far[:3]))
        (ax0, ay0), (bx0, by0) = segments
        for k in range(21):
            t = k / 20
            sample = (ax0 + t * (bx0 - ax0), ay0 + t * (by0 - ay0))
            check(any(abs(x - sample[0]) <= 2 and abs(y - sample[1]) <= 2 for x, y in pixels),
                  "%s: the %s alignment is not drawn at %.0f%% of its length" % (name, strand, 100 * t))
    return picture


def run_command(args):
    return subprocess.run([sys.executable, SCRIPT] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    import numpy

    dotplot = load_script()
    with tempfile.TemporaryDirectory() as work:
        first_path = os.path.join(work, "first.fa.gz")
        second_path = os.path.join(work, "second.fa")
        write_fasta(first_path, FIRST, True)
        write_fasta(second_path, SECOND, False)
        tabular, paf = os.path.join(work, "result.tab"), os.path.join(work, "result.paf")
        with open(tabular, "w") as f:
            f.write(TABULAR)
        with open(paf, "w") as f:
            f.write(PAF)
        try:
            a = check_picture(dotplot, tabular, first_path, second_path, work, "tabular")
            b = check_picture(dotplot, paf, first_path, second_path, work, "paf")
            check(numpy.array_equal(a, b), "the tabular and the PAF form give different pictures")

            for suffix, magic in ((".png", b"\x89PNG"), (".svg", b"<?xml")):
                picture = os.path.join(work, "plot" + suffix)
                done = run_command([paf, first_path, second_path, "-e", "1e-20", "-l", "100", "-o", picture])
                check(done.returncode == 0, "sarn-dotplot -o %s fails: %s" % (suffix, done.stderr.decode()))
                with open(picture, "rb") as f:
                    check(f.read(5).startswith(magic), "sarn-dotplot -o %s writes no %s file" % (suffix, suffix))
            for args, message in (
                    ([tabular, second_path, second_path], "names record \"a_first_record\", which is not in"),
                    ([tabular, os.path.join(work, "missing.fa"), second_path], "cannot read"),
                    ([second_path, first_path, second_path], "neither tabular (-d 2) nor PAF (-d 6)"),
                    ([paf, first_path, second_path, "-o", os.path.join(work, "plot.gif")], "must end in .png"),
            ):
                picture = os.path.join(work, "bad.png")
                done = run_command(args + ([] if "-o" in args else ["-o", picture]))
                err = done.stderr.decode()
                check(done.returncode == 1 and message in err,
                      "sarn-dotplot %s: status %d, %r" % (" ".join(args), done.returncode, err))
        except Failure as failure:
            print("check_dotplot: FAILED: %s" % failure, file=sys.stderr)
            sys.exit(1)
    print("check_dotplot: the forward and reverse alignments are drawn where they lie, filters and errors hold")


if __name__ == "__main__":
    main()

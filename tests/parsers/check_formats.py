#!/usr/bin/env python3
"""Runs sarn on the shipped example in every display mode and checks that
standard readers take the results and that every format points at the
letters the alignment text shows:

  mode 2  parsed with Biopython's SearchIO 'blast-tab' reader,
  mode 5  parsed with its 'blat-psl' reader,
  mode 4  sorted with `bedtools sort`,
  mode 7  parsed with Biopython's AlignIO 'maf' reader,
  mode 8  read by `samtools view`, sorted by `samtools sort`, and its NM and
          MD tags recomputed by `samtools calmd` against the text file,
  mode 1  its letters (without '-') are the letters at the record's
          coordinates, its symbols and ruler labels agree with them;

and, record by record, that the coordinates of modes 0, 2 to 8 name the same
letters, that the PSL blocks are the gapless runs of the alignment text and
add up to matches plus mismatches, and that the CIGARs of modes 6 and 8 and
the rows of mode 7 spell the very columns of the alignment text.

Usage: check_formats.py SARN [QUERY.fa TEXT.fa]
"""
import os
import re
import subprocess
import sys
import tempfile

from Bio import AlignIO, SearchIO

ALPHABET = set("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb")
COMPLEMENT = str.maketrans("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv")
HEADER_CHARS = ">#:"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_fasta(path):
    """Chunks by name, named as sarn names them (blanks and tabs made '_')."""
    chunks = {}
    name = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line[:1] in HEADER_CHARS and line:
                name = line[1:].replace(" ", "_").replace("\t", "_")[:1024]
                chunks[name] = []
            elif name is not None:
                chunks[name].append("".join(c for c in line if c in ALPHABET))
    return {k: "".join(v) for k, v in chunks.items()}


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def symbol(a, b):
    fold = {"U": "T"}
    a = fold.get(a.upper(), a.upper())
    b = fold.get(b.upper(), b.upper())
    if a == b:
        return "|"
    codes = "ACGTRYNUKWSMVHDB"
    return ":" if codes.index(a) ^ codes.index(b) == 2 else "."


def run_sarn(sarn, files, mode):
    done = subprocess.run([sarn, "-d", str(mode)] + files, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(done.returncode == 0,
          "sarn -d %d ended with status %d:\n%s" % (mode, done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode()


# ---------------------------------------------------------------- mode 1

POSITION = re.compile(r"^\*\((\d+)-(\d+)\)\((\d+)-(\d+)\) Ev: \S+ s: (\d+)/(\d+) ([fr])$")
NAMES = re.compile(r'^\* "(.*)" \((\d+) bp\) / "(.*)" \((\d+) bp\)$')


class Alignment:
    """One mode 1 record: the forward query interval, the text interval,
    and the alignment text joined over its blocks."""


def parse_mode1(out, queries, texts):
    lines = out.split("\n")
    records = []
    k = 0
    while k < len(lines) and lines[k] != "":
        m = POSITION.match(lines[k])
        check(m is not None, "mode 1 line %d is not a position line: %r" % (k + 1, lines[k]))
        n = NAMES.match(lines[k + 1])
        check(n is not None, "mode 1 line %d does not name the chunks: %r" % (k + 2, lines[k + 1]))
        check(lines[k + 3].startswith("* mutations per triplet "),
              "mode 1 record at line %d lacks its statistics lines" % (k + 1))
        check(lines[k + 4] == "", "mode 1 statistics at line %d are not followed by an empty line" % (k + 4))
        a = Alignment()
        a.line = k + 1
        first, second, a.tstart, a.tend, len1, len2 = (int(x) for x in m.groups()[:6])
        a.reverse = m.group(7) == "r"
        a.qname, qsize, a.tname, tsize = n.group(1), int(n.group(2)), n.group(3), int(n.group(4))
        a.evalue = float(re.search(r" Ev: (\S+) ", lines[k]).group(1))
        score = re.match(r"^\* score = (-?\d+) : bitscore = (\S+)$", lines[k + 2])
        check(score is not None, "mode 1 line %d is not a score line: %r" % (k + 3, lines[k + 2]))
        a.score, a.bitscore = int(score.group(1)), float(score.group(2))
        check(a.qname in queries and len(queries[a.qname]) == qsize,
              "record at line %d: no query chunk %r of %d letters" % (a.line, a.qname, qsize))
        check(a.tname in texts and len(texts[a.tname]) == tsize,
              "record at line %d: no text chunk %r of %d letters" % (a.line, a.tname, tsize))
        # forward 1-based inclusive; on the reverse strand written high end first
        a.qstart, a.qend = (second, first) if a.reverse else (first, second)
        check(a.qstart <= a.qend, "record at line %d: query interval out of order" % a.line)
        check(len1 == a.qend - a.qstart + 1 and len2 == a.tend - a.tstart + 1,
              "record at line %d: s: %d/%d does not match its intervals" % (a.line, len1, len2))
        k += 5
        a.top = a.middle = a.bottom = ""
        a.rulers = []
        while k + 5 < len(lines) and not lines[k].startswith("*("):
            ruler1, top, middle, bottom, ruler2, empty = lines[k:k + 6]
            check(empty == "", "block at line %d is not followed by an empty line" % (k + 1))
            check(0 < len(top) <= 80 and len(top) == len(middle) == len(bottom),
                  "block at line %d: letter lines of unequal or bad width" % (k + 1))
            check(len(ruler1) <= len(top) and len(ruler2) <= len(top),
                  "block at line %d: ruler longer than its block" % (k + 1))
            a.rulers.append((len(a.top), ruler1, ruler2))
            a.top += top
            a.middle += middle
            a.bottom += bottom
            k += 6
        check(a.top, "record at line %d has no alignment text" % a.line)
        check_alignment_text(a, queries[a.qname], texts[a.tname])
        records.append(a)
    check(all(line == "" for line in lines[k:]), "mode 1: unexpected text after line %d" % k)
    return records


def strand_letters(a, query):
    """The query letters the record was aligned on, and the offset of its
    first letter on them (0-based)."""
    if a.reverse:
        return revcomp(query), len(query) - a.qend
    return query, a.qstart - 1


def check_alignment_text(a, query, text):
    where = "record at line %d" % a.line
    letters, offset = strand_letters(a, query)
    shown_query = a.top.replace("-", "")
    shown_text = a.bottom.replace("-", "")
    check(shown_query == letters[offset:offset + a.qend - a.qstart + 1],
          where + ": the query letters shown are not those at its coordinates")
    check(shown_text == text[a.tstart - 1:a.tend], where + ": the text letters shown are not those at its coordinates")
    check(a.top[0] != "-" and a.bottom[0] != "-", where + ": the alignment starts with a gap")
    # forward 1-based position of the letter in every column, None for a gap
    qpos, tpos = [], []
    qi, ti = 0, 0
    for c in range(len(a.top)):
        gap = a.top[c] == "-" or a.bottom[c] == "-"
        expected = " " if gap else symbol(a.top[c], a.bottom[c])
        check(a.middle[c] == expected, where + ": symbol %r in column %d, expected %r" % (a.middle[c], c, expected))
        check(not (a.top[c] == "-" and a.bottom[c] == "-"), where + ": a column without letters")
        qpos.append(None if a.top[c] == "-" else (a.qend - qi if a.reverse else a.qstart + qi))
        tpos.append(None if a.bottom[c] == "-" else a.tstart + ti)
        qi += a.top[c] != "-"
        ti += a.bottom[c] != "-"
    for start, ruler1, ruler2 in a.rulers:
        for ruler, positions in ((ruler1, qpos), (ruler2, tpos)):
            for m in re.finditer(r"\|(\d+)", ruler):
                label = int(m.group(1))
                check(label % 10 == 0 and positions[start + m.start()] == label,
                      where + ": ruler label %d does not sit on letter %d" % (label, label))


def pair_runs(a, query_len):
    """Gapless runs of the alignment text as (qstart, tstart, size), query
    positions on the aligned strand, all 0-based."""
    runs = []
    q = (query_len - a.qend) if a.reverse else a.qstart - 1
    t = a.tstart - 1
    inside = False
    for top, bottom in zip(a.top, a.bottom):
        pair = top != "-" and bottom != "-"
        if pair and not inside:
            runs.append([q, t, 0])
        if pair:
            runs[-1][2] += 1
        inside = pair
        q += top != "-"
        t += bottom != "-"
    return [tuple(r) for r in runs]


# ---------------------------------------------------------------- modes 2, 4, 5

def read_hsps(path, reader):
    try:
        return [hsp for result in SearchIO.parse(path, reader) for hit in result for hsp in hit]
    except Exception as error:  # the reader's own checks fail with assertions or ValueError
        raise Failure("the %s reader rejects the result: %s %s" % (reader, type(error).__name__, error))


def check_mode2(out, records):
    lines = out.split("\n")
    check(lines[0].startswith("# Fields: Query id, Subject id, % identity"), "mode 2 has no header line")
    with tempfile.NamedTemporaryFile("w", suffix=".tab", delete=False) as f:
        f.write("\n".join(lines[1:]))  # the reader takes no lone comment line
    try:
        hsps = read_hsps(f.name, "blast-tab")
    finally:
        os.unlink(f.name)
    check(len(hsps) == len(records), "mode 2: %d records, mode 1: %d" % (len(hsps), len(records)))
    # the reader groups by query and hit; match records by their coordinates
    keys = sorted((h.query_id, h.hit_id, h.query_start, h.query_end, min(h.hit_start, h.hit_end),
                   max(h.hit_start, h.hit_end), h.hit_strand) for h in hsps)
    expected = sorted((a.qname, a.tname, a.qstart - 1, a.qend, a.tstart - 1, a.tend, -1 if a.reverse else 1)
                      for a in records)
    check(keys == expected, "mode 2 coordinates differ from mode 1")
    by_key = {(a.qname, a.tname, a.qstart - 1, a.qend, a.tstart - 1, a.tend): a for a in records}
    for h in hsps:
        a = by_key[(h.query_id, h.hit_id, h.query_start, h.query_end, min(h.hit_start, h.hit_end),
                    max(h.hit_start, h.hit_end))]
        columns = len(a.top)
        mismatches = sum(1 for s in a.middle if s in ":.")
        gap_columns = a.top.count("-") + a.bottom.count("-")
        openings = len(re.findall(r"-+", a.top)) + len(re.findall(r"-+", a.bottom))
        check(h.aln_span == columns, "mode 2 record of line %d: alignment length %d, %d columns shown"
              % (a.line, h.aln_span, columns))
        check(h.mismatch_num == mismatches and h.gapopen_num == openings,
              "mode 2 record of line %d: mismatches/gap openings differ from the alignment text" % a.line)
        identity = 100.0 - 100.0 * 2 * (mismatches + gap_columns) / (len(a.top.replace("-", ""))
                                                                     + len(a.bottom.replace("-", "")) + gap_columns)
        check(abs(h.ident_pct - identity) < 0.006, "mode 2 record of line %d: identity %.2f, expected %.2f"
              % (a.line, h.ident_pct, identity))


def check_mode4(out, records, queries, texts):
    lines = [line for line in out.split("\n") if line]
    check(lines and lines[0].startswith("# s. id,"), "mode 4 has no header line")
    with tempfile.NamedTemporaryFile("w", suffix=".bed", delete=False) as f:
        f.write(out)
    try:
        done = subprocess.run(["bedtools", "sort", "-i", f.name], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        os.unlink(f.name)
    check(done.returncode == 0, "bedtools sort rejects mode 4: %s" % done.stderr.decode(errors="replace"))
    sorted_lines = [line for line in done.stdout.decode().split("\n") if line]
    body = [line for line in lines[1:] if not line.startswith("track ")]
    check(len(body) == len(records) and sorted(sorted_lines) == sorted(body),
          "bedtools sort does not give back the %d mode 4 records" % len(records))
    for line, a in zip(body, records):
        name, start, end, strand, tstart, tend = line.split("\t")[:6]
        start, end, tstart, tend = int(start), int(end), int(tstart), int(tend)
        check((name, strand) == (a.qname, "-" if a.reverse else "+"), "mode 4 line %r names another record" % line)
        check((start, end) == (a.qstart - 1, a.qend) and (tstart, tend) == (a.tstart - 1, a.tend),
              "mode 4 line %r: intervals differ from mode 1" % line)
        query = queries[a.qname][start:end]
        if a.reverse:
            query = revcomp(query)
        check(query == a.top.replace("-", "") and texts[a.tname][tstart:tend] == a.bottom.replace("-", ""),
              "mode 4 line %r does not point at the letters shown" % line)


def check_mode5(out, records, queries, texts):
    lines = [line for line in out.split("\n") if line]
    body = [line for line in lines if not line.startswith("track ")]
    check(len(body) == len(records), "mode 5: %d records, mode 1: %d" % (len(body), len(records)))
    with tempfile.NamedTemporaryFile("w", suffix=".psl", delete=False) as f:
        f.write("\n".join(body) + "\n")
    try:
        hsps = read_hsps(f.name, "blat-psl")
    finally:
        os.unlink(f.name)
    check(len(hsps) == len(records), "blat-psl reads %d records of %d" % (len(hsps), len(records)))
    parsed = sorted((h.query_id, h.query_start, h.query_end, h.hit_start, h.hit_end, h.match_num + h.mismatch_num,
                     tuple((fr.query_start, fr.query_end, fr.hit_start, fr.hit_end) for fr in h.fragments))
                    for h in hsps)
    mine = []
    for line, a in zip(body, records):
        col = line.split("\t")
        check(len(col) == 21, "PSL line %r has %d columns" % (line, len(col)))
        matches, mismatches, rep, ncount = (int(x) for x in col[0:4])
        strand, qname, qsize, qstart, qend = col[8], col[9], int(col[10]), int(col[11]), int(col[12])
        tname, tsize, tstart, tend, count = col[13], int(col[14]), int(col[15]), int(col[16]), int(col[17])
        sizes, qstarts, tstarts = ([int(x) for x in c.split(",")[:-1]] for c in col[18:21])
        check(all(c.endswith(",") for c in col[18:21]), "PSL line %r: lists without their last comma" % line)
        where = "PSL record of mode 1 line %d" % a.line
        check((qname, tname, strand) == (a.qname, a.tname, "-" if a.reverse else "+"), where + ": names or strand")
        check((qsize, tsize) == (len(queries[qname]), len(texts[tname])), where + ": chunk sizes")
        check((qstart, qend, tstart, tend) == (a.qstart - 1, a.qend, a.tstart - 1, a.tend), where + ": intervals")
        check(count == len(sizes) == len(qstarts) == len(tstarts), where + ": blockCount and lists disagree")
        check(sum(sizes) == matches + mismatches, where + ": block sizes add up to %d, matches + mismatches %d"
              % (sum(sizes), matches + mismatches))
        runs = pair_runs(a, qsize)
        check(list(zip(qstarts, tstarts, sizes)) == runs, where + ": blocks are not the runs of the alignment text")
        letters, offset = strand_letters(a, queries[qname])
        shown = letters[offset:offset + a.qend - a.qstart + 1]
        check(rep == sum(1 for c in shown if c.islower()) and ncount == sum(1 for c in shown if c in "Nn"),
              where + ": repMatches or nCount")
        identical = sum(1 for s in a.middle if s == "|")
        check(matches == identical and mismatches == sum(1 for s in a.middle if s in ":."),
              where + ": matches or mismatches differ from the alignment text")
        fragments = tuple(
            ((qsize - q - s, qsize - q) if a.reverse else (q, q + s)) + (t, t + s) for q, t, s in runs)
        if a.reverse:
            fragments = tuple(sorted(fragments))
        mine.append((qname, qstart, qend, tstart, tend, matches + mismatches, fragments))
    parsed = [(p[0], p[1], p[2], p[3], p[4], p[5], tuple(sorted(p[6]))) for p in parsed]
    mine = sorted((m[0], m[1], m[2], m[3], m[4], m[5], tuple(sorted(m[6]))) for m in mine)
    check(parsed == mine, "blat-psl reads other intervals or blocks than the PSL lines hold")


# ---------------------------------------------------------------- modes 0, 3

def check_mode0(out, mode1_out, records):
    positions = [line for line in mode1_out.split("\n") if line.startswith("*(")]
    check(out.split("\n")[:-1] == positions and len(positions) == len(records),
          "mode 0 lines are not the position lines of mode 1")


def check_mode3(out, records):
    lines = out.split("\n")
    check(lines[0].startswith("# q. start,"), "mode 3 has no header line")
    body = [line for line in lines[1:] if line]
    check(len(body) == len(records), "mode 3: %d records, mode 1: %d" % (len(body), len(records)))
    for line, a in zip(body, records):
        col = line.split("\t")
        check([int(x) for x in col[:6]] + [col[6]] == [a.qstart, a.qend, a.tstart, a.tend, a.qend - a.qstart + 1,
                                                        a.tend - a.tstart + 1, "r" if a.reverse else "f"],
              "mode 3 line %r: intervals differ from mode 1" % line)


# ---------------------------------------------------------------- modes 6, 7, 8

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def cigar_ops(cigar):
    ops = [(int(n), op) for n, op in CIGAR.findall(cigar)]
    check("".join("%d%s" % o for o in ops) == cigar and ops, "malformed CIGAR %r" % cigar)
    return ops


def rows_of(ops, query, text):
    """The two gapped rows that a CIGAR (without clips) spells over the query
    and text letters, and its operation letter per column."""
    top, bottom, kinds = [], [], []
    q = t = 0
    for n, op in ops:
        check(op in "M=XID", "CIGAR operation %s inside an alignment" % op)
        check(q + (n if op in "M=XI" else 0) <= len(query) and t + (n if op in "M=XD" else 0) <= len(text),
              "the CIGAR runs past the %d/%d letters of its intervals" % (len(query), len(text)))
        for _ in range(n):
            if op in "M=X":
                top.append(query[q]), bottom.append(text[t])
                q, t = q + 1, t + 1
            elif op == "I":
                top.append(query[q]), bottom.append("-")
                q += 1
            else:
                top.append("-"), bottom.append(text[t])
                t += 1
            kinds.append(op)
    check(q == len(query) and t == len(text), "the CIGAR spans %d/%d letters, not %d/%d"
          % (q, t, len(query), len(text)))
    return "".join(top), "".join(bottom), kinds


def tags_of(fields):
    tags = {}
    for field in fields:
        name, kind, value = field.split(":", 2)
        check(re.match(r"^[A-Za-z][A-Za-z0-9]$", name) and kind in "AifZHB", "malformed tag %r" % field)
        tags[name] = int(value) if kind == "i" else float(value) if kind == "f" else value
    return tags


def sam_matches(a):
    """Per column of the alignment text, whether SAM's NM and MD count it a
    match: drawn '|', but N facing N is a mismatch there."""
    return [s == "|" and q.upper() != "N" for s, q in zip(a.middle, a.top)]


def edit_counts(a):
    """Mismatches and gap letters of the alignment text, as NM counts them."""
    return len(a.top) - sum(sam_matches(a))


def check_statistics_tags(tags, a, where):
    check(tags["NM"] == edit_counts(a),
          where + ": NM %d, the alignment text has %d edits" % (tags["NM"], edit_counts(a)))
    check(tags["AS"] == a.score, where + ": AS %d, mode 1 score %d" % (tags["AS"], a.score))
    check(abs(float(tags["ZE"]) - a.evalue) <= 0.01 * a.evalue,
          where + ": ZE %s, mode 1 e-value %g" % (tags["ZE"], a.evalue))
    # mode 1 rounds the bit score to single precision before printing it
    check(abs(tags["ZB"] - a.bitscore) <= 0.05 + abs(a.bitscore) * 2 ** -23,
          where + ": ZB %g, mode 1 bit score %g" % (tags["ZB"], a.bitscore))


def check_mode6(out, records, queries, texts):
    lines = [line for line in out.split("\n") if line]
    check(len(lines) == len(records), "mode 6: %d records, mode 1: %d" % (len(lines), len(records)))
    for line, a in zip(lines, records):
        where = "PAF record of mode 1 line %d" % a.line
        col = line.split("\t")
        check(len(col) >= 12, where + ": %d columns" % len(col))
        qname, qlen, qstart, qend, strand, tname, tlen, tstart, tend, matches, block, mapq = col[:12]
        check((qname, strand, tname) == (a.qname, "-" if a.reverse else "+", a.tname), where + ": names or strand")
        check((int(qlen), int(tlen)) == (len(queries[qname]), len(texts[tname])), where + ": sequence lengths")
        check((int(qstart), int(qend), int(tstart), int(tend)) == (a.qstart - 1, a.qend, a.tstart - 1, a.tend),
              where + ": intervals differ from mode 1")
        check(int(mapq) == 255, where + ": mapping quality %s" % mapq)
        tags = tags_of(col[12:])
        letters, offset = strand_letters(a, queries[qname])
        top, bottom, _ = rows_of(cigar_ops(tags["cg"]), letters[offset:offset + a.qend - a.qstart + 1],
                                 texts[tname][a.tstart - 1:a.tend])
        check((top, bottom) == (a.top, a.bottom), where + ": the CIGAR spells other columns than the alignment text")
        check(int(matches) == sum(sam_matches(a)) and int(block) == len(a.top),
              where + ": residue matches or block length differ from the alignment text")
        check_statistics_tags(tags, a, where)


def check_mode7(out, records, queries, texts):
    check(out.startswith("##maf version=1"), "mode 7 has no ##maf header")
    with tempfile.NamedTemporaryFile("w", suffix=".maf", delete=False) as f:
        f.write(out)
    try:
        with open(f.name) as handle:
            blocks = list(AlignIO.parse(handle, "maf"))
    except Exception as error:
        raise Failure("the maf reader rejects the result: %s %s" % (type(error).__name__, error))
    finally:
        os.unlink(f.name)
    check(len(blocks) == len(records), "maf reader reads %d blocks, mode 1 has %d" % (len(blocks), len(records)))
    scores = re.findall(r"^a score=(-?\d+)$", out, re.M)
    for block, a, score in zip(blocks, records, scores):
        where = "MAF block of mode 1 line %d" % a.line
        check(len(block) == 2, where + ": %d rows" % len(block))
        text_row, query_row = block[0], block[1]
        check(int(score) == a.score, where + ": score %s, mode 1 %d" % (score, a.score))
        check((text_row.id, query_row.id) == (a.tname, a.qname), where + ": source names")
        letters, offset = strand_letters(a, queries[a.qname])
        expected = (
            (a.tstart - 1, a.tend - a.tstart + 1, 1, len(texts[a.tname])),
            (offset, a.qend - a.qstart + 1, -1 if a.reverse else 1, len(letters)),
        )
        for row, want in zip((text_row, query_row), expected):
            got = tuple(row.annotations[k] for k in ("start", "size", "strand", "srcSize"))
            check(got == want, where + ": %s has start, size, strand, srcSize %s, expected %s" % (row.id, got, want))
        check((str(query_row.seq), str(text_row.seq)) == (a.top, a.bottom),
              where + ": the rows are not the alignment text")
        check(str(text_row.seq).replace("-", "") == texts[a.tname][a.tstart - 1:a.tend]
              and str(query_row.seq).replace("-", "") == letters[offset:offset + a.qend - a.qstart + 1],
              where + ": the rows are not the letters at its coordinates")


def samtools(args, stdin=None):
    done = subprocess.run(["samtools"] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(done.returncode == 0 and not done.stderr.strip(), "samtools %s fails (status %d): %s"
          % (" ".join(args), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode()


def sam_body(text):
    return [line.split("\t") for line in text.split("\n") if line and not line.startswith("@")]


def sam_letters(letters):
    """Letters as SAM writes them: upper case, U as T (BAM has no U)."""
    return letters.upper().replace("U", "T")


def same_record(theirs, mine):
    t, m = tags_of(theirs[11:]), tags_of(mine[11:])
    if theirs[:11] != mine[:11] or t.keys() != m.keys():
        return False
    for name, value in m.items():
        if isinstance(value, float):
            if abs(t[name] - value) > 1e-5 * abs(value):  # printed with 6 digits
                return False
        elif t[name] != value:
            return False
    return True


def check_mode8(out, records, queries, texts, files):
    header = [line for line in out.split("\n") if line.startswith("@")]
    check(header and header[0].startswith("@HD\tVN:"), "mode 8 does not start with @HD")
    sq = [line.split("\t") for line in header if line.startswith("@SQ")]
    check([(f[1], f[2]) for f in sq] == [("SN:" + name, "LN:%d" % len(seq)) for name, seq in texts.items()],
          "mode 8: the @SQ lines are not the records of the text file")
    pg = [line for line in header if line.startswith("@PG")]
    check(len(pg) == 1 and "\tCL:" in pg[0] and pg[0].endswith("-d 8 " + " ".join(files)),
          "mode 8: no @PG line with the command line")
    with tempfile.TemporaryDirectory() as work:
        sam = os.path.join(work, "result.sam")
        with open(sam, "w") as f:
            f.write(out)
        # samtools gives back what it read; it keeps f tags in single precision
        viewed = sam_body(samtools(["view", "-h", sam]))
        mine = sam_body(out)
        check(len(viewed) == len(mine) and all(same_record(v, m) for v, m in zip(viewed, mine)),
              "samtools view gives back other records than mode 8 holds")
        check(len(mine) == len(records), "mode 8: %d records, mode 1: %d" % (len(mine), len(records)))

        order = {name: k for k, name in enumerate(texts)}
        sorted_bam = os.path.join(work, "sorted.bam")
        samtools(["sort", "-o", sorted_bam, sam])
        keys = [(order[f[2]], int(f[3])) for f in sam_body(samtools(["view", sorted_bam]))]
        check(keys == sorted(keys) and len(keys) == len(records), "samtools sort does not sort the mode 8 records")

        # calmd recomputes NM and MD from the reference; sarn's must be the same
        reference = os.path.join(work, "text.fa")
        with open(reference, "w") as f:
            for name, seq in texts.items():
                f.write(">%s\n%s\n" % (name, seq))
        stripped = os.path.join(work, "stripped.sam")
        with open(stripped, "w") as f:
            for line in out.split("\n"):
                if line:
                    f.write("\t".join(x for x in line.split("\t") if not x.startswith(("NM:", "MD:"))) + "\n")
        recomputed = sam_body(samtools(["calmd", stripped, reference]))
        check(len(recomputed) == len(mine), "samtools calmd gives back %d records" % len(recomputed))
        for theirs, f, a in zip(recomputed, mine, records):
            where = "SAM record of mode 1 line %d" % a.line
            t, m = tags_of(theirs[11:]), tags_of(f[11:])
            check((t["NM"], t["MD"]) == (m["NM"], m["MD"]), where + ": NM/MD %s/%s, samtools calmd %s/%s"
                  % (m["NM"], m["MD"], t["NM"], t["MD"]))

    for f, a in zip(mine, records):
        where = "SAM record of mode 1 line %d" % a.line
        qname, flag, rname, pos, mapq, cigar, rnext, pnext, tlen, seq, qual = f[:11]
        check((qname, rname, int(flag)) == (a.qname, a.tname, 16 if a.reverse else 0), where + ": names or flag")
        check((int(pos), int(mapq), rnext, pnext, tlen, qual) == (a.tstart, 255, "*", "0", "0", "*"),
              where + ": POS, MAPQ or mate fields")
        ops = cigar_ops(cigar)
        letters, offset = strand_letters(a, queries[qname])
        size = a.qend - a.qstart + 1
        clips = (ops[0][0] if ops[0][1] == "H" else 0, ops[-1][0] if ops[-1][1] == "H" else 0)
        check(clips == (offset, len(letters) - offset - size), where + ": hard clips %s" % (clips,))
        inner = [o for o in ops if o[1] != "H"]
        check(len(inner) == len(ops) - (clips[0] > 0) - (clips[1] > 0), where + ": H inside the CIGAR")
        check(seq == sam_letters(letters[offset:offset + size]), where + ": SEQ is not the aligned query letters")
        top, bottom, kinds = rows_of(inner, seq, sam_letters(texts[rname][a.tstart - 1:a.tend]))
        check((top, bottom) == (sam_letters(a.top), sam_letters(a.bottom)),
              where + ": the CIGAR spells other columns than the alignment text")
        check(all((k == "=") == match for k, match in zip(kinds, sam_matches(a)) if k in "=X"),
              where + ": = and X do not follow the alignment text's symbols")
        check_statistics_tags(tags_of(f[11:]), a, where)


def check_all_modes(sarn, files):
    """Every mode of one pair of files; the records of mode 1."""
    queries = read_fasta(files[0])
    texts = read_fasta(files[1])
    mode1 = run_sarn(sarn, files, 1)
    records = parse_mode1(mode1, queries, texts)
    check(records, "mode 1 reports no alignment: nothing to check")
    strands = {a.reverse for a in records}
    check(strands == {False, True}, "the example should give alignments on both strands")
    check_mode0(run_sarn(sarn, files, 0), mode1, records)
    check_mode2(run_sarn(sarn, files, 2), records)
    check_mode3(run_sarn(sarn, files, 3), records)
    check_mode4(run_sarn(sarn, files, 4), records, queries, texts)
    check_mode5(run_sarn(sarn, files, 5), records, queries, texts)
    check_mode6(run_sarn(sarn, files, 6), records, queries, texts)
    check_mode7(run_sarn(sarn, files, 7), records, queries, texts)
    check_mode8(run_sarn(sarn, files, 8), records, queries, texts, files)
    return records


def masked_variant(records, files, work):
    """The pair rewritten with soft-masked stretches and N letters facing N
    letters inside the alignments found, which the formats must carry too."""
    queries = {k: list(v) for k, v in read_fasta(files[0]).items()}
    texts = {k: list(v) for k, v in read_fasta(files[1]).items()}
    for a in records:
        qi = ti = 0
        for c, (top, bottom) in enumerate(zip(a.top, a.bottom)):
            q = (a.qend - 1 - qi) if a.reverse else a.qstart - 1 + qi
            t = a.tstart - 1 + ti
            if top != "-" and bottom != "-":
                if c % 60 == 30:
                    queries[a.qname][q] = texts[a.tname][t] = "N"
                elif 100 <= c < 140:
                    queries[a.qname][q] = queries[a.qname][q].lower()
                    texts[a.tname][t] = texts[a.tname][t].lower()
            qi += top != "-"
            ti += bottom != "-"
    paths = []
    for name, chunks in (("query.fa", queries), ("text.fa", texts)):
        paths.append(os.path.join(work, name))
        with open(paths[-1], "w") as f:
            for chunk, letters in chunks.items():
                f.write(">%s\n%s\n" % (chunk, "".join(letters)))
    return paths


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__)
    sarn = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    examples = os.path.join(here, "..", "..", "examples")
    files = sys.argv[2:] or [os.path.join(examples, "query.fa"), os.path.join(examples, "text.fa")]
    try:
        records = check_all_modes(sarn, files)
        with tempfile.TemporaryDirectory() as work:
            variant = check_all_modes(sarn, masked_variant(records, files, work))
        check(any(q == b == "N" for a in variant for q, b in zip(a.top, a.bottom))
              and any(c.islower() for a in variant for c in a.top),
              "the masked variant shows no N facing N or no lowercase letter")
    except Failure as failure:
        print("check_formats: FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    print("check_formats: %d alignments (%d reverse), and %d with masked letters, pass in modes 0 to 8"
          % (len(records), sum(a.reverse for a in records), len(variant)))


if __name__ == "__main__":
    main()

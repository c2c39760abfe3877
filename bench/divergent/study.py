#!/usr/bin/python3
"""Recall against processor time of sarn settings for divergent DNA, beside lastz and blastn.

Generates simulated pairs with bench/simulate.py and bench/simulate_repeats.py,
runs sarn with each candidate setting (CANDIDATES) and the peers, and prints
per pair a table of recall per identity band, processor time and alignments
overlapping no planted copy (or, without planted copies, the share of the
first file covered); draws recall against processor time. Running the peers,
parsing and scoring are bench/run's. The study in bench/README.md
("Divergent DNA preset study") ran, in this order:

    study.py --pairs sim1m --candidates all                  # first sweep, peers too
    study.py --pairs sim2m,benchsim2m --candidates 'X50pAB;X50at10;...'
    study.py --pairs repeats --candidates 'default;X50;...'
    study.py --pairs ecoli --candidates 'default;X50pAB;X50m27pAB'   # with lastz, once
    study.py --pairs sim2m,benchsim2m,sim1m --again --candidates all   # one build for all
    study.py --pairs sim2m_b --candidates 'default;X50at10;X50at12f;...'
    study.py --pairs benchsim2m:final --candidates 'default;divergent'
    study.py --pairs ecoli:final --candidates 'default;divergent' --tools blastn
    study.py --pairs sim1m,sim2m,repeats --candidates '' --tools '' \
        --plot 'bench/divergent/recall_%s.png' --chosen divergent --report bench/divergent/results.md

Results are kept in <work>/results.json (one entry per pair and setting), so
a later step adds to them and skips what is there; --again runs them once
more. A pair named "name:label" is the pair "name" with figures of its own.
SARN and STUDY_WORK override the binary and the work directory.
"""
import argparse
import collections
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_bench_run():
    path = os.path.join(ROOT, "bench", "run")
    loader = importlib.machinery.SourceFileLoader("bench_run", path)
    spec = importlib.util.spec_from_loader("bench_run", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


bench = load_bench_run()

IDENTITIES = "50,55,60,65,70,75,80,85,90,95"
# name -> (generator, length, copies, seed); the copies split evenly over the bands.
PAIRS = {
    "sim1m": ("simulate.py", 1_000_000, 300, 11),
    "sim2m": ("simulate.py", 2_000_000, 600, 12),
    "sim2m_b": ("simulate.py", 2_000_000, 600, 14),  # run last, on the finalists
    # bench/run's own simulated pair (bands 60 to 95), for the targets
    "benchsim2m": ("simulate.py", 2_000_000, 400, 1),
    # repeat-rich related genomes, B diverged from A by 35 substitutions per 100 letters
    "repeats": ("simulate_repeats.py", 2_000_000, 2, 13),
}

# Candidate settings: name -> words given to sarn before the files. The
# light seed sets (14 to 17 bits: p4light, p6light, p8at) run on the 1 Mb
# pair only (LIGHT).
CANDIDATES = {
    # single options, default seeds
    'default': [],
    'X50': ['-X', '50'],
    'c1': ['-c', '1'],
    'm35': ['-m', '35'],
    'm40': ['-m', '40'],
    'i15': ['-i', '15'],
    'X100': ['-X', '100'],
    'e0': ['-e', '0'],
    'E1e-3': ['-E', '1e-3'],
    'C5,-7,0': ['-C', '5,-7,0'],
    'C4,-6,-1': ['-C', '4,-6,-1'],
    'M1': ['-M', '1'],
    'M4': ['-M', '4'],
    'm30': ['-m', '30'],
    'G-12,-3': ['-G', '-12,-3'],
    # combinations, default seeds
    'X50M4': ['-X', '50', '-M', '4'],
    'X50m30': ['-X', '50', '-m', '30'],
    'X50m30M4': ['-X', '50', '-m', '30', '-M', '4'],
    'X50m35': ['-X', '50', '-m', '35'],
    'X50m35M4': ['-X', '50', '-m', '35', '-M', '4'],
    'X50m32M4': ['-X', '50', '-m', '32', '-M', '4'],
    'X50a1': ['-X', '50', '-a', '1'],
    'X50m30a1M4': ['-X', '50', '-m', '30', '-a', '1', '-M', '4'],
    'X50G14,3M4': ['-X', '50', '-M', '4', '-G', '-14,-3'],
    'X40M4': ['-X', '40', '-M', '4'],
    'X50m30i12M4': ['-X', '50', '-m', '30', '-i', '12', '-M', '4'],
    'X50m27': ['-X', '50', '-m', '27'],
    'X50m28': ['-X', '50', '-m', '28'],
    'X40m30': ['-X', '40', '-m', '30'],
    'X60m30': ['-X', '60', '-m', '30'],
    'X50m31': ['-X', '50', '-m', '31'],
    'X50m30e0': ['-X', '50', '-m', '30', '-e', '0'],
    'X50c1': ['-X', '50', '-c', '1'],
    'X50m29': ['-X', '50', '-m', '29'],
    'divergent': ['--preset', 'divergent'],
    # seed sets with few '@' (the defaults' kind), alone and with -X, -m
    'p4x': ['-p', '###-#@-##@##,###--#-#--#-###,#@#--##--#-##@#,##-#-#@#-##@-##'],
    'p4light': ['-p', '##-#@-##@#,##--#-#--#-##,#@#--##-#-#@,##-@-#@#--##'],
    'p6light': ['-p', '##-#@-##@#,##--#-#--#-##,#@#--##-#-#@,##-@-#@#--##,#-##@--#-#@#,#@-#--#@-##-#'],
    'X50m30p3': ['-X', '50', '-m', '30', '-p', '###-#@-##@##,###--#-#--#-###,#@#--##--#-##@#'],
    'X50m30p4x': ['-X', '50', '-m', '30', '-p', '###-#@-##@##,###--#-#--#-###,#@#--##--#-##@#,##-#-#@#-##@-##'],
    'X50m30p32': ['-X', '50', '-m', '30', '-p', '##-#@--#-#---@#--#-#----#@-#--##,#@--#-##---#-@#---#--#@-#-#---##'],
    'X50m27p3': ['-X', '50', '-m', '27', '-p', '###-#@-##@##,###--#-#--#-###,#@#--##--#-##@#'],
    # two hand-made seeds with 6 '@' each (pAB), and pAB with other options
    'pAB': ['-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB': ['-X', '50', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50m27pAB': ['-X', '50', '-m', '27', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50m28pAB': ['-X', '50', '-m', '28', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50m30pAB': ['-X', '50', '-m', '30', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pABC': ['-X', '50', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#,#@@-#-@#@--##-@#@'],
    'X40pAB': ['-X', '40', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50m26pAB': ['-X', '50', '-m', '26', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50c1pAB': ['-X', '50', '-c', '1', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50m28pABC': ['-X', '50', '-m', '28', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#,#@@-#-@#@--##-@#@'],
    'X50pA': ['-X', '50', '-p', '##@-#@@-@#-#@-@##'],
    'X50pAB_M4': ['-X', '50', '-M', '4', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB_C5,-6,-2': ['-X', '50', '-C', '5,-6,-2', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB_G-12,-3': ['-X', '50', '-G', '-12,-3', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB_e0': ['-X', '50', '-e', '0', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB_i15': ['-X', '50', '-i', '15', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X50pAB_c1': ['-X', '50', '-c', '1', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X60pAB': ['-X', '60', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X100pAB': ['-X', '100', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    'X30pAB': ['-X', '30', '-p', '##@-#@@-@#-#@-@##,#@#-@#--@#@-#@-@#'],
    # random seeds of 20 and 18 bits with 4 to 14 '@' each (atN: N '@'; letters are draws)
    'p8at': ['-p', '#@#-@#--##@-##,##@--#-#@-#-##,#-#@#--#@--###,##--@#-#--@#-#@,#@-##---#@#-##,##-@-#-#@#--#@,#-##-@--#-#@##,#@--#-##@-#-@#'],
    'X50at8c': ['-X', '50', '-p', '#-@-@-@#@@-@#@#@##,#@-@-@#@-@@@#@#--#'],
    'X50at10b': ['-X', '50', '-p', '#-@@-@#@@@@-@-@##@#,#@@-#--@@@#@@@@--@#'],
    'X50at10c': ['-X', '50', '-p', '#@-@-@@--##@@@@@@##,#@@@@--#@@-@-@@#@-#'],
    'X50at12b': ['-X', '50', '-p', '#-@@@@@@@#@#@@--@-@#,#-@-@@@@-@-#@@@@@@-#'],
    'X50at12c': ['-X', '50', '-p', '#@-@@@@@#@@--@@#@-@#,#@#@@--@@-@-@@@@@-@#'],
    'X50at14b': ['-X', '50', '-p', '#@--@-@@@@@@@@@#-@@@#,#@@@@--@-@@-@-@@@@@@#'],
    'X50at14c': ['-X', '50', '-p', '#@@-@@-@@@@@@#--@@@@#,#--@@@@-@@@@@-@@@-@@#'],
    'X50at10': ['-X', '50', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X50at6': ['-X', '50', '-p', '#-@@---@#@@###@##,#@@###-@--#@--@@#'],
    'X50at10f': ['-X', '50', '-p', '#@@#-@--@@#@#@@@@-#,#@-@#@#@-@@-@-@@@-#'],
    'X50at10g': ['-X', '50', '-p', '#-@#@@@-@@@##-@@-@#,#@@@@-@@##-@-@-@@-#'],
    'X50at12f': ['-X', '50', '-p', '#@@@--#@@@-@@#@@-@@#,#-@@@@@#@@@--@@--@@#'],
    'X50at12h': ['-X', '50', '-p', '##-@@@-@@@@-@@@#@@-#,#-@@@@@@@@@--#-@-@@#'],
    'X50at14d': ['-X', '50', '-p', '#@@@--@#-@@@@-@@@@@@#,#@@-@-@@@--@@-@@@@@@#'],
    'X50at14e': ['-X', '50', '-p', '#@@-@-@@@@@@#@@@@-@-#,#@@@-@@@-@---@@@@@@@#'],
    'X50at14h': ['-X', '50', '-p', '#-@@-@@@@-@#@-@@@@@@#,#@@@@@@@--@@--@@-@@@#'],
    'X50at4': ['-X', '50', '-p', '###-@@-#-@@####,###-@#--@@#-@##'],
    'X50at8': ['-X', '50', '-p', '#-#@#@@@#@@--@@--##,#-#@--@#@@-#@@@--@#'],
    'X50at6span24': ['-X', '50', '-p', '#-@--#-@@@-@--##@#-#---#,#@--------#--@@@-#-@##@#'],
    'X50at6span32': ['-X', '50', '-p', '#-@@--##@-#---------@---@#@---##,#-#----@--@--#---@-@-----@-@-###'],
    'X50at6x3': ['-X', '50', '-p', '##@#@@-@#@-#-@-##,#-@--@-###@-#@@@#,##--@@-@@#@-##-@#'],
    'X50at6x4': ['-X', '50', '-p', '##@#@@-@#@-#-@-##,#-@--@-###@-#@@@#,##--@@-@@#@-##-@#,#@#--@-#@@@##-@##'],
    'X50at6b': ['-X', '50', '-p', '#@@@-#@#@-@###--#,##-@--@@#--@##@@#'],
    'X50at6c': ['-X', '50', '-p', '#@@-@@###-@-##-@#,#-##@-@-@-#@#@@-#'],
    'X50at8b': ['-X', '50', '-p', '##@@-#@@@@#---#@@#,#-@@-@#-##@@@@--@#'],
    'X50at10d': ['-X', '50', '-p', '#@@@@-#-@@#@--#@@@#,#@--@@@@-#-@@-@@@##'],
    'X50at10e': ['-X', '50', '-p', '###@@@@--@@-@@@-#@#,##-@-@---@@@@@@#@@#'],
    'X50at10h': ['-X', '50', '-p', '#@#@#--@--#@@@@@@@#,#-@@--@@@@@##-@@@-#'],
    'X50at12d': ['-X', '50', '-p', '##@-@@-@@@--@@@#@@@#,#@#-@@@@-@@@@@@--@-#'],
    'X50at12e': ['-X', '50', '-p', '#@@@@@##---@@@@-@@@#,#@@-@@@@@--@@@#-@-@#'],
    'X50at12g': ['-X', '50', '-p', '##-@@@-@@-@@@#@@-@@#,#@-@@@@@@@#-@@---@@#'],
    'X50at14f': ['-X', '50', '-p', '#@#@@@@-@@@-@-@@@-@@#,#@-@@@@@@--@@@@@-@@-#'],
    'X50at14g': ['-X', '50', '-p', '#-@#@@@@@@@@--@@-@@@#,#@--@@@@@@@@@@---@@@#'],
    'at10': ['-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X40at10': ['-X', '40', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X60at10': ['-X', '60', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X50m27at10': ['-X', '50', '-m', '27', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X50M4at10': ['-X', '50', '-M', '4', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    'X50at10e0': ['-X', '50', '-e', '0', '-p', '#@@@-#@@-@@@-#---@#@#,#@-@@-@--@@@#--#@@@-#'],
    # the preset
}
LIGHT = ("p4light", "p6light", "p8at")


def sarn_binary():
    return os.environ.get("SARN", bench.SARN)  # default: the build bench/run makes


STUDY_WORK = os.environ.get("STUDY_WORK", os.path.join(bench.WORK, "divergent"))


def work_dir():
    return STUDY_WORK


def make_pair(name):
    work = work_dir()
    prefix = os.path.join(work, name)
    if name == "ecoli":
        rag = bench.RAGOUT + "/E.Coli/references/"
        k12 = bench.gunzip(rag + "MG1655-K12.fasta.gz", os.path.join(work, "k12.fa"))
        dh1 = bench.gunzip(rag + "DH1.fasta.gz", os.path.join(work, "dh1.fa"))
        return k12, dh1, None
    generator, length, copies, seed = PAIRS[name]
    script = os.path.join(ROOT, "bench", generator)
    if generator == "simulate_repeats.py":
        if not os.path.exists(prefix + "_layout.tsv"):
            subprocess.run([sys.executable, script, "--length", str(length), "--records", str(copies),
                            "--divergence", "0.35", "--seed", str(seed), prefix], check=True)
        return prefix + "_a.fa", prefix + "_b.fa", None
    if not os.path.exists(prefix + "_truth.tsv"):
        identities = "60,65,70,75,80,85,90,95" if name == "benchsim2m" else IDENTITIES
        subprocess.run([sys.executable, script, "--length", str(length), "--copies", str(copies),
                        "--identities", identities, "--seed", str(seed), prefix], check=True)
    return prefix + "_a.fa", prefix + "_b.fa", prefix + "_truth.tsv"


def evalue_filtered(path, limit):
    """A copy of a tabular file without the lines whose e-value exceeds limit."""
    kept = path + ".e%g" % limit
    with open(path) as f, open(kept, "w") as g:
        for line in f:
            fields = line.split("\t")
            if line.startswith("#") or len(fields) < 12 or float(fields[10]) <= limit:
                g.write(line)
    return kept


def run_sarn(words, query, text, tag):
    base = os.path.join(work_dir(), tag)
    out = base + ".out"
    cost = bench.timed([sarn_binary(), "-d", "2"] + words + [query, text], out, base + ".log")
    return cost, bench.parse_tabular(out), bench.parse_tabular(evalue_filtered(out, 1e-3))


def run_peer(tool, query, text, tag):
    cost, alignments = bench.run_tool(tool, query, text, tag)
    strict = alignments
    if tool == "blastn":
        strict = bench.parse_tabular(evalue_filtered(os.path.join(work_dir(), "%s.%s.out" % (tag, tool)), 1e-3))
    # lastz gives no e-value: all its alignments count.
    return cost, alignments, strict


def coverage(path, alignments):
    """Share of the letters of the query file that some alignment covers."""
    lengths, name = {}, None
    for line in open(path):
        if line.startswith(">"):
            name = line[1:].split()[0]
            lengths[name] = 0
        else:
            lengths[name] += len(line.strip())
    covered = 0
    for record in lengths:
        # sarn names a record by its whole header line, blanks made '_'
        spans = sorted((q0, q1) for n, q0, q1, *_ in alignments if n == record or n.startswith(record + "_"))
        end = 0
        for q0, q1 in spans:
            covered += max(0, q1 - max(q0, end))
            end = max(end, q1)
    return covered / sum(lengths.values())


def measure(pair, setting, words, query, text, truth):
    tag = "%s.%s" % (pair, setting.replace(",", "_"))
    if setting in ("lastz", "blastn"):
        cost, alignments, strict = run_peer(setting, query, text, pair)
    else:
        cost, alignments, strict = run_sarn(words, query, text, tag)
    entry = {"wall": cost[0], "cpu": cost[1], "peak": cost[2], "alignments": len(alignments),
             "words": words, "when": time.strftime("%Y-%m-%d %H:%M"), "load": os.getloadavg()[0]}
    if truth:
        rows = bench.read_truth(truth)
        recall, _ = bench.score_recall(rows, alignments)
        _, unmatched = bench.score_recall(rows, strict)
        entry["recall"] = {str(k): v for k, v in recall.items()}
        entry["unmatched_1e-3"] = unmatched
        copies = collections.Counter(identity for identity, *_ in rows)
        entry["misses_above_70"] = sum(round((1 - recall[b]) * copies[b]) for b in recall if b > 70)
    else:
        entry["coverage_1e-3"] = coverage(query, strict)
    return entry


FAMILIES = [  # colour and legend of each kind of setting in the plots
    ("default seeds, other options", "tab:blue"),
    ("other seed sets (few '@')", "tab:purple"),
    ("two hand-made seeds, 6 '@' each", "tab:cyan"),
    ("random seeds, 4 to 14 '@' each", "tab:olive"),
]
LABELLED = ("default", "X50", "X50m30", "X50m35", "m35", "c1", "M4", "X50pAB", "X50m27pAB", "X50at10", "X50at14b",
            "X50at14e", "p6light", "p8at", "X50m30p32", "X50m30p3", "X50c1pAB", "pAB", "lastz", "blastn")


def family(name, words):
    if "at" in name and "-p" in words:
        return 3
    if "pA" in name:
        return 2
    return 1 if "-p" in words else 0


def plot(results, pair, path, chosen=()):
    """Recall at 60 and 55 % identity against processor time, every setting
    a point; for a pair without planted copies, the share of A covered."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    entries = results[pair]
    if any("recall" in e for e in entries.values()):
        panels = [("60 % identity", lambda e: e["recall"].get("60")),
                  ("55 % identity", lambda e: e["recall"].get("55"))]
        label = "recall"
    else:
        panels = [("share of A covered (e-value 1e-3)", lambda e: e.get("coverage_1e-3"))]
        label = "share covered"
    fig, axes = plt.subplots(1, len(panels), figsize=(5.6 * len(panels), 4.6), sharey=True, squeeze=False)
    for ax, (title, value) in zip(axes[0], panels):
        for name, e in sorted(entries.items()):
            y = value(e)
            if y is None:
                continue
            if name in ("lastz", "blastn"):
                ax.scatter([e["cpu"]], [y], marker="s", s=60, zorder=4,
                           color="tab:red" if name == "lastz" else "tab:green")
            elif name in chosen:
                ax.scatter([e["cpu"]], [y], marker="*", s=160, color="tab:orange", zorder=5)
            else:
                ax.scatter([e["cpu"]], [y], s=16, color=FAMILIES[family(name, e["words"])][1], alpha=0.8, zorder=3)
            if name in LABELLED or name in chosen:
                ax.annotate("--preset " + name if name in chosen else name, (e["cpu"], y), fontsize=6.5,
                            xytext=(4, 2), textcoords="offset points")
        ax.set_xscale("log")
        ax.set_xlabel("processor time (s, user + system)")
        ax.set_title(title, fontsize=10)
        ax.grid(alpha=0.3)
    handles = [plt.Line2D([], [], marker="o", ls="", color=c, label=t) for t, c in FAMILIES]
    handles += [plt.Line2D([], [], marker="*", ls="", ms=10, color="tab:orange", label="the preset"),
                plt.Line2D([], [], marker="s", ls="", color="tab:red", label="lastz"),
                plt.Line2D([], [], marker="s", ls="", color="tab:green", label="blastn -task blastn")]
    axes[0][-1].legend(handles=handles, fontsize=6.5, loc="center right")
    axes[0][0].set_ylabel(label)
    axes[0][0].set_ylim(-0.02, 1.05)
    fig.suptitle("%s: each sarn setting against lastz and blastn" % pair, fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def table(results, pair):
    entries = results[pair]
    bands = sorted({int(b) for e in entries.values() for b in e.get("recall", {})})
    if not bands:
        lines = ["| setting | cpu s | wall s | alignments | share of A covered (1e-3) |", "|---|---|---|---|---|"]
        for name, e in sorted(entries.items(), key=lambda kv: kv[1]["cpu"]):
            lines.append("| %s | %.2f | %.2f | %d | %.3f |" % (name, e["cpu"], e["wall"], e["alignments"],
                                                             e.get("coverage_1e-3", 0)))
        return "\n".join(lines)
    lines = ["| setting | " + " | ".join("%d %%" % b for b in bands) +
             " | cpu s | wall s | alignments | unmatched (1e-3) | misses > 70 % |",
             "|---|" + "---|" * (len(bands) + 5)]
    for name, e in sorted(entries.items(), key=lambda kv: kv[1]["cpu"]):
        recall = e.get("recall", {})
        lines.append("| %s | " % name + " | ".join("%.2f" % recall[str(b)] if str(b) in recall else "-"
                                                   for b in bands) +
                     " | %.2f | %.2f | %d | %s | %s |" % (e["cpu"], e["wall"], e["alignments"],
                                                          e.get("unmatched_1e-3", "-"),
                                                          e.get("misses_above_70", "-")))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pairs", default="sim1m")
    p.add_argument("--candidates", default="all",
                   help="';'-separated names of CANDIDATES or name=words; 'all'; 'stored': those already measured")
    p.add_argument("--tools", default="lastz,blastn")
    p.add_argument("--again", action="store_true")
    p.add_argument("--plot", default=None, help="plot file; %%s is replaced by the pair's name")
    p.add_argument("--report", default=None, help="markdown file of every pair's table")
    p.add_argument("--chosen", default="", help="settings drawn in another colour, comma-separated")
    args = p.parse_args()

    os.makedirs(work_dir(), exist_ok=True)
    bench.WORK = work_dir()
    store = os.path.join(work_dir(), "results.json")
    results = json.load(open(store)) if os.path.exists(store) else {}
    for pair in args.pairs.split(","):
        query, text, truth = make_pair(pair.split(":")[0])  # "ecoli:label" keeps a second set of figures
        results.setdefault(pair, {})
        if args.candidates == "stored":
            settings = [(name, e["words"]) for name, e in results[pair].items() if name not in ("lastz", "blastn")]
        else:
            items = [c for c in CANDIDATES if pair == "sim1m" or c not in LIGHT] if args.candidates == "all" else [
                c for c in args.candidates.split(";") if c]
            settings = [(c.split("=", 1)[0], c.split("=", 1)[1].split()) if "=" in c else (c, CANDIDATES[c])
                        for c in items]
        settings += [(t, None) for t in args.tools.split(",") if t]
        for name, words in settings:
            if name in results[pair] and not args.again:
                continue
            try:
                entry = measure(pair, name, words, query, text, truth)
            except RuntimeError as e:
                print("%s / %s failed: %s" % (pair, name, e), file=sys.stderr)
                continue
            results[pair][name] = entry
            print("%s / %s: cpu %.2f s, recall %s, unmatched %s" % (
                pair, name, entry["cpu"], " ".join("%s:%.2f" % kv for kv in entry.get("recall", {}).items()),
                entry.get("unmatched_1e-3")), file=sys.stderr, flush=True)
            with open(store, "w") as f:
                json.dump(results, f, indent=1)
        print("\n## %s\n" % pair)
        print(table(results, pair))
        if args.plot:
            plot(results, pair, args.plot.replace("%s", pair), args.chosen.split(","))
    if args.report:
        with open(args.report, "w") as f:
            f.write("# Divergent DNA study: every setting measured\n\nWritten by bench/divergent/study.py; "
                    "settings in its CANDIDATES table. cpu = user + system seconds.\n")
            for pair in results:
                f.write("\n## %s\n\n%s\n" % (pair, table(results, pair)))


if __name__ == "__main__":
    main()

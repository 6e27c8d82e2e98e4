#!/usr/bin/env python3
"""How korvale's time grows with the edit density and with the file size.

Times korvale, git merge-file and diff3 (and, as the exact yardstick, git
diff --minimal of orig against each side, the two runs timed as one) on
generated three-way inputs:

  density sweep   16000-line files, from a few lines to most lines changed
                  on each side (hunks of 1-10 lines replaced, each side on
                  its own)
  size sweep      1000 to 16301 lines at one density (--size-density)

Every point is the median of --rounds interleaved rounds, after a warm-up
round.  Prints a table and draws both sweeps as one PNG (time against
density, time against size; log scales).

Setup (Debian): apt-get install -y python3-matplotlib
(then run it with the distribution's python3, which sees that package).

Usage: python3 bench/sweep.py [--bin build/korvale] [--rounds 5] [--png bench/sweep.png]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
sys.dont_write_bytecode = True   # leave no __pycache__ in bench/
import corpora  # noqa: E402
from run import ROOT, find_binary  # noqa: E402

SETUP = "apt-get install -y python3-matplotlib"
DENSITIES = (0.001, 0.003, 0.01, 0.03, 0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9)
SIZES = (1000, 2000, 4000, 6000, 8000, 12000, 16301)
DENSITY_LINES = 16000
COMMANDS = ("korvale", "git", "diff3", "gitdiff")
LABELS = {"korvale": "korvale", "git": "git merge-file", "diff3": "diff3 -m",
          "gitdiff": "git diff --minimal (exact, no merge)"}


def rewritten(rng, gen, orig, density):
    """A copy of orig with about density of its lines replaced, in hunks
    of 1-10 lines, each by one line fewer, as many or one more (so that the
    copy keeps about the size of orig)."""
    edits, pos = [], 0
    while pos < len(orig):
        n = min(rng.randint(1, 10), len(orig) - pos)
        if rng.random() < density:
            edits.append((pos, n, gen.lines(n + rng.choice((-1, 0, 1)))))
        pos += n
    out = corpora.apply_edits(orig, edits)
    return out[:corpora.MAX_LINES]


def make_case(d, lines, density, seed):
    rng = random.Random("sweep/%d/%g/%d" % (lines, density, seed))
    gen = corpora.SourceGen(rng)
    orig = gen.lines(lines)
    os.makedirs(d, exist_ok=True)
    files = (orig, rewritten(rng, gen, orig, density), rewritten(rng, gen, orig, density))
    for name, text in zip(("orig", "a", "b"), files):
        corpora.write_file(os.path.join(d, name), text)
    return tuple(len(f) for f in files)


def argvs(korvale, cmd, d):
    orig, a, b = (os.path.join(d, f) for f in ("orig", "a", "b"))
    gitdiff = ["git", "diff", "--no-index", "--minimal", "--no-color", "--no-ext-diff"]
    return {"korvale": [[korvale, orig, a, b, "out"]],
            "git": [["git", "merge-file", "-p", a, orig, b]],
            "diff3": [["diff3", "-m", a, orig, b]],
            "gitdiff": [gitdiff + [orig, a], gitdiff + [orig, b]]}[cmd]


def time_run(korvale, cmd, d, scratch):
    """Wall seconds of one run of cmd (korvale in a fresh directory)."""
    cwd = tempfile.mkdtemp(dir=scratch)
    total = 0.0
    try:
        for argv in argvs(korvale, cmd, d):
            with open(os.devnull, "rb") as fin, open(os.devnull, "wb") as fout:
                t0 = time.perf_counter()
                p = subprocess.Popen(argv, cwd=cwd, stdin=fin, stdout=fout, stderr=fout)
                _, wstatus, _ = os.wait4(p.pid, 0)
                total += time.perf_counter() - t0
            status = os.waitstatus_to_exitcode(wstatus)
            if status < 0 or (cmd != "git" and status > 1) or status > 127:
                raise SystemExit("%s failed with status %d on %s" % (" ".join(argv), status, d))
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    return total


def measure(korvale, d, rounds, scratch):
    """Median milliseconds of each command over interleaved rounds."""
    times = {c: [] for c in COMMANDS}
    for r in range(rounds + 1):
        turn = r % len(COMMANDS)
        for cmd in COMMANDS[turn:] + COMMANDS[:turn]:
            seconds = time_run(korvale, cmd, d, scratch)
            if r > 0:   # round 0 warms the caches
                times[cmd].append(seconds)
    return {c: 1000 * statistics.median(times[c]) for c in COMMANDS}


def plot(png, density_rows, size_rows, size_density):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise SystemExit("no matplotlib: install it with `%s` (or give --no-plot)" % SETUP)
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8))
    styles = {"korvale": ("o-", 2.2), "git": ("s-", 1.2), "diff3": ("^-", 1.2), "gitdiff": ("x--", 1.2)}
    for ax, rows, key in ((left, density_rows, "density"), (right, size_rows, "lines")):
        xs = [row[key] * (100 if key == "density" else 1) for row in rows]
        for cmd in COMMANDS:
            marker, width = styles[cmd]
            ax.plot(xs, [row["ms"][cmd] for row in rows], marker, linewidth=width, label=LABELS[cmd])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.grid(True, which="both", alpha=0.3)
        ax.set_ylabel("wall time of one merge, ms (median)")
    left.set_xlabel("lines changed per side, %% (files of %d lines)" % DENSITY_LINES)
    left.set_title("time against edit density")
    right.set_xlabel("lines of orig (%g%% changed per side)" % (100 * size_density))
    right.set_title("time against size")
    left.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(png, dpi=90)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "korvale"),
                    help="korvale binary (default build/korvale in the project)")
    ap.add_argument("--rounds", type=int, default=5, help="measured rounds a point (default 5)")
    ap.add_argument("--size-density", type=float, default=0.2,
                    help="share of lines changed per side in the size sweep (default 0.2)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the generated files (default 1)")
    ap.add_argument("--png", default=os.path.join(BENCH, "sweep.png"),
                    help="where to draw the plot (default bench/sweep.png)")
    ap.add_argument("--no-plot", action="store_true", help="print the table only")
    args = ap.parse_args()
    if args.rounds < 1 or not 0 < args.size_density < 1:
        ap.error("need --rounds >= 1 and 0 < --size-density < 1")
    korvale = find_binary(args.bin)
    if not os.access(korvale, os.X_OK):
        ap.error("korvale binary %s is not executable" % korvale)
    if not args.no_plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            ap.error("no matplotlib: install it with `%s` (or give --no-plot)" % SETUP)

    scratch = tempfile.mkdtemp(prefix="korvale-sweep-")
    density_rows, size_rows = [], []
    try:
        print("%-8s %-8s %-19s" % ("sweep", "point", "lines o/a/b")
              + "".join("%12s" % (c + " ms") for c in COMMANDS) + "%10s" % "k/git", flush=True)
        points = [("density", DENSITY_LINES, dens, density_rows) for dens in DENSITIES]
        points += [("size", lines, args.size_density, size_rows) for lines in SIZES]
        for sweep, lines, density, rows in points:
            d = os.path.join(scratch, "case")
            counts = make_case(d, lines, density, args.seed)
            ms = measure(korvale, d, args.rounds, scratch)
            rows.append({"lines": lines, "density": density, "ms": ms})
            point = "%g%%" % (100 * density) if sweep == "density" else str(lines)
            print("%-8s %-8s %-19s" % (sweep, point, "/".join(map(str, counts)))
                  + "".join("%12.2f" % ms[c] for c in COMMANDS)
                  + "%10.2f" % (ms["korvale"] / ms["git"]), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if not args.no_plot:
        plot(args.png, density_rows, size_rows, args.size_density)
        print("plot: %s" % args.png)
    print("medians of %d rounds a point, after one warm-up round" % args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())

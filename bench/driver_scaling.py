#!/usr/bin/env python3
"""How korvale-git-merge's time and memory grow with the file size, beside
git merge-file on the same three versions: files of 10^5 and 10^6 lines,
each side changing a few lines or one line in a hundred, the two sides'
changes apart (so the merge is clean for both). Time is the median of the
rounds' elapsed times, memory the peak resident size, both from
/usr/bin/time. A run that the driver handed to git merge-file is marked.

    python3 bench/driver_scaling.py [--driver build/korvale-git-merge] [--rounds 3]
                                    [--svg bench/driver_scaling.svg] [--markdown]

The plot is drawn as SVG by the script itself (no plotting library needed).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

SIZES = [100_000, 1_000_000]
# Changes per side: a few, or one line in a hundred.
CHANGES = [("few", lambda n: 10), ("many", lambda n: n // 100)]
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"]


def versions(n, changes, seed):
    rng = random.Random(seed)
    base = ["%d %s\n" % (i, " ".join(rng.choice(WORDS) for _ in range(4))) for i in range(n)]
    ours, theirs = list(base), list(base)
    step = n // changes
    for k in range(changes):
        i = k * step
        ours[i] = "ours changed %s" % base[i]
        theirs[i + step // 2] = "theirs changed %s" % base[i + step // 2]
    return "".join(base), "".join(ours), "".join(theirs)


def timed(words, cwd):
    """Elapsed seconds, peak resident kilobytes and standard error of one run."""
    r = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M"] + words, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    err = r.stderr.decode(errors="replace")
    last = err.rstrip("\n").rsplit("\n", 1)[-1]
    if not last.startswith("@@ "):
        raise RuntimeError("no timing from %s: %s" % (words[0], err))
    _, seconds, kilobytes = last.split()
    return float(seconds), int(kilobytes), err[: err.rfind("@@ ")]


def measure(driver, rounds, work):
    rows = []
    for n in SIZES:
        for name, count in CHANGES:
            base, ours, theirs = versions(n, count(n), n)
            for file, text in (("o", base), ("a.orig", ours), ("b", theirs)):
                with open(os.path.join(work, file), "w") as f:
                    f.write(text)
            results = {"driver": [], "git": []}
            fell_back = False
            for _ in range(rounds):
                shutil.copyfile(os.path.join(work, "a.orig"), os.path.join(work, "a"))
                seconds, kb, err = timed([driver, "o", "a", "b", "7", "file.txt"], work)
                fell_back = fell_back or "merged by git merge-file" in err
                results["driver"].append((seconds, kb))
                seconds, kb, _ = timed(["git", "merge-file", "-p", "a.orig", "o", "b"], work)
                results["git"].append((seconds, kb))
            row = {"lines": n, "changes": "%s (%d a side)" % (name, count(n)), "fell_back": fell_back,
                   "input_mb": (len(base) + len(ours) + len(theirs)) / 1e6}
            for tool, runs in results.items():
                row[tool + "_ms"] = 1000 * statistics.median(s for s, _ in runs)
                row[tool + "_mb"] = max(kb for _, kb in runs) / 1024
            rows.append(row)
            print("%8d lines, %-20s driver %8.0f ms %6.1f MB%s   git merge-file %8.0f ms %6.1f MB" %
                  (n, row["changes"], row["driver_ms"], row["driver_mb"], " (fell back)" if fell_back else "",
                   row["git_ms"], row["git_mb"]), file=sys.stderr)
    return rows


def markdown(rows):
    out = ["| lines | changes | inputs (MB) | korvale-git-merge time | memory | git merge-file time | memory |",
           "|---:|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        out.append("| %d | %s | %.1f | %.0f ms%s | %.1f MB | %.0f ms | %.1f MB |" %
                   (r["lines"], r["changes"], r["input_mb"], r["driver_ms"],
                    " (fell back)" if r["fell_back"] else "", r["driver_mb"], r["git_ms"], r["git_mb"]))
    return "\n".join(out)


def svg(rows, path):
    """Two bar charts side by side, time and memory, a pair of bars per case."""
    width, height, pad, gap = 900, 360, 60, 30
    panel = (width - 3 * pad) / 2
    colours = {"driver": "#1f77b4", "git": "#ff7f0e"}
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
             'font-size="12">' % (width, height), '<rect width="100%" height="100%" fill="white"/>']
    for p, (key, title) in enumerate((("ms", "time (ms)"), ("mb", "peak memory (MB)"))):
        x0 = pad + p * (panel + pad)
        top = max(max(r["driver_" + key], r["git_" + key]) for r in rows) or 1
        plot_h = height - 2 * pad - gap
        parts.append('<text x="%.0f" y="%d" text-anchor="middle" font-size="14">%s</text>' %
                     (x0 + panel / 2, pad - 25, title))
        parts.append('<line x1="%.0f" y1="%d" x2="%.0f" y2="%d" stroke="black"/>' %
                     (x0, pad + plot_h, x0 + panel, pad + plot_h))
        for t in range(5):
            value = top * t / 4
            y = pad + plot_h - plot_h * t / 4
            parts.append('<line x1="%.0f" y1="%.1f" x2="%.0f" y2="%.1f" stroke="#ddd"/>' % (x0, y, x0 + panel, y))
            parts.append('<text x="%.0f" y="%.1f" text-anchor="end">%.0f</text>' % (x0 - 4, y + 4, value))
        slot = panel / len(rows)
        for i, r in enumerate(rows):
            for j, tool in enumerate(("driver", "git")):
                h = plot_h * r[tool + "_" + key] / top
                x = x0 + i * slot + slot * (0.15 + 0.35 * j)
                parts.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>' %
                             (x, pad + plot_h - h, slot * 0.33, h, colours[tool]))
            label = "%s, %s" % ("10^5" if r["lines"] == 100_000 else "10^6", r["changes"].split()[0])
            parts.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' %
                         (x0 + (i + 0.5) * slot, pad + plot_h + 16, label))
    for j, (tool, name) in enumerate((("driver", "korvale-git-merge"), ("git", "git merge-file"))):
        x = pad + j * 200
        parts.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>' % (x, height - 22, colours[tool]))
        parts.append('<text x="%d" y="%d">%s</text>' % (x + 18, height - 12, name))
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", default="build/korvale-git-merge")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--svg", default="bench/driver_scaling.svg")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    work = tempfile.mkdtemp(prefix="driver-scaling-")
    try:
        rows = measure(driver, args.rounds, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    svg(rows, args.svg)
    if args.markdown:
        print(markdown(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Replays the two-parent merge commits of a git repository through korvale
and `git merge-file`, and reports how often each tool's clean result equals
the file that was committed, byte for byte.

    python3 bench/history_merges.py [--bin build/korvale] [--repo PATH]
                                    [--max-merges N] [--proximity N] [--list]
                                    [--time ROUNDS]

For every merge commit M with parents P1 and P2 and one merge base B, every
file that both parents changed against B (present in B, P1, P2 and M) is a
case: korvale merges `B P1 P2` (with `-c<N>` when --proximity is given), and
`git merge-file -p P1 B P2` merges the same three versions. A tool's result
is clean when it reports no conflict; a clean result is exact when it equals
M's version of the file byte for byte. Files with NUL bytes are left out.
--repo defaults to the repository this script is in; --list prints one line
per case.

--time ROUNDS also times both tools on every case, as whole processes, in
ROUNDS interleaved rounds (korvale, then git merge-file, in each), and
reports the median of the per-case median times and of the per-case
ratios (each case's ratio the median of its rounds' ratios), and in how
many cases korvale was faster.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)


def git(repo, *args, check=True):
    p = subprocess.run(["git", "-C", repo] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if check and p.returncode != 0:
        raise RuntimeError("git %s failed" % " ".join(args))
    return p.stdout


def changed(repo, a, b):
    out = git(repo, "diff", "--no-renames", "--name-only", "-z", a, b)
    return {n.decode("utf-8", "surrogateescape") for n in out.split(b"\0") if n}


def blob(repo, commit, path):
    p = subprocess.run(["git", "-C", repo, "cat-file", "blob", "%s:%s" % (commit, path)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.stdout if p.returncode == 0 else None


def history_cases(repo, max_merges=0):
    """Each file that both parents of a two-parent merge with one merge base
    changed, as a label ("<merge> <path>") and its four versions (base, first
    parent, second parent, merge), leaving out files missing in one of them
    and binary files. max_merges: at most this many merges (0: all)."""
    merges = git(repo, "rev-list", "--merges", "--min-parents=2", "--max-parents=2", "HEAD").split()
    if max_merges:
        merges = merges[:max_merges]
    for merge in merges:
        merge = merge.decode()
        p1, p2 = [p.decode() for p in git(repo, "rev-list", "--parents", "-n", "1", merge).split()[1:3]]
        bases = git(repo, "merge-base", "--all", p1, p2, check=False).split()
        if len(bases) != 1:
            continue
        base = bases[0].decode()
        for path in sorted(changed(repo, base, p1) & changed(repo, base, p2)):
            versions = [blob(repo, c, path) for c in (base, p1, p2, merge)]
            if any(v is None for v in versions) or any(b"\0" in v for v in versions):
                continue
            yield "%s %s" % (merge[:10], path), versions


def run_korvale(binary, work, proximity):
    args = [binary] + (["-c%d" % proximity] if proximity is not None else []) + ["base", "ours", "theirs", "out"]
    p = subprocess.run(args, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if p.returncode == 0:
        return "clean", open(os.path.join(work, "out"), "rb").read()
    if b"some changes conflict" in p.stderr:
        return "conflict", None
    return "error", None


def run_git_merge_file(work):
    p = subprocess.run(["git", "merge-file", "-p", "ours", "base", "theirs"], cwd=work,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if p.returncode == 0:
        return "clean", p.stdout
    return ("conflict" if p.returncode > 0 else "error"), None


def wall_time(argv, cwd):
    """Seconds from starting argv to reaping it, its output thrown away."""
    with open(os.devnull, "rb") as fin, open(os.devnull, "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, cwd=cwd, stdin=fin, stdout=fout, stderr=fout)
        os.wait4(p.pid, 0)
        return time.perf_counter() - t0


def time_case(binary, work, proximity, rounds):
    """(korvale's median seconds, git's median seconds, median of the
    rounds' korvale/git ratios) on the case in work."""
    k_args = [binary] + (["-c%d" % proximity] if proximity is not None else []) + ["base", "ours", "theirs", "out"]
    g_args = ["git", "merge-file", "-p", "ours", "base", "theirs"]
    k_times, g_times = [], []
    out = os.path.join(work, "out")
    for _ in range(rounds):
        # Each run makes its outfile anew, as in run.py's fresh directories
        # (replacing a file costs more on some file systems: ext4 starts
        # writing the new file's data at once).
        if os.path.exists(out):
            os.unlink(out)
        k_times.append(wall_time(k_args, work))
        g_times.append(wall_time(g_args, work))
    ratios = [k / g for k, g in zip(k_times, g_times)]
    return statistics.median(k_times), statistics.median(g_times), statistics.median(ratios)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "korvale"))
    ap.add_argument("--repo", default=ROOT)
    ap.add_argument("--max-merges", type=int, default=0, help="at most this many merge commits (0: all)")
    ap.add_argument("--proximity", type=int, default=None, help="korvale's -c<n> (default: its own 5)")
    ap.add_argument("--list", action="store_true", help="one line per case")
    ap.add_argument("--time", type=int, default=0, metavar="ROUNDS",
                    help="also time both tools on every case in this many interleaved rounds")
    opts = ap.parse_args()
    binary = os.path.abspath(opts.bin)
    repo = os.path.abspath(opts.repo)

    totals = {tool: {"cases": 0, "clean": 0, "exact": 0, "error": 0} for tool in ("korvale", "git merge-file")}
    timings = []
    for label, versions in history_cases(repo, opts.max_merges):
        b, ours, theirs, committed = versions
        with tempfile.TemporaryDirectory() as work:
            for name, data in (("base", b), ("ours", ours), ("theirs", theirs)):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            results = {"korvale": run_korvale(binary, work, opts.proximity)}
            for name, data in (("base", b), ("ours", ours), ("theirs", theirs)):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            results["git merge-file"] = run_git_merge_file(work)
            if opts.time:
                timings.append(time_case(binary, work, opts.proximity, opts.time))
        marks = []
        for tool, (outcome, text) in results.items():
            t = totals[tool]
            t["cases"] += 1
            if outcome == "error":
                t["error"] += 1
            if outcome == "clean":
                t["clean"] += 1
                t["exact"] += text == committed
            marks.append("%s=%s" % (tool.split()[0], outcome + ("/exact" if outcome == "clean" and
                                                                text == committed else "")))
        if opts.list:
            timing = " korvale=%.2fms git=%.2fms" % (timings[-1][0] * 1e3, timings[-1][1] * 1e3) \
                if opts.time else ""
            print("%s %s%s" % (label, " ".join(marks), timing))

    for tool, t in totals.items():
        clean = t["clean"]
        share = 100.0 * t["exact"] / clean if clean else 0.0
        print("%-15s %5d cases, %5d clean, %5d of them byte-exact (%.1f %%), %d errors" %
              (tool, t["cases"], clean, t["exact"], share, t["error"]))
    if timings:
        print("time, %d rounds a case: korvale median %.2f ms, git merge-file median %.2f ms; "
              "korvale/git per case: median %.2f, korvale faster in %d of %d cases" %
              (opts.time, statistics.median(t[0] for t in timings) * 1e3,
               statistics.median(t[1] for t in timings) * 1e3, statistics.median(t[2] for t in timings),
               sum(t[2] < 1 for t in timings), len(timings)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

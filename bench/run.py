#!/usr/bin/env python3
"""Times korvale against diff3, git merge-file and cat on the benchmark corpora.

Each round runs, one after the other, on the same corpus:
  korvale orig a b out      (in a fresh empty directory: it writes its
                             difference files into the current directory)
  diff3 -m a orig b         (stdout to /dev/null)
  git merge-file -p a orig b
  git diff --no-index --minimal orig a, then the same with orig b
                            (an exact shortest diff of each side, as korvale
                             makes; the two runs are timed as one)
  cat orig a b              (starting a process and reading the inputs)
  floor orig a b out        (build/floor: reading the inputs whole and
                             writing orig to out, the least a merge does)
  floor --read orig a b out (the same, the inputs read into memory of its
                             own, as korvale holds them, not mapped)
Every command is timed as a whole process, from spawn to reaped exit.

Peak memory: a child's ru_maxrss on Linux also counts the memory of the
process it was spawned from (the high-water mark survives exec), so a child
of this Python runner never reports less than the runner itself.  Peak
memory is therefore measured in a second, untimed run of each command under
GNU time (/usr/bin/time -f %M), a small process whose children start clean.

Usage: python3 bench/run.py [--bin build/korvale] [--rounds 11] [--markdown]
"""
import argparse
import os
import shlex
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

ROOT = os.path.dirname(BENCH)
DIFF_FILES = ("KORVALE1.@@@", "KORVALE2.@@@")
COMMANDS = ("korvale", "diff3", "git", "gitdiff", "cat", "floor", "floor-read")
PEERS = ("git", "diff3", "gitdiff", "cat", "floor", "floor-read")   # korvale's time is divided by each


def find_binary(path):
    """An absolute path for path, which may be relative to the current
    directory or a bare name looked up in PATH."""
    if os.sep not in path:
        path = shutil.which(path) or path
    return os.path.abspath(path)


class Bench:
    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.korvale = find_binary(args.bin)
        self.floor = find_binary(args.floor_bin)
        self.extra = shlex.split(args.korvale_extra_args)
        self.gnu_time = None if args.no_mem else shutil.which("time")
        self.warnings = []

    def warn(self, text):
        self.warnings.append(text)
        print("WARNING: " + text, flush=True)

    def argvs(self, cmd, d):
        """The processes that make up one run of cmd, in order."""
        orig, a, b = (os.path.join(d, f) for f in ("orig", "a", "b"))
        gitdiff = ["git", "diff", "--no-index", "--minimal", "--no-color", "--no-ext-diff"]
        return {"korvale": [[self.korvale] + self.extra + [orig, a, b, "out"]],
                "diff3": [["diff3", "-m", a, orig, b]],
                "git": [["git", "merge-file", "-p", a, orig, b]],
                "gitdiff": [gitdiff + [orig, a], gitdiff + [orig, b]],
                "cat": [["cat", orig, a, b]],
                "floor": [[self.floor, orig, a, b, os.path.join(self.scratch, "floor-out")]],
                "floor-read": [[self.floor, "--read", orig, a, b,
                                os.path.join(self.scratch, "floor-out")]]}[cmd]

    def spawn(self, argv, cwd):
        """Runs argv to completion; returns (exit status, wall seconds).
        The status is negative for a death by signal."""
        err = os.path.join(self.scratch, "stderr")
        with open(os.devnull, "rb") as fin, open(os.devnull, "wb") as fout, \
                open(err, "wb") as ferr:
            t0 = time.perf_counter()
            p = subprocess.Popen(argv, cwd=cwd, stdin=fin, stdout=fout, stderr=ferr)
            _, wstatus, _ = os.wait4(p.pid, 0)
            wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(wstatus)
        return p.returncode, wall

    def stderr_text(self):
        with open(os.path.join(self.scratch, "stderr"), errors="replace") as f:
            return f.read()

    def run(self, cmd, d, tag, measure_memory=False):
        """One run of cmd on corpus d; checks its exit status and, for
        korvale, what it left behind.  Returns (status, wall seconds, peak
        KiB or None).  A run of several processes takes the sum of their
        times, the largest of their peaks and the largest of their statuses;
        it stops at a process with an unexpected status, whose status it
        then takes."""
        cwd = tempfile.mkdtemp(dir=self.scratch) if cmd == "korvale" else self.scratch
        status, wall, kib = 0, 0.0, None
        for argv in self.argvs(cmd, d):
            one_status, one_wall, one_kib = self.spawn_measured(argv, cwd, cmd, tag, measure_memory)
            wall += one_wall
            if one_kib is not None:
                kib = max(kib or 0, one_kib)
            if self.status_bad(cmd, one_status):
                status = one_status
                break
            status = max(status, one_status)
        if cmd == "korvale":
            left = [f for f in DIFF_FILES if os.path.exists(os.path.join(cwd, f))]
            if left:
                self.warn("%s: korvale left %s behind" % (tag, " ".join(left)))
            if status == 0 and not os.path.exists(os.path.join(cwd, "out")):
                self.warn("%s: korvale exited 0 but wrote no outfile" % tag)
            shutil.rmtree(cwd)
        self.check_status(cmd, status, tag)
        return status, wall, kib

    def spawn_measured(self, argv, cwd, cmd, tag, measure_memory):
        """One process of a run, under GNU time when memory is measured."""
        memfile = os.path.join(self.scratch, "maxrss")
        if measure_memory:
            argv = [self.gnu_time, "-f", "%M", "-o", memfile, "--"] + argv
        status, wall = self.spawn(argv, cwd)
        kib = None
        if measure_memory:
            # GNU time writes "Command terminated by signal N" (or "exited
            # with non-zero status N") before the figure; it exits 128+N
            # for a signal, which is turned back into -N here.
            try:
                with open(memfile) as f:
                    words = f.read().split()
                kib = int(words[-1])
                if "signal" in words:
                    status = -int(words[words.index("signal") + 1])
            except (OSError, ValueError, IndexError):
                self.warn("%s: %s: no peak memory from %s" % (tag, cmd, self.gnu_time))
        return status, wall, kib

    @staticmethod
    def status_bad(cmd, status):
        """Whether status is not one that cmd gives on a normal run."""
        if cmd in ("korvale", "diff3", "gitdiff"):   # git diff: 1 when the files differ
            return status not in (0, 1)
        if cmd == "git":     # git's status is its number of conflicts
            return status < 0 or status > 127
        return status != 0

    def check_status(self, cmd, status, tag):
        bad = self.status_bad(cmd, status)
        if cmd == "korvale":
            if not bad and self.expected is None:
                self.expected = status
            elif not bad and status != self.expected:
                self.warn("%s: korvale exit status %d, but %d on its first run"
                          % (tag, status, self.expected))
        if bad:
            err = self.stderr_text().strip().splitlines()
            self.warn("%s: %s exit status %d%s" % (tag, cmd, status,
                                                   (": " + err[0]) if err else ""))

    def corpus(self, name, d):
        """Warm-up and measured rounds on one corpus; returns its results."""
        self.expected = None
        wall = {c: [] for c in COMMANDS}
        peak = {c: None for c in COMMANDS}
        statuses = {c: set() for c in COMMANDS}
        total = self.args.warmup + self.args.rounds
        for r in range(total):
            measured = r >= self.args.warmup
            tag = "%s round %d%s" % (name, r + 1, "" if measured else " (warm-up)")
            # rotate the order so no command always runs right after another
            turn = r % len(COMMANDS)
            order = COMMANDS[turn:] + COMMANDS[:turn]
            for cmd in order:
                status, seconds, _ = self.run(cmd, d, tag)
                statuses[cmd].add(status)
                if measured:
                    wall[cmd].append(seconds)
            if measured and self.gnu_time:
                for cmd in order:
                    status, _, kib = self.run(cmd, d, tag + " memory", measure_memory=True)
                    statuses[cmd].add(status)
                    if kib is not None:
                        peak[cmd] = max(peak[cmd] or 0, kib)
        if self.args.show_stderr:
            self.run("korvale", d, name + " last")
            print("%s: korvale stderr:\n%s" % (name, self.stderr_text()), end="")
        k = wall["korvale"]
        return {
            "ms": {c: 1000 * statistics.median(wall[c]) for c in COMMANDS},
            "ratio": {c: statistics.median(x / y for x, y in zip(k, wall[c])) for c in PEERS},
            "mib": {c: None if peak[c] is None else peak[c] / 1024 for c in COMMANDS},
            "status": {c: ",".join(str(s) for s in sorted(statuses[c])) for c in COMMANDS},
        }


def table(rows, markdown):
    head = (["corpus", "lines o/a/b"] + ["%s ms" % c for c in COMMANDS]
            + ["k/%s" % c for c in PEERS] + ["%s MiB" % c for c in COMMANDS]
            + ["status k/d3/git/gd"])
    body = []
    for name, counts, res in rows:
        mib = ["-" if res["mib"][c] is None else "%.1f" % res["mib"][c] for c in COMMANDS]
        body.append([name, "/".join(map(str, counts))]
                    + ["%.2f" % res["ms"][c] for c in COMMANDS]
                    + ["%.2f" % res["ratio"][c] for c in PEERS]
                    + mib + ["/".join(res["status"][c] for c in COMMANDS[:4])])
    if markdown:
        lines = ["| " + " | ".join(head) + " |",
                 "|" + "|".join("---" if i < 2 else "---:" for i in range(len(head))) + "|"]
        return "\n".join(lines + ["| " + " | ".join(r) + " |" for r in body])
    widths = [max(len(r[i]) for r in [head] + body) for i in range(len(head))]
    fmt = lambda r: "  ".join(c.ljust(w) if i < 2 else c.rjust(w)
                              for i, (c, w) in enumerate(zip(r, widths)))
    return "\n".join([fmt(head)] + [fmt(r) for r in body])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "korvale"),
                    help="korvale binary (default build/korvale in the project)")
    ap.add_argument("--floor-bin", default=os.path.join(ROOT, "build", "floor"),
                    help="the floor program (built with the project as build/floor)")
    ap.add_argument("--rounds", type=int, default=11, help="measured rounds (default 11)")
    ap.add_argument("--warmup", type=int, default=2, help="unmeasured rounds first (default 2)")
    ap.add_argument("--corpus", action="append", choices=list(corpora.CORPORA),
                    help="corpus to run (repeatable; default all)")
    ap.add_argument("--out", default=None,
                    help="where the corpora are generated (default bench/out, or a folder"
                         " below it for another seed or scale)")
    corpora.add_variant_options(ap)
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("--korvale-extra-args", default="", metavar="ARGS",
                    help="extra arguments put before korvale's file names, e.g. \"-c5\"")
    ap.add_argument("--show-stderr", action="store_true",
                    help="after each corpus, run korvale once more and print its stderr")
    ap.add_argument("--no-mem", action="store_true",
                    help="skip the peak-memory runs under GNU time")
    ap.add_argument("--steps-bin", default=os.path.join(ROOT, "build", "search_steps"),
                    help="the search step counter (built by 'cmake --build build --target"
                         " search_steps'); its counts are reported when it exists")
    args = ap.parse_args()
    if args.rounds < 1 or args.warmup < 0:
        ap.error("need --rounds >= 1 and --warmup >= 0")
    if args.scale <= 0:
        ap.error("--scale must be above 0")

    if not os.access(find_binary(args.bin), os.X_OK):
        ap.error("korvale binary %s is not executable" % find_binary(args.bin))
    if not os.access(find_binary(args.floor_bin), os.X_OK):
        ap.error("floor binary %s is not executable (cmake --build build builds it)"
                 % find_binary(args.floor_bin))
    made = corpora.generate(args.out or corpora.default_out(args.seed, args.scale), args.corpus,
                            args.seed, args.scale)
    scratch = tempfile.mkdtemp(prefix="korvale-bench-")
    try:
        bench = Bench(args, scratch)
        if not bench.gnu_time and not args.no_mem:
            print("note: no GNU time found: peak memory not measured")
        print("korvale: %s; %d warm-up + %d measured rounds"
              % (bench.korvale, args.warmup, args.rounds), flush=True)
        rows = []
        for name, (d, counts) in made.items():
            res = bench.corpus(name, d)
            rows.append((name, counts, res))
            print("%-11s " % name + "  ".join("%s %.2f ms" % (c, res["ms"][c]) for c in COMMANDS),
                  flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print(table(rows, args.markdown))
    steps = {}
    if os.access(args.steps_bin, os.X_OK):
        print("\nsearch steps (diagonal steps of the middle-snake search, file1 + file2):")
        for name, (d, counts) in made.items():
            work = tempfile.mkdtemp(prefix="korvale-steps-")
            try:
                out = subprocess.run([args.steps_bin] + [os.path.join(d, f) for f in ("orig", "a", "b")],
                                     cwd=work, capture_output=True, text=True, check=True).stdout.split()
            finally:
                shutil.rmtree(work, ignore_errors=True)
            steps[name] = int(out[0]) + int(out[1])
            print("  %-11s %12d" % (name, steps[name]))
    for name, counts, res in rows:
        if name == "worst":
            print("\nworst case (%d lines a file, no line in common): korvale median %.2f ms%s"
                  % (counts[0], res["ms"]["korvale"],
                     ", %d search steps" % steps[name] if name in steps else ""))
    print("\nmedians over %d rounds; k/x = median of per-round korvale/x time ratios;"
          " MiB = peak resident memory, max over rounds" % args.rounds)
    if bench.warnings:
        print("\n%d WARNING(s), see above" % len(bench.warnings))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks that korvale's results on the benchmark corpora are unchanged.

For every corpus it runs `korvale -k orig a b out` in a fresh directory (the
inputs linked in under those names) and
records the exit status and the SHA-256 of the two difference files and of
the merged output, one line per corpus:

  few-edits status=0 KORVALE1.@@@=<hex> KORVALE2.@@@=<hex> out=<hex> inputs=<hex>

(inputs= hashes orig, a and b, so that a changed corpus is told apart from a
changed result; a file korvale did not write is recorded as "missing").

  --write [FILE]    record the baseline (default bench/expected_outputs.txt)
  --against [FILE]  compare with a baseline (the default action); exit
                    status 1 on any mismatch, 0 when everything matches
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
sys.dont_write_bytecode = True   # leave no __pycache__ in bench/
import corpora  # noqa: E402
from run import ROOT, DIFF_FILES, find_binary  # noqa: E402

DEFAULT_BASELINE = os.path.join(BENCH, "expected_outputs.txt")
FIELDS = ("status",) + DIFF_FILES + ("out", "inputs")


def sha256(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return "missing"


def result(korvale, name, d, scratch, timeout):
    """{field: value} for one corpus."""
    cwd = tempfile.mkdtemp(dir=scratch)
    files = [os.path.join(d, f) for f in ("orig", "a", "b")]
    # The inputs are linked in under their plain names, so that the names in
    # conflict markers, and with them the result, do not depend on where the
    # corpora were generated.
    for f in files:
        os.symlink(f, os.path.join(cwd, os.path.basename(f)))
    try:
        status = str(subprocess.run([korvale, "-k", "orig", "a", "b", "out"], cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=timeout).returncode)
    except subprocess.TimeoutExpired:
        status = "timeout"
    res = {"status": status}
    for f in DIFF_FILES + ("out",):
        res[f] = sha256(os.path.join(cwd, f))
    h = hashlib.sha256()
    for f in files:
        h.update(sha256(f).encode())
    res["inputs"] = h.hexdigest()
    shutil.rmtree(cwd)
    return res


def format_line(name, res):
    return " ".join([name] + ["%s=%s" % (f, res[f]) for f in FIELDS])


def parse(path):
    """{corpus: {field: value}} from a baseline file."""
    base = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            try:
                base[words[0]] = dict(w.split("=", 1) for w in words[1:])
            except ValueError:
                sys.exit("%s:%d: malformed line" % (path, n))
    return base


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "korvale"),
                    help="korvale binary (default build/korvale in the project)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--write", nargs="?", const=DEFAULT_BASELINE, metavar="FILE",
                      help="write the baseline")
    mode.add_argument("--against", nargs="?", const=DEFAULT_BASELINE, metavar="FILE",
                      help="compare with the baseline (default)")
    ap.add_argument("--corpus", action="append", choices=list(corpora.CORPORA),
                    help="corpus to check (repeatable; default all)")
    ap.add_argument("--out", default=corpora.default_out(),
                    help="where the corpora are generated (default bench/out)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds per korvale run")
    args = ap.parse_args()
    korvale = find_binary(args.bin)
    if not os.access(korvale, os.X_OK):
        ap.error("korvale binary %s is not executable" % korvale)
    against = args.against or (None if args.write else DEFAULT_BASELINE)
    base = None
    if against:
        if not os.path.exists(against):
            ap.error("no baseline %s (make one with --write)" % against)
        base = parse(against)

    made = corpora.generate(args.out, args.corpus)
    scratch = tempfile.mkdtemp(prefix="korvale-check-")
    try:
        now = {name: result(korvale, name, d, scratch, args.timeout)
               for name, (d, _) in made.items()}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for name, res in now.items():
        print(format_line(name, res))

    if args.write:
        with open(args.write, "w") as f:
            f.write("".join(format_line(n, r) + "\n" for n, r in now.items()))
        print("wrote %s" % args.write)
        return 0
    mismatches = 0
    for name, res in now.items():
        if name not in base:
            print("MISMATCH %s: not in the baseline" % name)
            mismatches += 1
            continue
        for f in FIELDS:
            if base[name].get(f) != res[f]:
                print("MISMATCH %s %s: baseline %s, now %s" % (name, f, base[name].get(f), res[f]))
                mismatches += 1
        if base[name].get("inputs") != res["inputs"]:
            print("  (the %s corpus itself differs from the one the baseline was made with)" % name)
    if not args.corpus:
        for name in sorted(set(base) - set(now)):
            print("MISMATCH %s: in the baseline but not checked" % name)
            mismatches += 1
    print("%d mismatch(es) against %s" % (mismatches, against) if mismatches
          else "all %d corpora match %s" % (len(now), against))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Measures korvale-git-merge --propose against what people committed: for
the two-parent merge commits of a git repository (as history_merges.py
replays them), and for a synthetic history made from the repository's own
files, how many conflict blocks get a proposal, how many proposals are the
committed text, how many files accepting every proposal makes exactly what
was committed, and in how many files a proposal differs from it.

    python3 bench/proposal_merges.py [--tool build/proposal_blocks] [--repo PATH]
                                     [--proximity N]... [--synthetic N] [--seed S]
                                     [--synthetic-rev REV] [--list]

The tool is built with `cmake --build build --target proposal_blocks`.
A block's committed text is what the committed file holds between the
merge's text before the block and after it (found in order, each piece at
its first place that leaves room for the rest); where the committed file
changed that text too, the block is "unlocated" and its proposal counts as
differing (it is counted among those that differ). --synthetic N makes N cases from the files of the repository at
REV (by default a fixed commit of this repository, so that the figures stay
comparable as the tree changes): each side edits words or whole lines in a window of a few lines (the
two sides' edits near one another, so that they conflict), and the committed
version is both sides' edits applied together; where the edits collide (the
same word, a line one side deletes and the other edits, two insertions in
one place) there is no committed version, and the proposals in such a
file are counted apart.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
from history_merges import blob, changed, git, history_cases  # noqa: E402


def run_tool(tool, proximity, base, ours, theirs):
    """The tool's records for one merge: (output, segments, blocks), each
    block (kind, bytes) with kind "proposal", "proposal-tokens" or "none"."""
    with tempfile.TemporaryDirectory() as work:
        names = []
        for name, data in (("base", base), ("ours", ours), ("theirs", theirs)):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            names.append(path)
        p = subprocess.run([tool, "-c%d" % proximity] + names, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if p.returncode != 0:
        return None
    data, at, records = p.stdout, 0, []
    while at < len(data):
        while at < len(data) and data[at:at + 1] == b"\n":
            at += 1
        if at >= len(data):
            break
        eol = data.index(b"\n", at)
        kind, size = data[at:eol].decode().split()
        size = int(size)
        records.append((kind, data[eol + 1:eol + 1 + size]))
        at = eol + 1 + size
    output = records[0][1]
    segments = [r[1] for r in records[1:] if r[0] == "segment"]
    blocks = [r for r in records[1:] if r[0] != "segment"]
    return output, segments, blocks


def committed_blocks(segments, committed):
    """The committed text of each block between the segments, or None for
    every block when the segments cannot be found in order."""
    def place(i, at):
        # Where segment i and all after it fit from at; the blocks' texts.
        if i == len(segments) - 1:
            last = segments[i]
            end = len(committed) - len(last)
            if end >= at and committed.endswith(last):
                return [committed[at:end]]
            return None
        seg = segments[i]
        start = committed.find(seg, at) if seg else at
        while start != -1:
            rest = place(i + 1, start + len(seg))
            if rest is not None:
                return [committed[at:start]] + rest
            if not seg:
                return None
            start = committed.find(seg, start + 1)
        return None

    if not committed.startswith(segments[0]):
        return None
    found = place(1, len(segments[0])) if len(segments) > 1 else None
    return found


class Totals:
    def __init__(self):
        self.files = self.blocks = self.proposed = self.from_tokens = 0
        self.equal = self.equal_tokens = self.unlocated = self.differ = self.differ_tokens = 0
        self.no_committed = self.in_collision = 0
        self.files_exact = self.files_differ = self.files_all_proposed = 0

    def add(self, result, committed):
        output, segments, blocks = result
        if not blocks:
            return None
        self.files += 1
        self.blocks += len(blocks)
        self.no_committed += committed is None
        texts = committed_blocks(segments, committed) if committed is not None else None
        differ = False
        marks = []
        for i, (kind, text) in enumerate(blocks):
            if kind == "none":
                marks.append("-")
                continue
            self.proposed += 1
            self.from_tokens += kind == "proposal-tokens"
            if committed is None:
                self.in_collision += 1
                marks.append("c")
            elif texts is None:
                self.unlocated += 1
                self.differ += 1
                self.differ_tokens += kind == "proposal-tokens"
                differ = True
                marks.append("?")
            elif texts[i] == text:
                self.equal += 1
                self.equal_tokens += kind == "proposal-tokens"
                marks.append("=")
            else:
                differ = True
                self.differ += 1
                self.differ_tokens += kind == "proposal-tokens"
                marks.append("x")
        all_proposed = all(kind != "none" for kind, _ in blocks)
        self.files_all_proposed += all_proposed
        self.files_exact += all_proposed and output == committed
        self.files_differ += differ
        return "".join(marks)

    def report(self, title):
        print("%s:" % title)
        print("  %d files with conflict blocks, %d blocks%s" %
              (self.files, self.blocks, " (%d files whose edits collide: no committed version)" %
               self.no_committed if self.no_committed else ""))
        print("  %d blocks proposed (%d from the lines, %d from the tokens), %d of them the committed text "
              "(%d from the tokens)%s" % (self.proposed, self.proposed - self.from_tokens, self.from_tokens,
                                          self.equal, self.equal_tokens,
                                          ", %d unlocated" % self.unlocated if self.unlocated else ""))
        print("  %d files with every block proposed, %d of them exactly what was committed if every proposal "
              "is accepted; %d files where a proposal differs from it" %
              (self.files_all_proposed, self.files_exact, self.files_differ))
        print("  %d proposals differ from the committed text (%d from the tokens)%s" %
              (self.differ, self.differ_tokens, ", %d more in files whose edits collide" % self.in_collision
               if self.no_committed else ""))


# The files of this commit of korvale's own history are the synthetic
# history's originals.
SYNTHETIC_REV = "1088d8b19943d900cf1b6357a11dbaff6992dd8d"
WORD = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")


def side_edits(rng, lines, window, tag):
    """One side's edits inside window (a range of line numbers): a list of
    (line, kind, data) with kind "word" (data: the word's start and end and
    the new word), "insert" (data: the line to insert after it) or
    "delete"."""
    edits = []
    for _ in range(rng.randint(1, 2)):
        i = rng.choice(window)
        words = [m.span() for m in WORD.finditer(lines[i])]
        kind = rng.choice(["word", "word", "word", "insert", "delete"]) if words else "insert"
        if kind == "word":
            start, end = rng.choice(words)
            edits.append((i, "word", (start, end, lines[i][start:end] + b"_" + tag)))
        elif kind == "insert":
            indent = re.match(rb"[ \t]*", lines[i]).group(0)
            edits.append((i, "insert", indent + b"note_" + tag + b"(%d);\n" % rng.randint(0, 99)))
        else:
            edits.append((i, "delete", None))
    return edits


def apply_edits(lines, edits1, edits2):
    """Both sides' edits applied together, or None where they collide."""
    by_line = {}
    for side, edits in ((1, edits1), (2, edits2)):
        for line, kind, data in edits:
            by_line.setdefault(line, []).append((side, kind, data))
    out = []
    for i, text in enumerate(lines):
        edits = by_line.get(i, [])
        sides_deleting = {s for s, k, _ in edits if k == "delete"}
        if sides_deleting and any(s not in sides_deleting for s, _, _ in edits):
            return None
        inserts = [(s, d) for s, k, d in edits if k == "insert"]
        if len({s for s, _ in inserts}) > 1:
            return None
        words = sorted({(d[0], d[1], d[2]) for _, k, d in edits if k == "word"})
        for (a0, a1, _), (b0, b1, _) in zip(words, words[1:]):
            if b0 <= a1:  # the same word, or words that touch
                return None
        if not sides_deleting:
            for start, end, new in reversed(words):
                text = text[:start] + new + text[end:]
            out.append(text)
        out.extend(d for _, d in sorted(set(inserts)))
    return b"".join(out)


def synthetic_cases(repo, count, seed, rev):
    rng = random.Random(seed)
    files = []
    for path in sorted(git(repo, "ls-tree", "-r", "-z", "--name-only", rev).split(b"\0")):
        path = path.decode()
        if not re.search(r"\.(cpp|h|py|sh|md|txt|inc)$", path):
            continue
        data = blob(repo, rev, path)
        if data and b"\0" not in data and data.count(b"\n") >= 20 and data.endswith(b"\n"):
            files.append((path, data))
    made = 0
    while made < count:
        path, data = rng.choice(files)
        lines = data.splitlines(keepends=True)
        first = rng.randrange(0, len(lines) - 8)
        window = list(range(first, first + rng.randint(2, 6)))
        edits1 = side_edits(rng, lines, window, b"a")
        edits2 = side_edits(rng, lines, window, b"b")
        ours = apply_edits(lines, edits1, [])
        theirs = apply_edits(lines, [], edits2)
        if ours is None or theirs is None or ours == data or theirs == data:
            continue
        made += 1
        yield "synthetic%d %s:%d" % (made, path, first + 1), [data, ours, theirs, apply_edits(lines, edits1, edits2)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "proposal_blocks"))
    ap.add_argument("--repo", default=ROOT)
    ap.add_argument("--proximity", type=int, action="append", help="conflict proximity (default: 5 and 0)")
    ap.add_argument("--synthetic", type=int, default=0, help="also this many synthetic cases")
    ap.add_argument("--seed", type=int, default=35)
    ap.add_argument("--synthetic-rev", default=SYNTHETIC_REV, help="the commit whose files the synthetic cases edit")
    ap.add_argument("--list", action="store_true", help="one line per file with blocks: = equal, x differs, "
                    "? unlocated, c in a file whose edits collide, - no proposal")
    opts = ap.parse_args()
    tool = os.path.abspath(opts.tool)
    repo = os.path.abspath(opts.repo)
    sources = [("history of %s" % os.path.basename(repo), list(history_cases(repo)))]
    if opts.synthetic:
        sources.append(("synthetic history (%d cases, seed %d)" % (opts.synthetic, opts.seed),
                        list(synthetic_cases(repo, opts.synthetic, opts.seed, opts.synthetic_rev))))
    for proximity in opts.proximity or [5, 0]:
        for title, cases in sources:
            totals = Totals()
            for name, (base, ours, theirs, committed) in cases:
                result = run_tool(tool, proximity, base, ours, theirs)
                if result is None:
                    continue
                marks = totals.add(result, committed)
                if opts.list and marks is not None:
                    print("  -c%d %s %s" % (proximity, name, marks))
            totals.report("%s, -c%d" % (title, proximity))
    return 0


if __name__ == "__main__":
    sys.exit(main())

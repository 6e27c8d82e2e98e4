#!/usr/bin/env python3
"""Deterministic benchmark corpora for korvale.

Each corpus is a directory holding three files: orig, a and b (a and b are
two edited versions of orig), their lines ended by LF, or by CR LF in the
corpora made so.  Every corpus has its own fixed
seed, so the same files come out on every machine and every run.

--seed S makes other corpora of the same kinds (each corpus's seed combined
with S), --scale F other sizes (every line count times F, at most the size
limit), so that a speed change can be tried on files it was not tuned on.

Usage: python3 bench/corpora.py [--out DIR] [--seed S] [--scale F] [NAME ...]
"""
import argparse
import os
import random
import sys

MAX_LINES = 16301
MAX_LINE_CHARS = 1900

WORDS = ("count buffer index offset length name value table entry node list "
         "head tail next prev size limit total state flags mode line file "
         "hash key start end left right result error status item block "
         "first last width height depth level score weight chunk slot").split()
TYPES = ("int", "long", "unsigned", "size_t", "char *", "const char *", "bool")
FUNCS = ("read_line", "write_block", "find_entry", "hash_text", "copy_range",
         "check_limit", "report_error", "next_token", "open_input", "merge_run")


def ident(rng):
    return "%s_%s%d" % (rng.choice(WORDS), rng.choice(WORDS), rng.randrange(100))


def expr(rng):
    k = rng.randrange(4)
    if k == 0:
        return str(rng.randrange(1000))
    if k == 1:
        return ident(rng)
    if k == 2:
        return "%s %s %d" % (ident(rng), rng.choice("+-*/%"), rng.randrange(1, 64))
    return "%s(%s, %s)" % (rng.choice(FUNCS), ident(rng), expr(rng) if rng.random() < 0.3 else ident(rng))


def statement(rng):
    k = rng.randrange(6)
    if k == 0:
        return "%s %s = %s;" % (rng.choice(TYPES), ident(rng), expr(rng))
    if k == 1:
        return "%s = %s;" % (ident(rng), expr(rng))
    if k == 2:
        return "%s(%s, %s);" % (rng.choice(FUNCS), ident(rng), expr(rng))
    if k == 3:
        return "%s += %s;" % (ident(rng), expr(rng))
    if k == 4:
        return "return %s;" % expr(rng)
    return "// %s the %s before the %s" % (rng.choice(WORDS), ident(rng), rng.choice(WORDS))


class SourceGen:
    """Endless source-like text: indented C-like lines, mostly unique, with
    the braces and blank lines that real source repeats a lot.

    With a tag, every line carries that tag and no bare brace or blank line
    is produced, so the lines share nothing with untagged text.

    With tabs, lines are indented with one TAB a level, as in Go, C in the
    kernel's style or a Makefile, and a statement's trailing comment is often
    set off by TABs, as aligned comments are."""

    def __init__(self, rng, tag=None, tabs=False):
        self.rng, self.tag, self.depth, self.serial = rng, tag, 1, 0
        self.tabs = tabs

    def line(self):
        rng = self.rng
        r = rng.random()
        if r < 0.08 and self.depth > 1:
            self.depth -= 1
            text = "}"
        elif r < 0.16 and self.depth < 6:
            text = "%s (%s %s %s) {" % (rng.choice(("if", "while", "for")), ident(rng),
                                         rng.choice(("<", ">", "==", "!=")), expr(rng))
            self.depth += 1
        elif r < 0.22:
            text = ""
        else:
            text = statement(rng)
            if self.tabs and rng.random() < 0.25:
                text += "\t" * rng.randint(1, 3) + "/* %s */" % ident(rng)
        indent = ("\t" if self.tabs else "    ") * (self.depth - (1 if text.endswith("{") else 0))
        if self.tag is not None:
            self.serial += 1
            return "%s%s // %s%d" % (indent, text, self.tag, self.serial)
        return indent + text if text else ""

    def lines(self, n):
        return [self.line() for _ in range(n)]

    def long_line(self):
        """One line of 500 to 1900 characters made of several statements."""
        target = self.rng.randint(500, MAX_LINE_CHARS)
        text = "    "
        while len(text) < target:
            text += statement(self.rng) + " "
        text = text[:target - 1].rstrip()
        return text if text.endswith(";") else text + ";"

    def long_lines(self, n):
        return [self.long_line() for _ in range(n)]


def apply_edits(orig, edits):
    """edits: (start, number of lines deleted, lines inserted), sorted and
    not overlapping; returns the edited copy of orig."""
    out, pos = [], 0
    for start, ndel, new in edits:
        assert start >= pos, "edits overlap"
        out += orig[pos:start]
        out += new
        pos = start + ndel
    return out + orig[pos:]


def small_edit(rng, new_lines, start, most):
    """A replace, insert or delete of 1..most lines at start."""
    kind = rng.choice(("replace", "insert", "delete"))
    n = rng.randint(1, most)
    if kind == "insert":
        return (start, 0, new_lines(n))
    if kind == "delete":
        return (start, n, [])
    return (start, n, new_lines(rng.randint(1, most)))


def scattered(rng, orig, new_lines, per_side):
    """per_side edits a side, a's and b's in alternate slices of orig, each
    in the middle of its slice: the sides' edits are far apart."""
    slot = len(orig) // (2 * per_side)
    sides = ([], [])
    for i in range(2 * per_side):
        start = i * slot + rng.randrange(slot // 4, slot // 2)
        sides[i % 2].append(small_edit(rng, new_lines, start, 3))
    return apply_edits(orig, sides[0]), apply_edits(orig, sides[1])


def scaled(lines, scale):
    """A line count of a corpus at another size; edits need some room."""
    return max(100, min(MAX_LINES, round(lines * scale)))


def few_edits(rng, scale):
    gen = SourceGen(rng)
    orig = gen.lines(scaled(16000, scale))
    return (orig,) + scattered(rng, orig, gen.lines, 20)


def typical(rng, scale):
    gen = SourceGen(rng)
    orig = gen.lines(scaled(2000, scale))
    return (orig,) + scattered(rng, orig, gen.lines, 10)


def long_lines(rng, scale):
    gen = SourceGen(rng)
    orig = gen.long_lines(scaled(4000, scale))
    return (orig,) + scattered(rng, orig, gen.long_lines, 20)


def tab_few_edits(rng, scale):
    """few-edits in TAB-indented text."""
    gen = SourceGen(rng, tabs=True)
    orig = gen.lines(scaled(16000, scale))
    return (orig,) + scattered(rng, orig, gen.lines, 20)


def tab_typical(rng, scale):
    """typical in TAB-indented text."""
    gen = SourceGen(rng, tabs=True)
    orig = gen.lines(scaled(2000, scale))
    return (orig,) + scattered(rng, orig, gen.lines, 10)


def many_edits(rng, scale):
    """About 10% of the lines changed on each side in hunks of 1..4 lines.
    orig is cut into 12-line slots; a slot gets an edit on one side only,
    the same edit on both sides, different overlapping edits on both sides
    (a conflict), or nothing."""
    gen = SourceGen(rng)
    orig = gen.lines(scaled(16000, scale))
    a_edits, b_edits = [], []
    for s in range(0, len(orig) - 12, 12):
        start = s + rng.randrange(2, 6)
        r = rng.random()
        if r < 0.36:
            a_edits.append(small_edit(rng, gen.lines, start, 4))
        elif r < 0.72:
            b_edits.append(small_edit(rng, gen.lines, start, 4))
        elif r < 0.78:
            edit = small_edit(rng, gen.lines, start, 4)
            a_edits.append(edit)
            b_edits.append(edit)
        elif r < 0.84:
            n = rng.randint(1, 4)
            a_edits.append((start, n, gen.lines(rng.randint(1, 4))))
            b_edits.append((start + rng.randrange(n), rng.randint(1, 2), gen.lines(rng.randint(1, 4))))
    return orig, apply_edits(orig, a_edits), apply_edits(orig, b_edits)


def rewrite(rng, scale):
    """About 80% of the lines replaced on each side, independently."""
    gen = SourceGen(rng)
    orig = gen.lines(scaled(8000, scale))

    def side():
        edits, pos = [], 0
        while pos < len(orig):
            n = min(rng.randint(1, 10), len(orig) - pos)
            if rng.random() < 0.8:
                edits.append((pos, n, gen.lines(rng.randint(max(1, n - 2), n + 2))))
            pos += n
        return apply_edits(orig, edits)
    return orig, side(), side()


def equal(rng, scale):
    orig = SourceGen(rng).lines(scaled(16000, scale))
    return orig, list(orig), list(orig)


def worst(rng, scale):
    """The limit: 16301 lines, and no line of a or b appears in orig."""
    lines = scaled(MAX_LINES, scale)
    orig = SourceGen(rng).lines(lines)
    a = SourceGen(rng, tag="@a").lines(lines)
    b = SourceGen(rng, tag="@b").lines(lines)
    assert not set(orig) & (set(a) | set(b)) and not set(a) & set(b)
    return orig, a, b


def disjoint(rng, scale):
    """a makes a few small edits; b is new text but for four lines of orig,
    kept in order at random places: one box holds nearly the whole
    comparison of b, and its few equal pairs rule out the shortcut for
    boxes that share no line."""
    gen = SourceGen(rng)
    orig = gen.lines(scaled(16000, scale))
    a = scattered(rng, orig, gen.lines, 10)[0]
    b = SourceGen(rng, tag="@b").lines(len(orig) - 4)
    counts = {}
    for line in orig:
        counts[line] = counts.get(line, 0) + 1
    unique = [i for i, line in enumerate(orig) if counts[line] == 1]
    kept = sorted(rng.sample(unique, 4))
    places = sorted(rng.sample(range(len(b) + 1), 4))
    for n, (i, at) in enumerate(zip(kept, places)):
        b.insert(at + n, orig[i])
    return orig, a, b


# name -> (builder, seed); the corpora in CRLF_CORPORA end their lines in
# CR LF, the others in LF.
CORPORA = {
    "few-edits": (few_edits, 1001),
    "many-edits": (many_edits, 1002),
    "rewrite": (rewrite, 1003),
    "typical": (typical, 1004),
    "long-lines": (long_lines, 1005),
    "equal": (equal, 1006),
    "worst": (worst, 1007),
    "disjoint": (disjoint, 1008),
    "tab-typical": (tab_typical, 1009),
    "tab-few-edits": (tab_few_edits, 1010),
    "crlf-typical": (typical, 1011),
}
CRLF_CORPORA = {"crlf-typical"}


def write_file(path, lines, line_end="\n"):
    if len(lines) > MAX_LINES:
        raise ValueError("%s: %d lines, more than %d" % (path, len(lines), MAX_LINES))
    for i, line in enumerate(lines, 1):
        # A line stays within the limit once its tabs are expanded.
        if len(line.expandtabs(8)) > MAX_LINE_CHARS or line != line.rstrip():
            raise ValueError("%s:%d: bad generated line" % (path, i))
    data = "".join(line + line_end for line in lines).encode("ascii")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return      # unchanged: keep the file as it is
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def generate(out_dir, names=None, seed=None, scale=1.0):
    """Writes the named corpora (all by default) under out_dir; returns
    {name: (directory, (lines of orig, a, b))}.  With a seed or a scale,
    other corpora of the same kinds (see the module's description)."""
    made = {}
    for name in names or CORPORA:
        builder, own_seed = CORPORA[name]
        rng = random.Random(own_seed if seed is None else "%d/%d" % (own_seed, seed))
        files = builder(rng, scale)
        d = os.path.join(out_dir, name)
        os.makedirs(d, exist_ok=True)
        for fname, lines in zip(("orig", "a", "b"), files):
            write_file(os.path.join(d, fname), lines, "\r\n" if name in CRLF_CORPORA else "\n")
        made[name] = (d, tuple(len(f) for f in files))
    return made


def default_out(seed=None, scale=1.0):
    """bench/out for the usual corpora, a folder of its own below it for
    every other seed and scale."""
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")
    if seed is None and scale == 1.0:
        return out
    return os.path.join(out, "seed-%s-scale-%g" % ("fixed" if seed is None else seed, scale))


def add_variant_options(ap):
    """--seed and --scale, for every script that generates the corpora."""
    ap.add_argument("--seed", type=int, default=None,
                    help="make other corpora of the same kinds from this seed")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="multiply every corpus's line count (at most %d lines)" % MAX_LINES)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=None,
                    help="where to write (default bench/out, or a folder below it for another"
                         " seed or scale)")
    add_variant_options(ap)
    ap.add_argument("names", nargs="*", metavar="NAME",
                    help="corpora to write (default all): " + ", ".join(CORPORA))
    args = ap.parse_args()
    for name in args.names:
        if name not in CORPORA:
            ap.error("unknown corpus %r (known: %s)" % (name, ", ".join(CORPORA)))
    if args.scale <= 0:
        ap.error("--scale must be above 0")
    out = args.out or default_out(args.seed, args.scale)
    for name, (d, counts) in generate(out, args.names, args.seed, args.scale).items():
        print("%-11s %s  orig/a/b lines: %d/%d/%d" % ((name, d) + counts))


if __name__ == "__main__":
    sys.exit(main())

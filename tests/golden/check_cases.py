#!/usr/bin/env python3
"""Run the shared worked cases with the expectations that this project's
rule changes give them.

    python3 tests/golden/check_cases.py --bin build/korvale [check.py options]
    python3 tests/golden/check_cases.py --assemble DIR

The shared changed expectations (../shared/golden/changes-respacing) are
taken as they are, except for the cases under tests/golden/corrections,
whose expectation for the same rule is corrected here; each correction's
why.txt says what the shared one has wrong. check.py lists every changed
case on each run, corrections included, so nothing changes unseen. With
--assemble the combined directory is only written to DIR, for callers that
run check.py themselves (one case at a time, say).
"""
import os, shutil, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "golden"))
SHARED_CHANGES = os.path.join(GOLDEN, "changes-respacing")
CORRECTIONS = os.path.join(HERE, "corrections")


def assemble(dest):
    os.makedirs(dest, exist_ok=True)
    for source in (SHARED_CHANGES, CORRECTIONS):
        for name in sorted(os.listdir(source)):
            if not name.startswith("case-"):
                continue
            target = os.path.join(dest, name)
            if os.path.exists(target):
                shutil.rmtree(target)
            shutil.copytree(os.path.join(source, name), target)


def main(argv):
    if len(argv) == 2 and argv[0] == "--assemble":
        assemble(argv[1])
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        changes = os.path.join(tmp, "changes")
        assemble(changes)
        return subprocess.call([sys.executable, os.path.join(GOLDEN, "check.py")] + argv + ["--changed", changes])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Replays the two-parent merge commits of a repository through git merge,
once with korvale-git-merge as the merge driver of every file and once with
git's own merge, and reports per tool: the files both parents changed, how
many merged clean, how many of those equal what was committed byte for
byte, how many conflicted, and the merge's time per such file.

    python3 bench/driver_merges.py REPOSITORY [--driver build/korvale-git-merge]
                                   [--driver-args ''] [--limit N] [--markdown]

The repository is not touched: the merges run in a shared clone in a
temporary directory, with a configuration of their own (no system or user
configuration, default conflict style).
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time


def git(args, cwd, env, check=True, stdin=None):
    r = subprocess.run(["git"] + args, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise RuntimeError("git %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r


def lines_of(output):
    return [line for line in output.decode(errors="surrogateescape").split("\0") if line]


def merge_commits(clone, env, limit):
    out = git(["rev-list", "--merges", "--parents", "--all"], clone, env).stdout.decode().split("\n")
    found = []
    for line in out:
        words = line.split()
        if len(words) == 3:
            found.append(words)
    return found[:limit] if limit else found


def changed_files(clone, env, base, commit):
    return set(lines_of(git(["diff", "--name-only", "-z", "--no-renames", base, commit, "--"], clone,
                            env).stdout))


def blob(clone, env, commit, path):
    r = git(["cat-file", "blob", "%s:%s" % (commit, path)], clone, env, check=False)
    return r.stdout if r.returncode == 0 else None


class Tally:
    def __init__(self, name):
        self.name = name
        self.files = 0
        self.clean = 0
        self.equal = 0
        self.conflicts = 0
        self.seconds = 0.0

    def row(self):
        per_file = 1000.0 * self.seconds / self.files if self.files else 0.0
        return (self.name, self.files, self.clean, self.equal, self.conflicts, per_file)


def replay(clone, env, merge, files, tally, attributes):
    commit, first, second = merge
    with open(os.path.join(clone, ".git", "info", "attributes"), "w") as f:
        f.write(attributes)
    git(["checkout", "-q", "-f", "--detach", first], clone, env)
    git(["clean", "-q", "-fdx"], clone, env)
    start = time.perf_counter()
    git(["merge", "-q", "--no-commit", "--no-ff", "--no-edit", second], clone, env, check=False,
        stdin=subprocess.DEVNULL)
    tally.seconds += time.perf_counter() - start
    unmerged = set(path.split("\t", 1)[1] for path in lines_of(git(["ls-files", "-u", "-z"], clone, env).stdout))
    for path in sorted(files):
        tally.files += 1
        if path in unmerged:
            tally.conflicts += 1
            continue
        tally.clean += 1
        committed = blob(clone, env, commit, path)
        try:
            with open(os.path.join(clone, path), "rb") as f:
                merged = f.read()
        except OSError:
            merged = None
        if committed is not None and merged == committed:
            tally.equal += 1
    git(["merge", "--abort"], clone, env, check=False)
    git(["reset", "-q", "--hard"], clone, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("repository")
    parser.add_argument("--driver", default="build/korvale-git-merge")
    parser.add_argument("--driver-args", default="", help="options for the driver line, such as -c5")
    parser.add_argument("--limit", type=int, default=0, help="at most this many merge commits")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()

    driver = os.path.abspath(args.driver)
    if not os.access(driver, os.X_OK):
        sys.exit("no driver at %s" % driver)
    work = tempfile.mkdtemp(prefix="driver-merges-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        env.update({"HOME": work, "GIT_CONFIG_NOSYSTEM": "1", "LC_ALL": "C"})
        clone = os.path.join(work, "clone")
        git(["clone", "-q", "--shared", "--no-checkout", os.path.abspath(args.repository), clone], work, env)
        # Every branch of the original, so that merges off the current one count too.
        git(["fetch", "-q", "origin", "+refs/heads/*:refs/remotes/origin/*"], clone, env)
        git(["config", "user.name", "driver merges"], clone, env)
        git(["config", "user.email", "driver-merges@example.com"], clone, env)
        git(["config", "merge.korvale.name", "korvale"], clone, env)
        line = " ".join([shlex.quote(driver)] + shlex.split(args.driver_args) + ["%O %A %B %L %P %S %X %Y"])
        git(["config", "merge.korvale.driver", line], clone, env)
        git(["config", "rerere.enabled", "false"], clone, env)

        tallies = [Tally("korvale-git-merge" + (" " + args.driver_args if args.driver_args else "")),
                   Tally("git merge")]
        merges = merge_commits(clone, env, args.limit)
        replayed = 0
        for merge in merges:
            commit, first, second = merge
            bases = git(["merge-base", "--all", first, second], clone, env, check=False).stdout.split()
            if not bases:
                continue
            base = bases[0].decode()
            files = changed_files(clone, env, base, first) & changed_files(clone, env, base, second)
            # Only files present in both parents go to a content merge.
            files = {p for p in files if blob(clone, env, first, p) is not None and
                     blob(clone, env, second, p) is not None}
            if not files:
                continue
            replayed += 1
            replay(clone, env, merge, files, tallies[0], "* merge=korvale\n")
            replay(clone, env, merge, files, tallies[1], "* merge=text\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d merge commits, %d with files both parents changed" % (len(merges), replayed))
    header = ("tool", "files", "clean", "equal to the commit", "conflicts", "ms per file")
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|---|" + "---:|" * (len(header) - 1))
        for t in tallies:
            print("| %s | %d | %d | %d | %d | %.1f |" % t.row())
    else:
        print("%-24s %6s %6s %20s %10s %12s" % header)
        for t in tallies:
            print("%-24s %6d %6d %20d %10d %12.1f" % t.row())


if __name__ == "__main__":
    main()

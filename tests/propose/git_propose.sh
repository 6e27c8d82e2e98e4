#!/bin/sh
# korvale-git-merge --propose through real git: a merge leaves the file
# unmerged with the proposal in place of one block's markers, git checkout -m
# brings every marker back, and git mergetool with the README's lines shows
# the proposals in the editor and stages the file only when the editor
# succeeds.
# Usage: git_propose.sh DRIVER   (the built korvale-git-merge)
set -u
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v git >/dev/null 2>&1 || { echo "git is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The file's text with every marker's label shown as L (which labels git
# hands the driver depends on its version).
masked() { sed 's/^\([<|>]\{7\}\) .*/\1 L/' "$1"; }
expect_file() { # path expected-text what
    if [ "$(masked "$1"; echo x)" != "$(printf '%s' "$2"; echo x)" ]; then
        fail "$3"; echo "--- got:"; cat "$1"; echo "--- expected:"; printf '%s' "$2"
    fi
}

# git on its own: no configuration but ours, no GIT_* of the caller's.
for v in $(env | sed -n 's/^\(GIT_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C PATH="$(dirname "$driver"):$PATH"
mkdir -p "$HOME" "$work/repo"
cd "$work/repo" || exit 1
git init -q
git config user.name "Korvale Test"
git config user.email korvale-test@example.com
git config merge.korvale.name korvale
git config merge.korvale.driver "korvale-git-merge --propose %O %A %B %L %P"
git config merge.conflictStyle diff3
echo "*.txt merge=korvale" > .gitattributes

lines() { printf '%s\n' "$@"; }
filler="k1 k2 k3 k4 k5 k6 k7 k8"
# shellcheck disable=SC2086
lines head "int x = 1;" $filler "v = 1;" tail > notes.txt
git add -A && git commit -qm base
git checkout -qb theirs
# shellcheck disable=SC2086
lines head "int x = 2;" $filler "v = 3;" tail > notes.txt
git commit -qam theirs
git checkout -qb ours HEAD~1
# shellcheck disable=SC2086
lines head "int y = 1;" $filler "v = 2;" tail > notes.txt
git commit -qam ours

git merge --no-edit theirs > "$work/merge.out" 2> "$work/merge.err"
[ $? -eq 1 ] || fail "git merge did not stop on the conflict"
grep -q "korvale-git-merge: notes.txt: proposals written for 1 of 2 conflict blocks, still unmerged: see them with git diff, take them with git add, bring back every block's markers with git checkout -m -- notes.txt" "$work/merge.err" ||
    { fail "no proposal line"; cat "$work/merge.err"; }
block() { # ours base theirs
    printf '<<<<<<< L\n%s\n||||||| L\n%s\n=======\n%s\n>>>>>>> L\n' "$1" "$2" "$3"
}
# shellcheck disable=SC2086
proposed="head
int y = 2;
$(lines $filler)
$(block "v = 2;" "v = 1;" "v = 3;")
tail
"
expected=$proposed
expect_file notes.txt "$expected" "the proposal and the other block's markers"
[ "$(git ls-files -u -- notes.txt | wc -l)" -eq 3 ] || fail "notes.txt is not unmerged in the index"
[ "$(git status --porcelain -- notes.txt)" = "UU notes.txt" ] || fail "git status does not show UU"
git diff -- notes.txt | grep -q '^++int y = 2;$' || { fail "git diff does not show the proposal"; git diff; }

git checkout -m -- notes.txt || fail "git checkout -m failed"
# shellcheck disable=SC2086
expected="head
$(block "int y = 1;" "int x = 1;" "int x = 2;")
$(lines $filler)
$(block "v = 2;" "v = 1;" "v = 3;")
tail
"
expect_file notes.txt "$expected" "git checkout -m did not bring back every block's markers"
[ "$(git ls-files -u -- notes.txt | wc -l)" -eq 3 ] || fail "notes.txt is no longer unmerged after checkout -m"

# The merge tool, configured as README gives it; the editor records what it
# was shown, then fails (the file stays unmerged) or succeeds (it is staged).
git config mergetool.korvale.cmd 'cp -- "$LOCAL" "$MERGED" && korvale-git-merge --propose=always "$BASE" "$MERGED" "$REMOTE" 7 "$MERGED"; sh -c "$(git var GIT_EDITOR) \"\$@\"" editor "$MERGED"'
git config mergetool.korvale.trustExitCode true
git config mergetool.keepBackup false
printf '#!/bin/sh\ncp "$1" "$HOME/seen"\nexit 1\n' > "$HOME/editor-gives-up"
printf '#!/bin/sh\ncp "$1" "$HOME/seen"\nsed -i -e "/^[<|=>]\\{7\\}/d" -e "/^v = [13];\\$/d" "$1"\n' > "$HOME/editor-resolves"
chmod +x "$HOME/editor-gives-up" "$HOME/editor-resolves"
rm -f "$HOME/seen"
GIT_EDITOR="$HOME/editor-gives-up" git mergetool --tool=korvale --no-prompt notes.txt > "$work/tool.out" 2>&1 </dev/null
expect_file "$HOME/seen" "$proposed" "the merge tool's editor was not shown the proposal"
[ "$(git status --porcelain -- notes.txt)" = "UU notes.txt" ] || fail "a failed editor staged the file"
rm -f "$HOME/seen"
GIT_EDITOR="$HOME/editor-resolves" git mergetool --tool=korvale --no-prompt notes.txt > "$work/tool.out" 2>&1 </dev/null ||
    { fail "git mergetool failed"; cat "$work/tool.out"; }
expect_file "$HOME/seen" "$proposed" "the merge tool's editor was not shown the proposal again"
[ "$(git status --porcelain -- notes.txt)" = "M  notes.txt" ] || fail "the edited file was not staged"
# shellcheck disable=SC2086
expected="head
int y = 2;
$(lines $filler)
v = 2;
tail
"
expect_file notes.txt "$expected" "the merge tool's result is not what the editor left"

[ $failures -eq 0 ] && echo "all passed"
[ $failures -eq 0 ]

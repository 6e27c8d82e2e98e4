// korvale in git merges, through real git: the merge driver command
// korvale-git-merge (clean merges, conflicts, files korvale cannot merge,
// awkward paths), the bare "korvale %O %A %B %A" form, and the work tree git
// is left with in each case.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const std::vector<std::string> BASE = {"one",   "two",   "three", "four", "five",   "six",
                                       "seven", "eight", "nine",  "ten",  "eleven", "twelve"};

// Lines joined with LF after each, as the repository keeps them.
std::string lf_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::vector<std::string> with_line(std::vector<std::string> lines, std::size_t number,
                                   const std::string& text)
{
    lines.at(number - 1) = text;
    return lines;
}

std::string directory_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// The environment for git and the driver: its own HOME and TMPDIR, no
// system configuration, no GIT_* variable of the caller's (a test run from a
// git hook would otherwise act on the caller's repository), git's messages
// in English, and path_first before the caller's PATH.
std::vector<std::string> git_environment(const std::string& home, const std::string& tmpdir,
                                         const std::string& path_first)
{
    std::vector<std::string> env;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0)
            path = entry.substr(5);
        for (const char* drop :
             {"GIT_", "HOME=", "XDG_CONFIG_HOME=", "LANG=", "LANGUAGE=", "LC_", "TMPDIR=", "PATH="})
            if (entry.rfind(drop, 0) == 0)
                entry.clear();
        if (!entry.empty())
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("TMPDIR=" + tmpdir);
    env.push_back("PATH=" + (path_first.empty() ? path : path_first + ":" + path));
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back("LC_ALL=C");
    return env;
}

// Runs program (looked up on the caller's PATH) with args in dir; status 127
// when it cannot be started. in_child, if given, runs in the child just
// before the program starts.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, std::vector<std::string> env,
                      const std::function<void()>& in_child = {})
{
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (in_child)
            in_child();
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    bool timed_out = false;
    return testsupport::collect_run(pid, out_pipe[0], err_pipe[0], 120.0, timed_out);
}

// Each of git's temporary names (".merge_file_" and at least six letters or
// digits) in text shown as NAME.
std::string mask_temp_names(const std::string& text)
{
    const std::string temp_prefix = ".merge_file_";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, temp_prefix.size(), temp_prefix) == 0) {
            std::size_t end = i + temp_prefix.size();
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
                ++end;
            if (end - i - temp_prefix.size() >= 6) {
                out += "NAME";
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// korvale's own marker lines, each rule of = or - shown as one =.
std::string mask_rules(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '=' || line[i] == '-') {
            out += '=';
            while (i < line.size() && (line[i] == '=' || line[i] == '-'))
                ++i;
            continue;
        }
        out += line[i++];
    }
    return out;
}

std::string absolute_path(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        throw std::runtime_error("cannot resolve " + path);
    return resolved;
}

// korvale's marker lines checked for their length, then masked by
// mask_temp_names and mask_rules; other lines as they are.
std::string masked_markers(const std::string& text)
{
    std::string masked;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        if (line.rfind("<<<", 0) == 0) {
            std::string bare = line.substr(0, line.find('\n'));
            EXPECT_EQ(bare.size(), 79u) << bare;
            line = mask_rules(mask_temp_names(bare)) + "\n";
        }
        masked += line;
        pos = end;
    }
    return masked;
}

std::string numbered_lines(int count)
{
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "line " + std::to_string(i) + "\n";
    return out;
}

std::string replace_line(const std::string& text, const std::string& line, const std::string& by)
{
    std::size_t at = text.find(line + "\n");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
        throw std::runtime_error("no line " + line);
    return text.substr(0, at) + by + "\n" + text.substr(at + line.size() + 1);
}

// One file of a merge: its path in the repository and its three versions.
struct Versions {
    std::string path, base, ours, theirs;
};

// A repository whose *.txt files go to the "korvale" merge driver when both
// branches changed them. merge() commits the base versions, then "theirs"
// and "ours" on branches from there, and merges theirs into ours.
class GitMerge : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tmp_.make_dir("tmp");
        tmp_.make_dir("repo");
        if (git({"--version"}).status == 127)
            GTEST_SKIP() << "git is not installed";
        git_ok({"init", "-q"});
        git_ok({"config", "user.name", "Korvale Test"});
        git_ok({"config", "user.email", "korvale-test@example.com"});
        git_ok({"config", "merge.korvale.name", "korvale"});
        tmp_.write("repo/.gitattributes", "*.txt merge=korvale\n");
    }

    // The driver line as git's configuration holds it.
    void set_driver(const std::string& command) { git_ok({"config", "merge.korvale.driver", command}); }

    // Merges theirs into ours, with git started in repo/from_dir.
    RunResult merge(const std::vector<Versions>& files, const std::string& from_dir = "")
    {
        auto commit = [&](std::string Versions::*version, const char* message) {
            for (const Versions& f : files)
                write_versioned(f.path, f.*version);
            git_ok({"add", "-A"});
            git_ok({"commit", "-q", "-m", message});
        };
        commit(&Versions::base, "base");
        git_ok({"checkout", "-q", "-b", "theirs"});
        commit(&Versions::theirs, "theirs");
        git_ok({"checkout", "-q", "-b", "ours", "HEAD~1"});
        commit(&Versions::ours, "ours");
        return run_program("git", {"merge", "--no-edit", "theirs"}, tmp_.file("repo/" + from_dir),
                           environment());
    }

    RunResult git(const std::vector<std::string>& args)
    {
        return run_program("git", args, tmp_.file("repo"), environment());
    }

    void git_ok(const std::vector<std::string>& args)
    {
        RunResult r = git(args);
        if (r.status != 0)
            ADD_FAILURE() << "git " << args.at(0) << " failed with status " << r.status << ": " << r.err;
    }

    std::vector<std::string> environment() const
    {
        return git_environment(tmp_.path(), tmp_.file("tmp"), path_first_);
    }

    std::string work_file(const std::string& path) const { return tmp_.read("repo/" + path); }

    // The work tree holds the repository's files and nothing else (no
    // untracked or ignored file), the files in unmerged are unmerged
    // ("UU"), those in merged are merged and staged ("M "), and the
    // temporary directory is empty again.
    void expect_nothing_left(const std::vector<std::string>& unmerged,
                             const std::vector<std::string>& merged = {})
    {
        // git lists the entries by path.
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& path : merged)
            entries.push_back({path, "M  "});
        for (const std::string& path : unmerged)
            entries.push_back({path, "UU "});
        std::sort(entries.begin(), entries.end());
        std::string expected;
        for (const auto& [path, state] : entries)
            expected += state + path + std::string(1, '\0');
        EXPECT_EQ(git({"status", "--porcelain", "-z", "--untracked-files=all", "--ignored"}).out, expected);
        for (const auto& entry : tmp_.files())
            EXPECT_NE(entry.first.rfind("tmp/", 0), 0u) << entry.first << " left in the temporary directory";
        EXPECT_EQ(run_program("find", {tmp_.file("tmp"), "-mindepth", "1"}, tmp_.path(), environment()).out,
                  "");
    }

    // Three versions for running the driver by hand, in tmp_/sides: o, a
    // (line 2 changed) and b (line 5 changed); returns the directory.
    std::string write_side_files()
    {
        tmp_.make_dir("sides");
        tmp_.write("sides/o", lf_lines(BASE));
        tmp_.write("sides/a", lf_lines(with_line(BASE, 2, "TWO")));
        tmp_.write("sides/b", lf_lines(with_line(BASE, 5, "FIVE")));
        return tmp_.file("sides");
    }

    TempDir tmp_;
    std::string path_first_; // directories before PATH for git and the driver

  private:
    void write_versioned(const std::string& path, const std::string& bytes)
    {
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            tmp_.make_dir("repo/" + path.substr(0, slash));
        tmp_.write("repo/" + path, bytes);
    }
};

// The driver command as a user sets it up: korvale-git-merge on PATH, the
// driver line as the README gives it.
class DriverCommand : public GitMerge {
  protected:
    void SetUp() override
    {
        GitMerge::SetUp();
        if (IsSkipped())
            return;
        path_first_ = directory_of(absolute_path(KORVALE_GIT_MERGE));
        set_driver("korvale-git-merge %O %A %B %L %P");
    }

    void set_attributes(const std::string& line) { tmp_.write("repo/.gitattributes", line + "\n"); }

    // The driver run by hand in dir.
    RunResult run_driver(const std::vector<std::string>& args, const std::string& dir)
    {
        return run_program(absolute_path(KORVALE_GIT_MERGE), args, dir, environment());
    }

    // What git merge-file makes of the three versions, with git's base
    // section, the given labels and marker size: git's own conflict block
    // for the same call.
    std::string git_merge_file(const Versions& v, const std::vector<std::string>& labels, int marker_size,
                               const std::vector<std::string>& options = {"--diff3"})
    {
        tmp_.make_dir("reference");
        tmp_.write("reference/ours", v.ours);
        tmp_.write("reference/base", v.base);
        tmp_.write("reference/theirs", v.theirs);
        std::vector<std::string> args = {"merge-file", "-p", "--marker-size=" + std::to_string(marker_size)};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(),
                    {"-L", labels.at(0), "-L", labels.at(1), "-L", labels.at(2), "ours", "base", "theirs"});
        return run_program("git", args, tmp_.file("reference"), environment()).out;
    }

    void expect_git_tools_recognise_the_conflict(int marks);
};

const Versions CLEAN_NOTES = {"docs/notes.txt", lf_lines(BASE), lf_lines(with_line(BASE, 11, "ELEVEN")),
                              lf_lines(with_line(BASE, 2, "TWO"))};
// Both branches change line 6, each in its own way.
const Versions CONFLICTING_NOTES = {"docs/notes.txt", lf_lines(BASE),
                                    lf_lines(with_line(BASE, 6, "SIX (ours)")),
                                    lf_lines(with_line(BASE, 6, "Six (theirs)"))};

// The conflict of CONFLICTING_NOTES in git's style with markers of size
// marks and the labels (temporary names shown as NAME).
std::string conflicting_notes_block(std::size_t marks, const std::string& ours = "NAME",
                                    const std::string& base = "NAME", const std::string& theirs = "NAME")
{
    return "one\ntwo\nthree\nfour\nfive\n" + std::string(marks, '<') + " " + ours + "\nSIX (ours)\n" +
           std::string(marks, '|') + " " + base + "\nsix\n" + std::string(marks, '=') + "\nSix (theirs)\n" +
           std::string(marks, '>') + " " + theirs + "\nseven\neight\nnine\nten\neleven\ntwelve\n";
}

// The same file under a name the driver is not set up for, so that git's
// own merge merges it beside the driver's file.
Versions twin_of(const Versions& v)
{
    Versions twin = v;
    twin.path += ".md";
    return twin;
}

TEST_F(DriverCommand, CleanMergeCommitsBothChanges)
{
    RunResult r = merge({CLEAN_NOTES}, "docs");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(work_file("docs/notes.txt"), lf_lines(with_line(with_line(BASE, 2, "TWO"), 11, "ELEVEN")));
    EXPECT_EQ(r.err.find("korvale-git-merge"), std::string::npos) << r.err;
    EXPECT_EQ(git({"rev-parse", "-q", "--verify", "HEAD^2"}).status, 0) << "no merge commit";
    expect_nothing_left({});
}

// The conflict block is git's, in the style merge.conflictStyle gives
// (here diff3, with the base section), with markers as long as the
// conflict-marker-size attribute says, and labelled as git's own merge
// labels it: byte for byte what git's own merge writes for the same file.
// The driver says nothing; git reports the conflict. git's own tools see
// it: git diff --check reports every marker, and rerere records the
// conflict and, once it is resolved, replays the resolution on a second,
// identical merge.
void DriverCommand::expect_git_tools_recognise_the_conflict(int marks)
{
    {
        set_attributes(marks == 7
                           ? "*.txt merge=korvale"
                           : "*.txt merge=korvale conflict-marker-size=10\n*.md conflict-marker-size=10");
        git_ok({"config", "rerere.enabled", "true"});
        git_ok({"config", "merge.conflictStyle", "diff3"});
        RunResult r = merge({CONFLICTING_NOTES, twin_of(CONFLICTING_NOTES)}, "docs");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("CONFLICT (content): Merge conflict in docs/notes.txt"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err.find("korvale-git-merge"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Recorded preimage for 'docs/notes.txt'"), std::string::npos) << r.err;
        const std::string text = work_file("docs/notes.txt");
        const std::string base = git({"rev-parse", "--short", "HEAD~1"}).out;
        EXPECT_EQ(text, conflicting_notes_block(static_cast<std::size_t>(marks), "HEAD",
                                                base.substr(0, base.size() - 1), "theirs"));
        EXPECT_EQ(text, work_file("docs/notes.txt.md"));
        git_ok({"checkout", "-q", "--theirs", "docs/notes.txt.md"});
        git_ok({"add", "docs/notes.txt.md"});
        expect_nothing_left({"docs/notes.txt"}, {"docs/notes.txt.md"});

        RunResult check = git({"diff", "--check"});
        EXPECT_EQ(check.status, 2) << check.out << check.err;
        EXPECT_EQ(check.out, "docs/notes.txt:6: leftover conflict marker\n"
                             "docs/notes.txt:8: leftover conflict marker\n"
                             "docs/notes.txt:10: leftover conflict marker\n"
                             "docs/notes.txt:12: leftover conflict marker\n");

        const std::string resolved = lf_lines(with_line(BASE, 6, "SIX (both)"));
        tmp_.write("repo/docs/notes.txt", resolved);
        git_ok({"add", "docs/notes.txt"});
        RunResult commit = git({"commit", "-q", "--no-edit"});
        EXPECT_NE(commit.err.find("Recorded resolution for 'docs/notes.txt'"), std::string::npos)
            << commit.err;

        git_ok({"reset", "-q", "--hard", "HEAD^1"});
        RunResult again =
            run_program("git", {"merge", "--no-edit", "theirs"}, tmp_.file("repo"), environment());
        EXPECT_EQ(again.status, 1) << again.out << again.err;
        EXPECT_NE(again.err.find("Resolved 'docs/notes.txt' using previous resolution."), std::string::npos)
            << again.err;
        EXPECT_EQ(work_file("docs/notes.txt"), resolved);
    }
}

TEST_F(DriverCommand, ConflictWithGitsMarkerSize)
{
    expect_git_tools_recognise_the_conflict(7);
}

TEST_F(DriverCommand, ConflictWithTheAttributesMarkerSize)
{
    expect_git_tools_recognise_the_conflict(10);
}

// Both branches rewrite lines 5 to 7, alike at the first and last of them:
// zdiff3 moves those two lines out of the block.
const Versions SHARED_EDGES = {
    "docs/notes.txt", lf_lines(BASE),
    lf_lines(with_line(with_line(with_line(BASE, 5, "FIVE"), 6, "six (ours)"), 7, "SEVEN")),
    lf_lines(with_line(with_line(with_line(BASE, 5, "FIVE"), 6, "six (theirs)"), 7, "SEVEN"))};

// git checkout --conflict=<style> and checkout -m rebuild the conflict
// through the driver in the style asked for, whatever merge.conflictStyle
// says, with the labels git's own merge gives there: byte for byte the
// block of git's own merge of the same file (the driver turned off).
TEST_F(DriverCommand, CheckoutConflictGivesGitsBlock)
{
    git_ok({"config", "merge.conflictStyle", "diff3"});
    RunResult r = merge({SHARED_EDGES}, "docs");
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string how : {"--conflict=merge", "--conflict=diff3", "--conflict=zdiff3", "-m"}) {
        SCOPED_TRACE(how);
        tmp_.write("repo/.git/info/attributes", "");
        tmp_.write("repo/docs/notes.txt", "edited\n");
        RunResult by_driver = git({"checkout", how, "--", "docs/notes.txt"});
        EXPECT_EQ(by_driver.err, "");
        const std::string driver_block = work_file("docs/notes.txt");
        tmp_.write("repo/.git/info/attributes", "*.txt merge=text\n");
        git_ok({"checkout", how, "--", "docs/notes.txt"});
        EXPECT_EQ(driver_block, work_file("docs/notes.txt"));
        EXPECT_NE(driver_block.find("<<<<<<< ours\n"), std::string::npos) << driver_block;
    }
    expect_nothing_left({"docs/notes.txt"});
}

// git mergetool finds the unmerged file and hands the tool the conflict
// block as MERGED and the three versions; the tool's result is staged.
TEST_F(DriverCommand, MergetoolSeesTheConflict)
{
    RunResult r = merge({CONFLICTING_NOTES});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    git_ok({"config", "mergetool.record.cmd",
            "cat \"$MERGED\" >\"$HOME/merged\"; cat \"$LOCAL\" \"$BASE\" \"$REMOTE\" >\"$HOME/versions\"; "
            "cp \"$REMOTE\" \"$MERGED\""});
    git_ok({"config", "mergetool.record.trustExitCode", "true"});
    git_ok({"config", "mergetool.keepBackup", "false"});
    RunResult tool = git({"mergetool", "--tool=record", "--no-prompt"});
    EXPECT_EQ(tool.status, 0) << tool.out << tool.err;
    EXPECT_NE((tool.out + tool.err).find("docs/notes.txt"), std::string::npos) << tool.out << tool.err;
    EXPECT_EQ(tmp_.read("merged"), "one\ntwo\nthree\nfour\nfive\n<<<<<<< HEAD\nSIX (ours)\n=======\n"
                                   "Six (theirs)\n>>>>>>> theirs\nseven\neight\nnine\nten\neleven\ntwelve\n");
    EXPECT_EQ(tmp_.read("versions"),
              CONFLICTING_NOTES.ours + CONFLICTING_NOTES.base + CONFLICTING_NOTES.theirs);
    EXPECT_EQ(work_file("docs/notes.txt"), CONFLICTING_NOTES.theirs);
    EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=no"}).out, "M  docs/notes.txt\n");
}

// Runs each of git's operations that merges files twice over the same
// history, once with the driver and once with git's own merge (the
// driver turned off), in every conflict style, and compares the work
// trees' conflicted files byte for byte: the labels (HEAD, the branch, the
// commit and its subject, the stash's words, the branch left by checkout
// -m) are git's own. Nothing is printed by the driver.
TEST_F(DriverCommand, LabelsAreGitsOwnForEachOperation)
{
    struct Operation {
        const char* name;
        std::vector<std::vector<std::string>> setup; // git commands run before, with either merge
        std::vector<std::string> run;
        std::vector<std::string> undo;
    };
    const std::vector<Operation> operations = {
        {"merge", {}, {"merge", "--no-edit", "theirs"}, {"merge", "--abort"}},
        {"rebase", {}, {"rebase", "theirs"}, {"rebase", "--abort"}},
        {"cherry-pick", {}, {"cherry-pick", "--strategy", "ort", "theirs"}, {"cherry-pick", "--abort"}},
        {"cherry-pick of a range", {}, {"cherry-pick", "theirs~1..theirs"}, {"cherry-pick", "--abort"}},
        {"revert",
         {{"checkout", "-q", "--detach", "theirs"},
          {"revert", "--no-edit", "HEAD"},
          {"branch", "-f", "reverted"},
          {"checkout", "-q", "ours"}},
         {"revert", "--no-edit", "reverted"},
         {"revert", "--abort"}},
        {"stash pop", {{"checkout", "-q", "ours~1"}}, {"stash", "pop"}, {"reset", "-q", "--hard"}},
        {"checkout -m", {{"checkout", "-q", "-B", "at-base", "ours~1"}}, {"checkout", "-m", "theirs"}, {}},
        {"checkout -m from a detached HEAD",
         {{"checkout", "-q", "--detach", "ours~1"}},
         {"checkout", "-m", "theirs"},
         {}},
    };
    const std::vector<Versions> files = {SHARED_EDGES, twin_of(SHARED_EDGES)};
    RunResult base = merge(files);
    ASSERT_EQ(base.status, 1) << base.out << base.err;
    git_ok({"merge", "--abort"});
    for (const Operation& op : operations) {
        for (const char* style : {"merge", "diff3", "zdiff3"}) {
            SCOPED_TRACE(std::string(op.name) + ", " + style);
            git_ok({"config", "merge.conflictStyle", style});
            for (const std::vector<std::string>& step : op.setup)
                git_ok(step);
            const std::string name = op.name;
            if (name == "stash pop") {
                // theirs' change, stashed on the base and popped on ours.
                for (const Versions& f : files)
                    tmp_.write("repo/" + f.path, f.theirs);
                git_ok({"stash", "-q"});
                git_ok({"checkout", "-q", "ours"});
            } else if (name.rfind("checkout -m", 0) == 0) {
                // ours' change, made on the base, carried to theirs.
                for (const Versions& f : files)
                    tmp_.write("repo/" + f.path, f.ours);
            }
            RunResult r = git(op.run);
            // git checkout -m reports a conflict it leaves with status 0.
            if (name.rfind("checkout -m", 0) != 0) {
                EXPECT_NE(r.status, 0) << r.out << r.err;
            }
            EXPECT_EQ(r.err.find("korvale-git-merge"), std::string::npos) << r.err;
            const std::string by_driver = work_file(files[0].path);
            const std::string by_git = work_file(files[1].path);
            EXPECT_EQ(by_driver, by_git);
            EXPECT_NE(by_driver.find("<<<<<<< "), std::string::npos) << by_driver;
            if (!op.undo.empty())
                git_ok(op.undo);
            git_ok({"checkout", "-q", "-f", "ours"});
            git_ok({"stash", "clear"});
        }
    }
}

// A merge with two merge bases (a criss-cross history): git's own merge
// labels the base "merged common ancestors", and so does the driver.
TEST_F(DriverCommand, CrissCrossMergeLabelsTheBaseAsGitDoes)
{
    git_ok({"config", "merge.conflictStyle", "diff3"});
    auto commit = [&](const std::string& text, const char* message) {
        for (const char* path : {"notes.txt", "notes.txt.md"})
            tmp_.write(std::string("repo/") + path, text);
        git_ok({"add", "-A"});
        git_ok({"commit", "-q", "-m", message});
    };
    commit(lf_lines(BASE), "base");
    git_ok({"checkout", "-q", "-b", "theirs"});
    commit(lf_lines(with_line(BASE, 11, "ELEVEN")), "theirs 11");
    git_ok({"checkout", "-q", "-b", "ours", "HEAD~1"});
    commit(lf_lines(with_line(BASE, 2, "TWO")), "ours 2");
    git_ok({"merge", "-q", "--no-edit", "theirs~0"});
    git_ok({"checkout", "-q", "theirs"});
    git_ok({"merge", "-q", "--no-edit", "ours~1"});
    commit(lf_lines(with_line(with_line(with_line(BASE, 2, "TWO"), 11, "ELEVEN"), 6, "Six (theirs)")),
           "theirs 6");
    git_ok({"checkout", "-q", "ours"});
    commit(lf_lines(with_line(with_line(with_line(BASE, 2, "TWO"), 11, "ELEVEN"), 6, "SIX (ours)")),
           "ours 6");
    ASSERT_EQ(git({"merge-base", "--all", "ours", "theirs"}).out.size(), 2 * 41u);
    RunResult r = git({"merge", "--no-edit", "theirs"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(work_file("notes.txt").find("||||||| merged common ancestors\n"), std::string::npos);
    EXPECT_EQ(work_file("notes.txt"), work_file("notes.txt.md"));
}

// The labels by hand and where git passes %S %X %Y: the words git fills in
// (from 2.44), else, where the operation cannot be told, names built from
// the path; -L sets them as for git merge-file, in its order (current,
// base, other). With git 2.44 and later, a merge through the driver line
// with %S %X %Y is labelled as git's own.
TEST_F(DriverCommand, LabelsFromTheDriverLineOrFromL)
{
    int major = 0, minor = 0;
    std::istringstream version(git({"--version"}).out.substr(std::string("git version ").size()));
    char dot = 0;
    version >> major >> dot >> minor;
    if (major > 2 || (major == 2 && minor >= 44)) {
        set_driver("korvale-git-merge %O %A %B %L %P %S %X %Y");
        RunResult r = merge({CONFLICTING_NOTES, twin_of(CONFLICTING_NOTES)});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(work_file("docs/notes.txt"), work_file("docs/notes.txt.md"));
    }

    const std::string dir = write_side_files();
    struct Case {
        std::vector<std::string> args;
        std::string markers; // the marker lines
    };
    const std::vector<Case> cases = {
        {{"o", "a", "b", "7", "p"}, "<<<<<<< current:p\n||||||| base:p\n=======\n>>>>>>> other:p\n"},
        {{"o", "a", "b", "p"}, "<<<<<<< current:p\n||||||| base:p\n=======\n>>>>>>> other:p\n"},
        {{"o", "a", "b", "7", "d/p q", "%S", "%X", "%Y"},
         "<<<<<<< current:d/p q\n||||||| base:d/p q\n=======\n>>>>>>> other:d/p q\n"},
        {{"o", "a", "b", "7", "p", "main~1", "main", "topic"},
         "<<<<<<< main\n||||||| main~1\n=======\n>>>>>>> topic\n"},
        {{"-L", "mine", "o", "a", "b", "7", "p"}, "<<<<<<< mine\n||||||| base:p\n=======\n>>>>>>> other:p\n"},
        {{"-Lmine", "-L", "-old", "-L", "yours", "o", "a", "b", "7", "p", "S", "X", "Y"},
         "<<<<<<< mine\n||||||| -old\n=======\n>>>>>>> yours\n"},
        {{"-L", "mine", "--", "o", "a", "b", "3", "p"}, "<<< mine\n||| base:p\n===\n>>> other:p\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        tmp_.write("sides/a", lf_lines(with_line(BASE, 2, "TWO")));
        std::vector<std::string> args = {"-c3", "--style=diff3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = run_driver(args, dir);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "");
        std::istringstream lines(tmp_.read("sides/a"));
        std::string markers;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("<<<", 0) == 0 || line.rfind("|||", 0) == 0 || line.rfind("===", 0) == 0 ||
                line.rfind(">>>", 0) == 0)
                markers += line + "\n";
        EXPECT_EQ(markers, c.markers);
    }
}

// Each style and each resolution writes what git merge-file writes with
// the same labels and options, on cases where both find the same changes:
// a one-line conflict, a block whose sides share their first and last
// lines, one side's section a prefix of the other's, a deletion against a
// change, two insertions at one place, a conflict at the end of a file
// without a last line end, two conflicts apart, a long line at a block's
// edges.
TEST_F(DriverCommand, StylesAndResolutionsAreGitMergeFiles)
{
    using Lines = std::vector<std::string>;
    auto lines_with = [](std::vector<std::pair<std::size_t, Lines>> changes) {
        // Each change replaces one line of BASE by the given lines; from the
        // last so that the numbers hold.
        Lines lines = BASE;
        std::sort(changes.begin(), changes.end());
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(it->first - 1));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(it->first - 1), it->second.begin(),
                         it->second.end());
        }
        return lf_lines(lines);
    };
    auto no_last_line_end = [](std::string text) {
        text.pop_back();
        return text;
    };
    const std::string long_line(4100, 'x');
    const std::vector<Versions> cases = {
        CONFLICTING_NOTES,
        SHARED_EDGES,
        {"prefix", lf_lines(BASE), lines_with({{6, {"SIX", "6"}}}), lines_with({{6, {"SIX", "6", "VI"}}})},
        {"deletion", lf_lines(BASE), lines_with({{6, {}}}), lines_with({{6, {"SIX"}}})},
        {"insertions", lf_lines(BASE), lines_with({{6, {"six", "ours"}}}),
         lines_with({{6, {"six", "theirs"}}})},
        {"end", no_last_line_end(lf_lines(BASE)), no_last_line_end(lines_with({{12, {"TWELVE"}}})),
         no_last_line_end(lines_with({{12, {"Twelve"}}}))},
        {"apart", lf_lines(BASE), lines_with({{2, {"TWO", "2"}}, {10, {"TEN"}}}),
         lines_with({{2, {"TWO", "II"}}, {10, {"Ten"}}})},
        // A line wider than korvale compares in one piece, which both sides
        // insert alike at the block's edges: it moves out whole.
        {"long edge", lf_lines(BASE), lines_with({{6, {long_line, "ours", long_line}}}),
         lines_with({{6, {long_line, "theirs", long_line}}})},
    };
    struct Option {
        std::vector<std::string> driver, git;
    };
    const std::vector<Option> options = {
        {{"--style=merge"}, {}},
        {{"--style=diff3"}, {"--diff3"}},
        {{"--style=zdiff3"}, {"--zdiff3"}},
        {{"--ours"}, {"--ours"}},
        {{"--theirs"}, {"--theirs"}},
        {{"--union"}, {"--union"}},
        {{"--union", "--style=diff3"}, {"--union", "--diff3"}},
    };
    const std::string dir = write_side_files();
    for (const Versions& c : cases) {
        for (const Option& o : options) {
            SCOPED_TRACE(c.path + " " + testing::PrintToString(o.driver));
            tmp_.write("sides/o", c.base);
            tmp_.write("sides/a", c.ours);
            tmp_.write("sides/b", c.theirs);
            std::vector<std::string> args = o.driver;
            args.insert(args.end(), {"-L", "mine", "-L", "old", "-L", "yours", "o", "a", "b", "7", "p"});
            RunResult r = run_driver(args, dir);
            const bool resolved = o.git.size() > 0 && o.git[0] != "--diff3" && o.git[0] != "--zdiff3";
            EXPECT_EQ(r.status, resolved ? 0 : 1) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(tmp_.read("sides/a"), git_merge_file(c, {"mine", "old", "yours"}, 7, o.git));
        }
    }
}

// git quotes %P for the shell; the driver takes none of it as an option or
// a command, whatever it holds, and a version named with a leading dash
// after "--" is a file.
TEST_F(DriverCommand, PathsWithSpacesQuotesAndLeadingDashes)
{
    const std::string path = "-k sub dir/-c1 -L x 'it''s' \"q\" $(touch pwned) `touch pwned` *?.txt";
    Versions v = CONFLICTING_NOTES;
    v.path = path;
    // A version with a NUL byte, for the line that names the path.
    using namespace std::string_literals;
    const Versions binary = {path + " binary.txt", "one\ntwo\n", "one\nTWO\n", "one\0two\n"s};
    RunResult r = merge({v, twin_of(v), binary});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(work_file(path), work_file(path + ".md"));
    EXPECT_NE(work_file(path).find("<<<<<<< HEAD\n"), std::string::npos);
    EXPECT_NE(r.err.find("korvale-git-merge: " + binary.path + ": holds NUL bytes"), std::string::npos)
        << r.err;
    EXPECT_FALSE(tmp_.exists("repo/pwned"));
    EXPECT_FALSE(tmp_.exists("pwned"));

    const std::string dir = write_side_files();
    for (const char* name : {"-o", "-a", "-b"})
        tmp_.write(std::string("sides/") + name, tmp_.read(std::string("sides/") + (name + 1)));
    RunResult by_hand = run_driver({"-c1", "--", "-o", "-a", "-b", "7", "-p"}, dir);
    EXPECT_EQ(by_hand.status, 0) << by_hand.err;
    EXPECT_EQ(tmp_.read("sides/-a"), lf_lines(with_line(with_line(BASE, 2, "TWO"), 5, "FIVE")));
}

// Markers end in the file's line end, as git merge-file's do.
TEST_F(DriverCommand, MarkersEndInTheFilesLineEnd)
{
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const Versions v = {"", crlf(CONFLICTING_NOTES.base), crlf(CONFLICTING_NOTES.ours),
                        crlf(CONFLICTING_NOTES.theirs)};
    const std::string dir = write_side_files();
    tmp_.write("sides/o", v.base);
    tmp_.write("sides/a", v.ours);
    tmp_.write("sides/b", v.theirs);
    RunResult r = run_driver({"--style=diff3", "-La", "-Lo", "-Lb", "o", "a", "b", "8", "p"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = tmp_.read("sides/a");
    EXPECT_EQ(text, crlf(conflicting_notes_block(8, "a", "o", "b")));
    EXPECT_EQ(text, git_merge_file(v, {"a", "o", "b"}, 8));
}

// True once the process is blocked reading a pipe, as /proc shows it (false
// where /proc does not tell).
bool blocked_reading_a_pipe(pid_t pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    return std::getline(wchan, where) && where.find("pipe_read") != std::string::npos;
}

// An interrupted run ends with 128 and the signal's number, current as it
// was, and nothing left beside it: here the run waits for a version that
// is a FIFO nobody writes. The signal is sent once the run is blocked in
// its read, so that the break is acted on where the read is interrupted.
// Where that cannot be seen, the signal is sent until the run ends: one
// that came before the read is acted on by the next, which ends the run at
// once in the same way.
TEST_F(DriverCommand, InterruptedRunLeavesCurrentAsItWas)
{
    const std::string dir = write_side_files();
    const std::string ours = tmp_.read("sides/a");
    ASSERT_EQ(mkfifo(tmp_.file("sides/fifo").c_str(), 0600), 0);
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const std::string program = absolute_path(KORVALE_GIT_MERGE);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(err_pipe[1], 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl(program.c_str(), program.c_str(), "o", "a", "fifo", "7", "p", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);
    // Opening the FIFO for writing waits for the run to open it; held open,
    // it keeps the run's read waiting.
    const int writer = open(tmp_.file("sides/fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    bool blocked = false;
    for (int i = 0; i < 1000 && !blocked; ++i) {
        blocked = blocked_reading_a_pipe(pid);
        if (!blocked)
            usleep(10000);
    }
    int wait_status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        if (i == 0 || !blocked)
            kill(pid, SIGTERM);
        usleep(100000);
        ended = waitpid(pid, &wait_status, WNOHANG);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wait_status, 0);
    }
    close(writer);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    close(err_pipe[0]);
    ASSERT_EQ(ended, pid) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 128 + SIGTERM);
    EXPECT_EQ(err, "");
    EXPECT_EQ(tmp_.read("sides/a"), ours);
    std::vector<std::string> names;
    for (const auto& entry : tmp_.files())
        if (entry.first.rfind("sides/", 0) == 0)
            names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"sides/a", "sides/b", "sides/o"}));
}

// The result takes the current version's place whole or not at all: a
// current version with a second name is written in place, so that both
// names see the result, and a write that fails leaves it as it was, with
// no file left beside it.
TEST_F(DriverCommand, CurrentIsReplacedWholeOrNotAtAll)
{
    const std::string dir = write_side_files();
    const std::string ours = tmp_.read("sides/a");
    ASSERT_EQ(link(tmp_.file("sides/a").c_str(), tmp_.file("sides/a-link").c_str()), 0);
    RunResult r = run_driver({"o", "a", "b", "7", "p"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tmp_.read("sides/a"), ours);
    EXPECT_EQ(tmp_.read("sides/a-link"), tmp_.read("sides/a"));

    // The merged text of a large file is over the shell's file size limit
    // (ulimit -f, in blocks of 512 bytes or more): korvale's write fails, and
    // so does the write of git merge-file's result.
    std::string big_base;
    for (int i = 0; i < 400; ++i)
        big_base += "line " + std::to_string(i) + " of a text that the limit cannot hold\n";
    tmp_.write("sides/o", big_base);
    tmp_.write("sides/a", replace_line(big_base, "line 3 of a text that the limit cannot hold", "THREE"));
    tmp_.write("sides/b",
               replace_line(big_base, "line 300 of a text that the limit cannot hold", "THREE HUNDRED"));
    const std::string before = tmp_.read("sides/a");
    RunResult limited = run_program("sh",
                                    {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"",
                                     absolute_path(KORVALE_GIT_MERGE), "o", "a", "b", "7", "p"},
                                    dir, environment());
    EXPECT_EQ(limited.status, 255) << limited.err;
    EXPECT_EQ(limited.err,
              "korvale-git-merge: p: korvale: output failed, disk probably full; could not write git "
              "merge-file's result; the current branch's version is kept\n");
    EXPECT_EQ(tmp_.read("sides/a"), before);
    std::vector<std::string> names;
    for (const auto& entry : tmp_.files())
        if (entry.first.rfind("sides/", 0) == 0)
            names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"sides/a", "sides/a-link", "sides/b", "sides/o"}));
}

// Where no new file can be made beside current, the result could only be
// written into current in place, and a write that failed midway (here at
// the shell's file size limit) would leave part of it there for git to take
// as the merge: a prefix of the merged text, with the status of a clean
// merge where git merge-file made the same of it. current is never written
// in place: the run fails with current as it was, whether or not the merge
// would have fitted. The directory is one the run's user may not write,
// with current writable: as root, who may write anywhere, the run drops to
// an unprivileged user who owns current.
TEST_F(DriverCommand, CurrentWhereNoNewFileCanBeMadeIsKept)
{
    std::string big_base;
    for (int i = 0; i < 400; ++i)
        big_base += "line " + std::to_string(i) + " of a text that the limit cannot hold\n";
    const std::string big_ours =
        replace_line(big_base, "line 3 of a text that the limit cannot hold", "THREE");
    const std::string big_theirs =
        replace_line(big_base, "line 20 of a text that the limit cannot hold", "TWENTY");
    struct Case {
        const char* what;
        std::string base, ours, theirs;
        std::vector<std::string> options;
        int limit_blocks; // ulimit -f; 0 for none
    };
    const std::vector<Case> cases = {
        {"a clean merge",
         lf_lines(BASE),
         lf_lines(with_line(BASE, 2, "TWO")),
         lf_lines(with_line(BASE, 11, "ELEVEN")),
         {},
         0},
        {"a conflict", CONFLICTING_NOTES.base, CONFLICTING_NOTES.ours, CONFLICTING_NOTES.theirs, {}, 0},
        {"a clean merge over the file size limit", big_base, big_ours, big_theirs, {}, 8},
        {"a conflict over the file size limit", big_base, big_ours, big_theirs, {"-c20"}, 8},
    };
    const bool as_root = geteuid() == 0;
    const uid_t user = as_root ? 65534 : geteuid();
    const gid_t group = as_root ? 65534 : getegid();
    if (as_root) {
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    }
    const std::string dir = write_side_files();
    const std::string program = absolute_path(KORVALE_GIT_MERGE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        tmp_.write("sides/o", c.base);
        tmp_.write("sides/a", c.ours);
        tmp_.write("sides/b", c.theirs);
        ASSERT_EQ(chown(tmp_.file("sides/a").c_str(), user, group), 0);
        ASSERT_EQ(chmod(dir.c_str(), as_root ? 0755 : 0555), 0);
        const std::string limit =
            c.limit_blocks ? "ulimit -f " + std::to_string(c.limit_blocks) + " && " : "";
        std::vector<std::string> words = {"-c", limit + "exec \"$0\" \"$@\"", program};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"o", "a", "b", "7", "p"});
        const RunResult r = run_program("sh", words, dir, environment(), [&] {
            if (as_root && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0))
                _exit(125);
            // The setting the test is about: current may be written, but no
            // file may be made beside it.
            const int probe = open("probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (probe >= 0 || access("a", W_OK) != 0)
                _exit(124);
        });
        chmod(dir.c_str(), 0755);
        if (r.status == 125) {
            GTEST_SKIP() << "running as root without the privilege to become another user";
        }
        // The shell's status for a program it cannot start.
        if (as_root && (r.status == 126 || r.status == 127)) {
            GTEST_SKIP() << "the built driver cannot be run by another user: " << r.err;
        }
        ASSERT_NE(r.status, 124) << "a file could be made in the directory, or current was not writable";
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.err, "korvale-git-merge: p: could not put the result in place of the current branch's "
                         "version (Permission denied); that version is kept\n");
        EXPECT_TRUE(tmp_.read("sides/a") == c.ours) << "current was changed";
        std::vector<std::string> names;
        for (const auto& entry : tmp_.files())
            if (entry.first.rfind("sides/", 0) == 0)
                names.push_back(entry.first);
        EXPECT_EQ(names, (std::vector<std::string>{"sides/a", "sides/b", "sides/o"}));
    }
}

// The driver has no line limit of its own: files over the command's 16301
// lines are merged by korvale (no line says otherwise), clean or with a
// conflict, each byte for byte as git's own merge makes it here, with the
// marker size and style asked for.
TEST_F(DriverCommand, LargeFileIsMergedByKorvale)
{
    set_attributes("*.txt merge=korvale conflict-marker-size=9\n*.md conflict-marker-size=9");
    git_ok({"config", "merge.conflictStyle", "zdiff3"});
    const std::string base = numbered_lines(40000);
    const std::string ours =
        replace_line(replace_line(base, "line 100", "line 100 (ours)"), "line 20000", "line 20000 (ours)");
    const std::string theirs = replace_line(replace_line(base, "line 39900", "line 39900 (theirs)"),
                                            "line 20000", "line 20000 (theirs)");
    const Versions clean = {"big/clean.txt", base, replace_line(base, "line 100", "line 100 (ours)"),
                            replace_line(base, "line 39900", "line 39900 (theirs)")};
    const Versions conflicting = {"big/notes.txt", base, ours, theirs};
    RunResult r = merge({clean, conflicting, twin_of(conflicting)});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("korvale-git-merge"), std::string::npos) << r.err;
    const std::string merged =
        replace_line(replace_line(base, "line 100", "line 100 (ours)"), "line 39900", "line 39900 (theirs)");
    EXPECT_TRUE(work_file("big/clean.txt") == merged) << "the clean file is not the merge";
    const std::string expected = replace_line(
        merged, "line 20000",
        "<<<<<<<<< HEAD\nline 20000 (ours)\n||||||||| " + git({"rev-parse", "--short", "HEAD~1"}).out +
            "line 20000\n=========\nline 20000 (theirs)\n>>>>>>>>> theirs");
    EXPECT_TRUE(work_file("big/notes.txt") == expected) << "the conflicting file is not git's block";
    EXPECT_TRUE(work_file("big/notes.txt") == work_file("big/notes.txt.md"));
}

// Writes count lines "line <i> of the text" to path, where every
// every-th line from offset on reads "<tag> <i>" instead (a second tag and
// offset may change more lines); awk writes them, so that a version of a
// million lines costs the test next to nothing, in any build.
void write_numbered(const std::string& path, int count, int every, const std::string& tag, int offset,
                    const std::string& tag2 = "", int offset2 = -1)
{
    const std::string program =
        "BEGIN { for (i = 0; i < n; i++) if (e > 0 && i % e == o) print t \" \" i; "
        "else if (e > 0 && i % e == o2) print t2 \" \" i; else print \"line \" i \" of the text\" }";
    const std::vector<std::string> args = {
        "-c",
        "exec awk -v n=\"$1\" -v e=\"$2\" -v t=\"$3\" -v o=\"$4\" -v t2=\"$5\" -v o2=\"$6\" \"$7\" >\"$8\"",
        "sh",
        std::to_string(count),
        std::to_string(every),
        tag,
        std::to_string(offset),
        tag2,
        std::to_string(offset2),
        program,
        path};
    const RunResult r = run_program("sh", args, "/", git_environment("/", "/tmp", ""));
    if (r.status != 0)
        throw std::runtime_error("awk failed: " + r.err);
}

// A file of a million lines with a few changes is well within the
// comparison's step budget: merged by korvale, nothing said.
TEST_F(DriverCommand, MillionLineFileIsMergedWithinTheBudget)
{
    const std::string dir = write_side_files();
    const int n = 1000000;
    write_numbered(tmp_.file("sides/o"), n, 0, "", 0);
    write_numbered(tmp_.file("sides/a"), n, n / 10, "ours", 0);
    write_numbered(tmp_.file("sides/b"), n, n / 10, "theirs", n / 20);
    write_numbered(tmp_.file("expected"), n, n / 10, "ours", 0, "theirs", n / 20);
    RunResult r = run_driver({"o", "a", "b", "7", "big.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_program("cmp", {"-s", "sides/a", "expected"}, tmp_.path(), environment()).status, 0)
        << "the million-line file is not the merge";
}

// A comparison that would take more search steps than the budget (here
// every fifth of 200000 lines changed by one side) stops, and git
// merge-file merges the file instead, with the same labels, marker size,
// style and resolution; the one line that says so names the file by its
// path.
TEST_F(DriverCommand, FilePastTheBudgetIsMergedByGit)
{
    const std::string dir = write_side_files();
    const int n = 200000;
    write_numbered(tmp_.file("sides/o"), n, 0, "", 0);
    write_numbered(tmp_.file("sides/a"), n, 5, "ours", 0);
    write_numbered(tmp_.file("sides/b"), n, 10, "theirs", 3);
    const Versions v = {"", tmp_.read("sides/o"), tmp_.read("sides/a"), tmp_.read("sides/b")};
    RunResult r =
        run_driver({"--style=zdiff3", "-Lmine", "-Lold", "-Lyours", "o", "a", "b", "9", "big/many.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "korvale-git-merge: big/many.txt: korvale: the comparison needs more than 200000000 search "
              "steps; merged by git merge-file instead\n");
    EXPECT_TRUE(tmp_.read("sides/a") == git_merge_file(v, {"mine", "old", "yours"}, 9, {"--zdiff3"}))
        << "the file is not git merge-file's merge";
}

// A version that cannot be read is left to git merge-file, which cannot
// read it either: the run fails, with current as it was, and one line says
// why, naming the version by the file's path.
TEST_F(DriverCommand, UnreadableVersionFailsTheMerge)
{
    const std::string dir = write_side_files();
    const std::string ours = tmp_.read("sides/a");
    RunResult r = run_driver({"o", "a", "missing", "7", "p"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "korvale-git-merge: p: korvale: couldn't open file p (other); git merge-file failed too; the "
              "current branch's version is kept\n");
    EXPECT_EQ(tmp_.read("sides/a"), ours);
}

// A version with NUL bytes is not merged: the current branch's version
// stays, as git leaves binary files, and the file is unmerged; also when
// the binary file is too large for korvale.
TEST_F(DriverCommand, FilesWithNulBytesAreLeftToGit)
{
    using namespace std::string_literals;
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xff\xfe";
        for (char c : ascii)
            out += std::string(1, c) + '\0';
        return out;
    };
    const std::string big = numbered_lines(20000);
    const std::vector<Versions> files = {
        {"binary-theirs.txt", "one\ntwo\n", "one\nTWO\n", "one\0two\n"s},
        {"binary-base.txt", "one\0two\n"s, "one\nTWO\n", "ONE\ntwo\n"},
        {"utf16.txt", utf16("one\ntwo\nthree\n"), utf16("ONE\ntwo\nthree\n"), utf16("one\ntwo\nTHREE\n")},
        {"big-binary.txt", big, replace_line(big, "line 5", "LINE 5"), big + "\0"s},
    };
    RunResult r = merge(files);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const Versions& f : files) {
        EXPECT_NE(
            r.err.find("korvale-git-merge: " + f.path +
                       ": holds NUL bytes (binary or UTF-16), not merged: the current branch's version is "
                       "kept\n"),
            std::string::npos)
            << r.err;
        EXPECT_TRUE(work_file(f.path) == f.ours) << f.path;
    }
    expect_nothing_left({"big-binary.txt", "binary-base.txt", "binary-theirs.txt", "utf16.txt"});

    // A control character in the path would break the line: it is shown as '?'.
    const std::string dir = write_side_files();
    tmp_.write("sides/b", "one\0two\n"s);
    RunResult by_hand = run_driver({"o", "a", "b", "7", "new\nline.txt"}, dir);
    EXPECT_EQ(by_hand.status, 1);
    EXPECT_EQ(by_hand.err,
              "korvale-git-merge: new?line.txt: holds NUL bytes (binary or UTF-16), not merged: the "
              "current branch's version is kept\n");
}

// Only changes that touch conflict by default, as in git's merge: changes
// two lines apart merge cleanly; -c<n> widens that, here to a conflict.
TEST_F(DriverCommand, ProximityOption)
{
    const std::string dir = write_side_files();
    RunResult by_default = run_driver({"o", "a", "b", "7", "p"}, dir);
    EXPECT_EQ(by_default.status, 0) << by_default.err;
    EXPECT_EQ(tmp_.read("sides/a"), lf_lines(with_line(with_line(BASE, 2, "TWO"), 5, "FIVE")));

    set_driver("korvale-git-merge -c2 %O %A %B %L %P");
    git_ok({"config", "merge.conflictStyle", "diff3"});
    RunResult r = merge({{"notes.txt", lf_lines(BASE), lf_lines(with_line(BASE, 2, "TWO")),
                          lf_lines(with_line(BASE, 5, "FIVE"))}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(work_file("notes.txt").find("||||||| "), std::string::npos);
    EXPECT_NE(work_file("notes.txt").find("\ntwo\nthree\nfour\nfive\n=======\n"), std::string::npos);
}

// The README's example (examples/notes.*): its changes two lines apart
// conflict for the korvale command, whose proximity is 5, and merge
// cleanly through the driver, as through git's own merge.
TEST_F(DriverCommand, ReadmeExampleMergesCleanly)
{
    const std::string examples = std::string(KORVALE_SOURCE_DIR) + "/examples/";
    auto example = [&](const char* name) {
        std::ifstream in(examples + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const Versions notes = {"notes.txt", example("notes.txt"), example("notes.one"), example("notes.two")};
    ASSERT_FALSE(notes.base.empty());
    RunResult r = merge({notes, twin_of(notes)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(work_file("notes.txt"), work_file("notes.txt.md"));
    expect_nothing_left({});
}

TEST_F(DriverCommand, WrongArgumentsAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"o", "a", "b"},
        {"o", "a", "b", "7", "p", "extra"},
        {"o", "a", "b", "7", "p", "s", "x"},
        {"-k", "o", "a", "b", "7", "p"},
        {"-c", "o", "a", "b", "7", "p"},
        {"-c1x", "o", "a", "b", "7", "p"},
        {"-L"},
        {"-L", "1", "-L", "2", "-L", "3", "-L", "4", "o", "a", "b", "7", "p"},
        {"o", "a", "b", "0", "p"},
        {"o", "a", "b", "x", "p"},
        {"o", "a", "b", "2001", "p"},
        {"o", "a", "b", "-7", "p"},
        {"--style=diff2", "o", "a", "b", "7", "p"},
        {"--style", "diff3", "o", "a", "b", "7", "p"},
        {"--ours", "--theirs", "o", "a", "b", "7", "p"},
        {"--union", "--union", "o", "a", "b", "7", "p"},
        {"--propose", "--union", "o", "a", "b", "7", "p"},
        {"--propose=sometimes", "o", "a", "b", "7", "p"},
    };
    const std::string dir = write_side_files();
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_driver(args, dir);
        EXPECT_EQ(r.status, 255) << testing::PrintToString(args);
        EXPECT_EQ(r.err,
                  "usage: korvale-git-merge [-c<n>] [--style=merge|diff3|zdiff3] [--ours|--theirs|--union] "
                  "[--propose[=always]] [-L label]... base current other [size] path [base-label "
                  "current-label other-label]\n");
        EXPECT_EQ(tmp_.read("sides/a"), lf_lines(with_line(BASE, 2, "TWO")));
    }
    RunResult help = run_driver({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out,
              "usage: korvale-git-merge [-c<n>] [--style=merge|diff3|zdiff3] [--ours|--theirs|--union] "
              "[--propose[=always]] [-L label]... base current other [size] path [base-label current-label "
              "other-label]\n");
    EXPECT_EQ(help.err, "");
}

// The bare form: git runs korvale itself, %A being file1 and outfile.
class BareKorvale : public GitMerge {
  protected:
    void SetUp() override
    {
        GitMerge::SetUp();
        if (IsSkipped())
            return;
        // git runs the driver through the shell: the path is quoted.
        std::string driver = "'";
        driver += absolute_path(testsupport::korvale_binary());
        driver += "' %O %A %B %A";
        set_driver(driver);
    }
};

TEST_F(BareKorvale, CleanMergeCommitsBothChanges)
{
    RunResult r = merge({CLEAN_NOTES}, "docs");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(work_file("docs/notes.txt"), lf_lines(with_line(with_line(BASE, 2, "TWO"), 11, "ELEVEN")));
    EXPECT_EQ(git({"rev-parse", "-q", "--verify", "HEAD^2"}).status, 0) << "no merge commit";
    expect_nothing_left({});
}

// git hands korvale its temporary files under long names beginning with a
// dot; the marker lines show them whole. The difference files, written at
// the top of the work tree, are gone afterwards.
TEST_F(BareKorvale, ConflictLeavesTheBlockAndFailsTheMerge)
{
    RunResult r = merge({CONFLICTING_NOTES}, "docs");
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("CONFLICT (content): Merge conflict in docs/notes.txt"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("KORVALE error: some changes conflict"), std::string::npos) << r.err;
    EXPECT_EQ(masked_markers(work_file("docs/notes.txt")), "one\ntwo\nthree\nfour\nfive\n"
                                                           "<<<= Changes conflict: Original file NAME =>>>\n"
                                                           "six\n"
                                                           "<<<= First changed file NAME =>>>\n"
                                                           "SIX (ours)\n"
                                                           "<<<= Second changed file NAME =>>>\n"
                                                           "Six (theirs)\n"
                                                           "<<<= End of conflicting changes =>>>\n"
                                                           "seven\neight\nnine\nten\neleven\ntwelve\n");
    expect_nothing_left({"docs/notes.txt"});
}

} // namespace

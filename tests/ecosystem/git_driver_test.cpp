// korvale in git merges, through real git: the merge driver command
// korvale-git-merge (clean merges, conflicts, files korvale cannot merge,
// awkward paths), the bare "korvale %O %A %B %A" form, and the work tree git
// is left with in each case.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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
// when it cannot be started.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, std::vector<std::string> env)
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
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    bool timed_out = false;
    return testsupport::collect_run(pid, out_pipe[0], err_pipe[0], 120.0, timed_out);
}

// A marker line with git's temporary name (".merge_file_" and at least six
// letters or digits) shown as NAME and each rule of = or - as one =.
std::string mask_marker(const std::string& line)
{
    const std::string temp_prefix = ".merge_file_";
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, temp_prefix.size(), temp_prefix) == 0) {
            std::size_t end = i + temp_prefix.size();
            while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end])))
                ++end;
            if (end - i - temp_prefix.size() >= 6) {
                out += "NAME";
                i = end;
                continue;
            }
        }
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

// Each side's marker line checked for its length and CR LF, then masked by
// mask_marker; other lines as they are.
std::string masked_markers(const std::string& text)
{
    std::string masked;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        if (line.rfind("<<<", 0) == 0) {
            std::string bare = line.substr(0, line.find('\r'));
            EXPECT_EQ(bare.size(), 79u) << bare;
            EXPECT_EQ(line.substr(bare.size()), "\r\n") << bare;
            line = mask_marker(bare) + "\n";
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
    // ("UU"), and the temporary directory is empty again.
    void expect_nothing_left(const std::vector<std::string>& unmerged)
    {
        std::string expected;
        for (const std::string& path : unmerged)
            expected += "UU " + path + std::string(1, '\0');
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

// The driver command as a user sets it up: korvale-git-merge and korvale on
// PATH, the driver line as the README gives it.
class DriverCommand : public GitMerge {
  protected:
    void SetUp() override
    {
        GitMerge::SetUp();
        if (IsSkipped())
            return;
        path_first_ = directory_of(KORVALE_GIT_MERGE) + ":" +
                      directory_of(absolute_path(testsupport::korvale_binary()));
        set_driver("korvale-git-merge %O %A %B %P");
    }
};

const std::string CONFLICTING_BLOCK_NOTES = "one\ntwo\nthree\n"
                                            "<<<= Changes conflict: Original file NAME =>>>\n"
                                            "four\nfive\nsix\n"
                                            "<<<= First changed file NAME =>>>\n"
                                            "four\nfive\nSIX (ours)\r\n"
                                            "<<<= Second changed file NAME =>>>\n"
                                            "FOUR (theirs)\r\nfive\nsix\n"
                                            "<<<= End of conflicting changes =>>>\n"
                                            "seven\neight\nnine\nten\neleven\ntwelve\n";

const Versions CLEAN_NOTES = {"docs/notes.txt", lf_lines(BASE), lf_lines(with_line(BASE, 11, "ELEVEN")),
                              lf_lines(with_line(BASE, 2, "TWO"))};
const Versions CONFLICTING_NOTES = {"docs/notes.txt", lf_lines(BASE),
                                    lf_lines(with_line(BASE, 6, "SIX (ours)")),
                                    lf_lines(with_line(BASE, 4, "FOUR (theirs)"))};
// The lines korvale brings in, from either side, end in CR LF.
const std::string CLEAN_NOTES_MERGED =
    "one\nTWO\r\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\nELEVEN\r\ntwelve\n";

TEST_F(DriverCommand, CleanMergeCommitsBothChanges)
{
    RunResult r = merge({CLEAN_NOTES}, "docs");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(work_file("docs/notes.txt"), CLEAN_NOTES_MERGED);
    EXPECT_EQ(r.err.find("korvale-git-merge"), std::string::npos) << r.err;
    EXPECT_EQ(git({"rev-parse", "-q", "--verify", "HEAD^2"}).status, 0) << "no merge commit";
    expect_nothing_left({});
}

TEST_F(DriverCommand, ConflictNamesTheVersionsByThePath)
{
    RunResult r = merge({CONFLICTING_NOTES}, "docs");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("CONFLICT (content): Merge conflict in docs/notes.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("korvale-git-merge: docs/notes.txt: changes conflict; search for \"<<<\" in the file\n"),
              std::string::npos)
        << r.err;
    // korvale's own error line, with its CR and bell, is not passed on.
    EXPECT_EQ(r.err.find("KORVALE error"), std::string::npos) << r.err;
    EXPECT_EQ(work_file("docs/notes.txt"),
              "one\ntwo\nthree\n"
              "<<<========== Changes conflict: Original file base/docs/notes.txt ==========>>>\r\n"
              "four\nfive\nsix\n"
              "<<<---------------- First changed file ours/docs/notes.txt ----------------->>>\r\n"
              "four\nfive\nSIX (ours)\r\n"
              "<<<--------------- Second changed file theirs/docs/notes.txt --------------->>>\r\n"
              "FOUR (theirs)\r\nfive\nsix\n"
              "<<<====================== End of conflicting changes =======================>>>\r\n"
              "seven\neight\nnine\nten\neleven\ntwelve\n");
    expect_nothing_left({"docs/notes.txt"});
}

// git quotes %P for the shell; the driver must keep it one word, whatever
// it holds, and take none of it as an option or a command.
TEST_F(DriverCommand, PathWithSpacesQuotesDashesAndShellWords)
{
    const std::string path = "sub dir/-k 'it''s' \"q\" $(touch pwned) `touch pwned` *?.txt";
    RunResult r = merge(
        {{path, lf_lines(BASE), lf_lines(with_line(BASE, 6, "SIX")), lf_lines(with_line(BASE, 4, "FOUR"))}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string text = work_file(path);
    for (const char* marker : {" Changes conflict: Original file base/", " First changed file ours/",
                               " Second changed file theirs/"})
        EXPECT_NE(text.find(marker + path + " >>>\r\n"), std::string::npos) << text;
    EXPECT_FALSE(tmp_.exists("repo/pwned"));
    EXPECT_FALSE(tmp_.exists("pwned"));
    expect_nothing_left({path});
}

// A path that cannot be a name below the copies' directories or that would
// break a marker line gives the copies fixed names.
TEST_F(DriverCommand, PathWithABackslashOrANewlineIsNotUsedInNames)
{
    for (const std::string path : {"back\\slash.txt", "new\nline.txt"}) {
        SCOPED_TRACE(path);
        RunResult r =
            run_program(KORVALE_GIT_MERGE, {"o", "a", "b", path}, write_side_files(), environment());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "korvale-git-merge: file: changes conflict; search for \"<<<\" in the file\n");
        const std::string text = tmp_.read("sides/a");
        EXPECT_NE(text.find(" Changes conflict: Original file base/file "), std::string::npos) << text;
        EXPECT_NE(text.find(" Second changed file theirs/file "), std::string::npos) << text;
    }
}

// korvale stops at 16301 lines; git merge-file then merges the file, with
// git's markers labelled by the path, and no branch's change is lost.
TEST_F(DriverCommand, FileOverTheLineLimitIsMergedByGit)
{
    const std::string base = numbered_lines(20000);
    const std::string ours =
        replace_line(replace_line(base, "line 100", "line 100 (ours)"), "line 10000", "line 10000 (ours)");
    const std::string theirs = replace_line(replace_line(base, "line 19900", "line 19900 (theirs)"),
                                            "line 10000", "line 10000 (theirs)");
    RunResult r = merge({{"big/notes.txt", base, ours, theirs}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("korvale-git-merge: big/notes.txt: korvale: more than 16301 lines in file "
                         "base/big/notes.txt; merged by git merge-file instead\n"),
              std::string::npos)
        << r.err;
    const std::string expected = replace_line(
        replace_line(replace_line(base, "line 100", "line 100 (ours)"), "line 19900", "line 19900 (theirs)"),
        "line 10000",
        "<<<<<<< ours/big/notes.txt\nline 10000 (ours)\n=======\n"
        "line 10000 (theirs)\n>>>>>>> theirs/big/notes.txt");
    EXPECT_TRUE(work_file("big/notes.txt") == expected) << "the work-tree file is not git's merge";
    expect_nothing_left({"big/notes.txt"});
}

// A version with NUL bytes is not merged: the current branch's version
// stays, as git leaves binary files, and the file is unmerged.
TEST_F(DriverCommand, FilesWithNulBytesAreLeftToGit)
{
    using namespace std::string_literals;
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xff\xfe";
        for (char c : ascii)
            out += std::string(1, c) + '\0';
        return out;
    };
    const std::vector<Versions> files = {
        {"binary-theirs.txt", "one\ntwo\n", "one\nTWO\n", "one\0two\n"s},
        {"binary-base.txt", "one\0two\n"s, "one\nTWO\n", "ONE\ntwo\n"},
        {"utf16.txt", utf16("one\ntwo\nthree\n"), utf16("ONE\ntwo\nthree\n"), utf16("one\ntwo\nTHREE\n")},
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
    expect_nothing_left({"binary-base.txt", "binary-theirs.txt", "utf16.txt"});
}

// Without a korvale to run, git merge-file merges (its lines keep their LF).
TEST_F(DriverCommand, KorvaleMissingMergesWithGit)
{
    tmp_.make_dir("lonely");
    std::ifstream script(KORVALE_GIT_MERGE, std::ios::binary);
    std::ostringstream bytes;
    bytes << script.rdbuf();
    tmp_.write("lonely/korvale-git-merge", bytes.str());
    ASSERT_EQ(chmod(tmp_.file("lonely/korvale-git-merge").c_str(), 0755), 0);
    path_first_ = tmp_.file("lonely");
    if (run_program("sh", {"-c", "command -v korvale"}, tmp_.path(), environment()).status == 0)
        GTEST_SKIP() << "a korvale is installed on PATH";

    RunResult r = merge({CLEAN_NOTES});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(
        r.err.find("korvale-git-merge: docs/notes.txt: korvale not found next to korvale-git-merge or on "
                   "PATH; merged by git merge-file instead\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(work_file("docs/notes.txt"), lf_lines(with_line(with_line(BASE, 2, "TWO"), 11, "ELEVEN")));
    expect_nothing_left({});
}

// -c<n> reaches korvale: changes two lines apart conflict by default and
// merge with -c1.
TEST_F(DriverCommand, ProximityOptionIsPassedOn)
{
    set_driver("korvale-git-merge -c1 %O %A %B %P");
    RunResult r = merge({{"notes.txt", lf_lines(BASE), lf_lines(with_line(BASE, 2, "TWO")),
                          lf_lines(with_line(BASE, 5, "FIVE"))}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(work_file("notes.txt"),
              "one\nTWO\r\nthree\nfour\nFIVE\r\nsix\nseven\neight\nnine\nten\neleven\ntwelve\n");
    expect_nothing_left({});
}

TEST_F(DriverCommand, WrongArgumentsAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"o", "a", "b"},
        {"o", "a", "b", "p", "extra"},
        {"-k", "o", "a", "b", "p"},
        {"-c", "o", "a", "b", "p"},
        {"-c1x", "o", "a", "b", "p"},
    };
    const std::string dir = write_side_files();
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_program(KORVALE_GIT_MERGE, args, dir, environment());
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.err, "usage: korvale-git-merge [-c<n>] base current other path\n");
        EXPECT_EQ(tmp_.read("sides/a"), lf_lines(with_line(BASE, 2, "TWO")));
    }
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
    EXPECT_EQ(work_file("docs/notes.txt"), CLEAN_NOTES_MERGED);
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
    EXPECT_EQ(masked_markers(work_file("docs/notes.txt")), CONFLICTING_BLOCK_NOTES);
    expect_nothing_left({"docs/notes.txt"});
}

} // namespace

// korvale as git's merge driver, through real git: two branches change one
// file; a clean merge and a conflicting one, each started from a
// subdirectory, and the work tree git is left with.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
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

// git's environment for the test: its own HOME, no system configuration, no
// GIT_* variable of the caller's (a test run from a git hook would otherwise
// act on the caller's repository), git's messages in English.
std::vector<std::string> git_environment(const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"GIT_", "HOME=", "XDG_CONFIG_HOME=", "LANG=", "LANGUAGE=", "LC_"})
            if (entry.rfind(drop, 0) == 0)
                entry.clear();
        if (!entry.empty())
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back("LC_ALL=C");
    return env;
}

// Runs git with args in dir; status 127 when git cannot be started.
RunResult run_git(const std::string& home, const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> env = git_environment(home);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {"git"};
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
        environ = envp.data();
        execvp("git", argv.data());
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

// A repository whose docs/notes.txt goes to korvale when both branches
// changed it. Branch "theirs" and branch "ours" both start at the base commit.
class GitDriver : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (run_git(tmp_.path(), tmp_.path(), {"--version"}).status == 127)
            GTEST_SKIP() << "git is not installed";
        tmp_.make_dir("repo");
        tmp_.make_dir("repo/docs");
        git_ok({"init", "-q"});
        git_ok({"config", "user.name", "Korvale Test"});
        git_ok({"config", "user.email", "korvale-test@example.com"});
        git_ok({"config", "merge.korvale.name", "korvale"});
        // git runs the driver through the shell: the path is quoted, and %A
        // is both file1 and outfile, since git takes the result from there.
        std::string driver = "'";
        driver += absolute_path(testsupport::korvale_binary());
        driver += "' %O %A %B %A";
        git_ok({"config", "merge.korvale.driver", driver});
        tmp_.write("repo/.gitattributes", "*.txt merge=korvale\n");
        tmp_.write("repo/docs/notes.txt", lf_lines(BASE));
        git_ok({"add", "-A"});
        git_ok({"commit", "-q", "-m", "base"});
    }

    // Commits theirs on one branch and ours on another, then merges theirs
    // into ours from the subdirectory docs.
    RunResult merge(const std::vector<std::string>& ours, const std::vector<std::string>& theirs)
    {
        git_ok({"checkout", "-q", "-b", "theirs"});
        tmp_.write("repo/docs/notes.txt", lf_lines(theirs));
        git_ok({"commit", "-q", "-a", "-m", "theirs"});
        git_ok({"checkout", "-q", "-b", "ours", "HEAD~1"});
        tmp_.write("repo/docs/notes.txt", lf_lines(ours));
        git_ok({"commit", "-q", "-a", "-m", "ours"});
        return run_git(tmp_.path(), tmp_.file("repo/docs"), {"merge", "--no-edit", "theirs"});
    }

    RunResult git(const std::vector<std::string>& args)
    {
        return run_git(tmp_.path(), tmp_.file("repo"), args);
    }

    void git_ok(const std::vector<std::string>& args)
    {
        RunResult r = git(args);
        if (r.status != 0)
            ADD_FAILURE() << "git " << args.at(0) << " failed with status " << r.status << ": " << r.err;
    }

    std::string notes() const { return tmp_.read("repo/docs/notes.txt"); }

    void expect_no_difference_files() const
    {
        for (const char* dir : {"repo/", "repo/docs/"})
            for (const char* name : {"KORVALE1.@@@", "KORVALE2.@@@"})
                EXPECT_FALSE(tmp_.exists(std::string(dir) + name)) << dir << name << " left behind";
    }

    TempDir tmp_;
};

TEST_F(GitDriver, CleanMergeCommitsBothChanges)
{
    RunResult r = merge(with_line(BASE, 11, "ELEVEN"), with_line(BASE, 2, "TWO"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The lines korvale brings in, from either side, end in CR LF.
    EXPECT_EQ(notes(), "one\nTWO\r\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\nELEVEN\r\ntwelve\n");
    EXPECT_EQ(git({"rev-parse", "-q", "--verify", "HEAD^2"}).status, 0) << "no merge commit";
    EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=all"}).out, "");
    expect_no_difference_files();
}

// git hands korvale its temporary files under long names beginning with a
// dot; the marker lines show them whole.
TEST_F(GitDriver, ConflictLeavesTheBlockAndFailsTheMerge)
{
    RunResult r = merge(with_line(BASE, 6, "SIX (ours)"), with_line(BASE, 4, "FOUR (theirs)"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("CONFLICT (content): Merge conflict in docs/notes.txt"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("KORVALE error: some changes conflict"), std::string::npos) << r.err;

    // Each marker line is checked for its length and line end, then masked.
    std::string text = notes(), masked;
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
    EXPECT_EQ(masked, "one\ntwo\nthree\n"
                      "<<<= Changes conflict: Original file NAME =>>>\n"
                      "four\nfive\nsix\n"
                      "<<<= First changed file NAME =>>>\n"
                      "four\nfive\nSIX (ours)\r\n"
                      "<<<= Second changed file NAME =>>>\n"
                      "FOUR (theirs)\r\nfive\nsix\n"
                      "<<<= End of conflicting changes =>>>\n"
                      "seven\neight\nnine\nten\neleven\ntwelve\n");

    EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=all"}).out, "UU docs/notes.txt\n");
    expect_no_difference_files();
}

} // namespace

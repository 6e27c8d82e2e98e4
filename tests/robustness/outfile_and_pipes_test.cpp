// The outfile replaced whole or not at all (through a link, with its
// permission bits, and when the run is interrupted while it writes), and
// inputs read once, so that pipes work as inputs.
#include "compare/edit_script.h"
#include "driver/error_exit.h"
#include "driver/output.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/interrupt.h"
#include "support/child_process.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::error_line;
using testsupport::run_korvale;
using testsupport::TempDir;

const std::string ORIG = "a\nb\nc\nd\ne\nf\ng\nh\ni\n";
const std::string ONE = "a\nB\nc\nd\ne\nf\ng\nh\ni\n";
const std::string TWO = "a\nb\nc\nd\ne\nf\ng\nh\nI\n";
const std::string MERGED = "a\nB\nc\nd\ne\nf\ng\nh\nI\n";

void three_files(const TempDir& dir)
{
    dir.write("o", ORIG);
    dir.write("one", ONE);
    dir.write("two", TWO);
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(Outfile, ASymbolicLinkStaysALinkAndItsTargetIsReplaced)
{
    TempDir dir;
    three_files(dir);
    dir.make_dir("real");
    dir.write("real/merged.txt", "old\n");
    ASSERT_EQ(symlink("real/merged.txt", dir.file("out").c_str()), 0);
    const auto r = run_korvale(dir, {"o", "one", "two", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("out"))));
    EXPECT_EQ(dir.read("real/merged.txt"), MERGED);
    // Nothing was left beside the target or the link: the regular files
    // are the three inputs and the target.
    EXPECT_EQ(dir.files().size(), 4u);
}

TEST(Outfile, PermissionBitsAreKept)
{
    for (const mode_t bits : {mode_t{0640}, mode_t{0600}, mode_t{0755}, mode_t{0444}}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        three_files(dir);
        dir.write("out", "old\n");
        ASSERT_EQ(chmod(dir.file("out").c_str(), bits), 0);
        const auto r = run_korvale(dir, {"o", "one", "two", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("out"), MERGED);
        EXPECT_EQ(mode_of(dir.file("out")) & 07777, bits);
    }
    // A new outfile gets what the umask leaves of 0666, as a created file does.
    TempDir dir;
    three_files(dir);
    const mode_t mask = umask(027);
    const auto r = run_korvale(dir, {"o", "one", "two", "out"});
    umask(mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mode_of(dir.file("out")) & 07777, mode_t{0640});
}

// An interruption noticed while the merge writes outfile (here file1, as
// git's driver recipe has it): the run ends through the break handler,
// which removes the new file, and file1 is as it was. The signal is raised
// before the merge starts, in a child process that runs the stages itself,
// so that the break is acted on at the merge's first copy, when the new
// file exists: no timing decides where it lands.
TEST(Outfile, InterruptDuringTheWriteLeavesFile1AsItWas)
{
    TempDir dir;
    three_files(dir);
    const auto before = dir.files();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(125);
        driver::install_break_handler();
        const lines::LoadedInput o = lines::load_input("o", platform::quiet_progress());
        const lines::LoadedInput one = lines::load_input("one", platform::quiet_progress());
        const lines::LoadedInput two = lines::load_input("two", platform::quiet_progress());
        const lines::EditScript script1 = compare::edit_script(o, one, platform::quiet_progress());
        const lines::EditScript script2 = compare::edit_script(o, two, platform::quiet_progress());
        merge::MergeInputs inputs;
        inputs.origfile = "o";
        inputs.file1 = "one";
        inputs.file2 = "two";
        inputs.origfile_input = &o;
        inputs.file1_input = &one;
        inputs.file2_input = &two;
        inputs.script1 = &script1;
        inputs.script2 = &script2;
        driver::MergeTarget target;
        target.outfile = "one";
        raise(SIGINT);
        if (!platform::break_pending())
            _exit(124);
        driver::merge_to_output(inputs, merge::MergeOptions{}, target, platform::quiet_progress());
        _exit(0); // the break was not acted on
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "124: no signal pending; 0: the merge was not interrupted";
    EXPECT_EQ(dir.files(), before) << "file1 changed, or a new file was left";
}

// The same through the binary, interrupted wherever the signal lands: the
// result is either the whole merge in file1 or file1 as it was, and never a
// stray file. (Which of the two depends on timing; either is right.)
TEST(Outfile, InterruptedRunNeverLeavesAPartialFile1)
{
    std::string orig;
    for (int i = 1; i <= 15000; ++i)
        orig += "a line of the original, number " + std::to_string(i) + "\n";
    const std::string one = "changed first line\n" + orig.substr(orig.find('\n') + 1);
    const std::string two = orig + "appended\n";
    for (const int delay_ms : {0, 2, 5, 10, 20}) {
        SCOPED_TRACE(delay_ms);
        TempDir dir;
        dir.write("o", orig);
        dir.write("one", one);
        dir.write("two", two);
        controltest::Child child = controltest::spawn_korvale(dir, {"o", "one", "two", "one"});
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(child.pid, SIGINT);
        const controltest::Finished f = controltest::finish(child, 60.0);
        ASSERT_FALSE(f.timed_out);
        const std::string now = dir.read("one");
        const std::string merged = "changed first line\n" + orig.substr(orig.find('\n') + 1) + "appended\n";
        // A signal that comes once the merge is in place still ends the run
        // with status 1; file1 then holds the whole merge.
        if (f.run.status == 0)
            EXPECT_EQ(now, merged);
        else
            EXPECT_TRUE(now == one || now == merged) << "file1 holds part of a merge";
        const auto files = dir.files();
        EXPECT_EQ(files.size(), 3u) << "a stray file was left";
    }
}

// Runs a shell command line in dir (bash, for its <(...)), with the korvale
// binary as $KORVALE; returns its status and what it wrote.
testsupport::RunResult run_shell(const TempDir& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.path() + "' && KORVALE='" + testsupport::korvale_binary() +
                             "' bash -c '" + command + "' > .stdout 2> .stderr";
    testsupport::RunResult r;
    const int status = std::system(line.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = dir.read(".stdout");
    r.err = dir.read(".stderr");
    unlink(dir.file(".stdout").c_str());
    unlink(dir.file(".stderr").c_str());
    return r;
}

TEST(PipedInputs, ProcessSubstitutionForEachInput)
{
    if (std::system("command -v bash >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no bash";
    const std::vector<std::string> commands = {
        "\"$KORVALE\" <(cat o) one two out",
        "\"$KORVALE\" o <(cat one) two out",
        "\"$KORVALE\" o one <(cat two) out",
        "\"$KORVALE\" <(cat o) <(cat one) <(cat two)",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        TempDir dir;
        three_files(dir);
        const auto r = run_shell(dir, command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(command.find(" out") != std::string::npos ? dir.read("out") : r.out, MERGED);
        EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
        EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
    }
}

TEST(PipedInputs, TheSameFifoNamedTwiceIsRefused)
{
    TempDir dir;
    three_files(dir);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A writer that gives the FIFO origfile's text once.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(dir.file("fifo").c_str(), O_WRONLY);
        if (fd < 0 || write(fd, ORIG.data(), ORIG.size()) != static_cast<ssize_t>(ORIG.size()))
            _exit(1);
        close(fd);
        _exit(0);
    }
    const auto r = run_korvale(dir, {"fifo", "fifo", "two", "out"});
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line("couldn't open file fifo"));
    EXPECT_FALSE(dir.exists("out"));
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
}

TEST(PipedInputs, ASocketIsRefused)
{
    TempDir dir;
    three_files(dir);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.file("sock");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"sock", "one", "two", "out"},
                                                 {"o", "one", "sock", "out"}}) {
        const auto r = run_korvale(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_line("couldn't open file sock"));
        EXPECT_FALSE(dir.exists("out"));
    }
    close(sock);
}

} // namespace

// The faults a run can meet, as one table: bad outputs, bad inputs, odd file
// contents, limits, output over origfile, a reader that goes away, signals
// in either stage, inputs that change while the run reads them, and a
// working directory that goes away. For each: the exit status, the exact message, what
// the run leaves on disk (no difference file, the user's files untouched,
// only the outputs the row names) and, where the input is one the merge keeps
// in step, the merged bytes.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::TempDir;

namespace {

enum class Stdout { PIPE, DEV_FULL, CLOSED_AFTER_10_BYTES };

// When the row's action (a signal, a change to a file) is taken.
enum class Moment {
    NONE,
    // The first difference file has been made and the search takes a while.
    DURING_COMPARISON,
    // On one processor (so that no worker reads ahead): origfile o and file1
    // one are read through and closed.
    AFTER_FIRST_LOADS,
    // On every processor: origfile o and file1 one are read, and so is
    // file2 two, by the worker that searches the second comparison ahead.
    AFTER_WORKER_LOADS,
    // The test holds the lock of the run's directory, so the run waits
    // after its command line, before it makes anything.
    WHILE_WAITING_FOR_LOCK,
    // The merge writes standard output; the pipe fills and the run blocks.
    DURING_MERGE,
};

// What the outputs (standard output and the files made) hold, against a run
// of the same files left alone.
enum class Result { NOT_CHECKED, WHOLE, CUT_SHORT };

using Action = std::function<void(const TempDir&, pid_t)>;

struct FaultRow {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;
    // The exact standard output, when the row checks it.
    std::optional<std::string> out;
    // Regular files the run may add, with their bytes when the row checks them.
    std::map<std::string, std::optional<std::string>> made;
    Stdout stdout_kind = Stdout::PIPE;
    Moment at = Moment::NONE;
    Action act = {};
    Result result = Result::NOT_CHECKED;
    // The run's working directory below the test's, when not the same.
    std::string cwd = {};
    // Runs in the child before the program starts (a limit, say).
    std::function<void()> in_child = {};
};

std::string lines_of(int n, const std::string& prefix)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// Six unchanged lines between the two changes: more than the default proximity.
const std::string ORIG = "a\nb\nc\nd\ne\nf\ng\nh\ni\n";
const std::string ONE = "a\nB\nc\nd\ne\nf\ng\nh\ni\n";
const std::string TWO = "a\nb\nc\nd\ne\nf\ng\nh\nI\n";
const std::string MERGED = "a\nB\nc\nd\ne\nf\ng\nh\nI\n"; // every line as its file has it

void three_small_files(const TempDir& dir)
{
    dir.write("o", ORIG);
    dir.write("one", ONE);
    dir.write("two", TWO);
}

// Big enough that the merge cannot finish into a pipe nobody reads.
void three_big_files(const TempDir& dir)
{
    std::string orig = lines_of(15000, "an unchanged line of the original, number ");
    dir.write("o", orig);
    dir.write("one", "first line changed\n" + orig.substr(orig.find('\n') + 1));
    dir.write("two", orig + "appended\n");
}

// Files that share only one line, on every hundredth line: a search about
// as costly as there is (files with no line in common at all need none).
void files_sharing_little(const TempDir& dir)
{
    for (const auto& [name, prefix] : {std::pair{"o", "original "}, {"one", "first "}, {"two", "second "}}) {
        std::string text;
        for (int i = 1; i <= 16301; ++i)
            text += i % 100 == 0 ? std::string("shared\n") : prefix + std::to_string(i) + "\n";
        dir.write(name, text);
    }
}

// Files that share one line, on every hundredth line from two thirds in:
// the search's first split is about as costly as a search can be, and it
// comes before any of file1's lines is read again for the difference file.
// (Copies enough that the search cannot take its levels from a few equal
// pairs, which a single copy would let it do at once.)
void files_sharing_one_line(const TempDir& dir)
{
    for (const auto& [name, prefix] : {std::pair{"o", "original "}, {"one", "first "}, {"two", "second "}}) {
        std::string text;
        for (int i = 1; i <= 16301; ++i)
            text += i >= 11000 && i % 100 == 0 ? std::string("shared\n") : prefix + std::to_string(i) + "\n";
        dir.write(name, text);
    }
}

bool is_difference_file(const std::string& name)
{
    return name == "KORVALE1.@@@" || name == "KORVALE2.@@@";
}

Action send(int signal)
{
    return [signal](const TempDir&, pid_t pid) { kill(pid, signal); };
}

Action truncate_to_half(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        struct stat st;
        if (stat(d.file(name).c_str(), &st) != 0 || truncate(d.file(name).c_str(), st.st_size / 2) != 0)
            throw std::runtime_error("cannot truncate " + name);
    };
}

Action append_to(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        std::ofstream out(d.file(name), std::ios::binary | std::ios::app);
        for (int i = 0; i < 100; ++i)
            out << "a line appended while the run reads the file\n";
        if (!out)
            throw std::runtime_error("cannot append to " + name);
    };
}

// What an editor does on saving: the new text under a new name, renamed over.
Action replace_by_rename(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        d.write(name + ".new", "another text\nput in place of the file\n");
        if (std::rename(d.file(name + ".new").c_str(), d.file(name).c_str()) != 0)
            throw std::runtime_error("cannot rename over " + name);
    };
}

// Empties the directory and removes it, as `rm -r` does.
Action remove_directory(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        for (const auto& [path, bytes] : d.files())
            if (path.rfind(name + "/", 0) == 0)
                unlink(d.file(path).c_str());
        if (rmdir(d.file(name).c_str()) != 0)
            throw std::runtime_error("cannot remove " + name);
    };
}

// What a shell's `ulimit -f` does: a file size limit, with SIGXFSZ at its
// default action, which would end the process at the first write past it.
std::function<void()> limit_file_size(rlim_t bytes)
{
    return [bytes] {
        struct rlimit limit = {bytes, bytes};
        signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(125);
    };
}

// Bytes the process has read so far, all its threads together; -1 when the
// kernel does not tell.
long long bytes_read(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// The offsets at which the process has the file at path open, one for each
// of its descriptors on it.
std::vector<long long> open_offsets(pid_t pid, const std::string& path)
{
    std::vector<long long> offsets;
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return offsets;
    const std::string proc = "/proc/" + std::to_string(pid);
    DIR* fds = opendir((proc + "/fd").c_str());
    if (!fds)
        return offsets;
    while (struct dirent* e = readdir(fds)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != real)
            continue;
        std::ifstream info(proc + "/fdinfo/" + e->d_name);
        std::string key;
        long long value;
        if (info >> key >> value && key == "pos:")
            offsets.push_back(value);
    }
    closedir(fds);
    return offsets;
}

long long file_size(const TempDir& dir, const std::string& name)
{
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Keeps the child on the first processor it may use.
void use_one_processor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        _exit(125);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                _exit(125);
            return;
        }
    }
}

// A private mount namespace, held open by a small process, with mounts made
// in it that the test's own view of the file system does not have. A run
// joins it through enter() in its child; the test reads what the run left
// on those mounts through outside(). Needs the privilege to mount (root);
// without it, ok() is false.
class MountNamespace {
  public:
    explicit MountNamespace(const std::function<bool()>& mount_all)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        holder_ = fork();
        if (holder_ < 0)
            throw std::runtime_error("fork failed");
        if (holder_ == 0) {
            const bool made = unshare(CLONE_NEWNS) == 0 &&
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount_all();
            const char answer = made ? '1' : '0';
            if (write(ready[1], &answer, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char answer = '0';
        ok_ = read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
        root_ = "/proc/" + std::to_string(holder_) + "/root";
        namespace_file_ = "/proc/" + std::to_string(holder_) + "/ns/mnt";
    }
    ~MountNamespace()
    {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    MountNamespace(const MountNamespace&) = delete;
    MountNamespace& operator=(const MountNamespace&) = delete;

    bool ok() const { return ok_; }
    // In a run's child: moves it into the namespace and back into dir, since
    // joining a mount namespace moves a process to its root.
    void enter(const std::string& dir) const
    {
        const int fd = open(namespace_file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNS) != 0 || chdir(dir.c_str()) != 0)
            _exit(125);
        close(fd);
    }
    std::string outside(const std::string& path) const { return root_ + path; }

  private:
    pid_t holder_ = -1;
    bool ok_ = false;
    std::string root_;
    std::string namespace_file_;
};

// A mount namespace in which directory dir is read-only but its one file
// file stays writable: the file's own bind mount is made first, so that it
// keeps its write access when the directory's is made read-only under it.
MountNamespace read_only_directory_but(const std::string& dir, const std::string& file)
{
    return MountNamespace([&] {
        return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
}

// A file's bytes as seen from outside a mount namespace.
std::string bytes_outside(const MountNamespace& ns, const std::string& path)
{
    std::ifstream in(ns.outside(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a directory as seen from outside a mount namespace, "." and
// ".." left out; empty where it cannot be listed.
std::vector<std::string> names_outside(const MountNamespace& ns, const std::string& dir)
{
    std::vector<std::string> names;
    DIR* listing = opendir(ns.outside(dir).c_str());
    if (!listing)
        return names;
    while (const dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

// The user's files as the run should leave them: every regular file but the
// difference files and the outputs the row names.
std::map<std::string, std::string> user_files(const TempDir& dir, const FaultRow& row)
{
    std::map<std::string, std::string> files = dir.files();
    for (auto it = files.begin(); it != files.end();)
        it = is_difference_file(it->first.substr(it->first.rfind('/') + 1)) || row.made.count(it->first)
                 ? files.erase(it)
                 : std::next(it);
    return files;
}

// Runs the row in dir. The user's files are taken before the run, or right
// after the row's action when it changes some of them.
testsupport::RunResult run_row(const TempDir& dir, const FaultRow& row, std::string& problem,
                               std::map<std::string, std::string>& expected_files)
{
    expected_files = user_files(dir, row);
    int lock_fd = -1;
    if (row.at == Moment::WHILE_WAITING_FOR_LOCK) {
        lock_fd = open(dir.file(row.cwd.empty() ? "." : row.cwd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the run's directory");
    }
    const long long first_loads =
        row.at == Moment::AFTER_WORKER_LOADS
            ? file_size(dir, "o") + file_size(dir, "one") + file_size(dir, "two")
            : file_size(dir, "o") + file_size(dir, "one");
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_fd = out_pipe[1];
    if (row.stdout_kind == Stdout::DEV_FULL)
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const std::string cwd = row.cwd;
    const bool one_processor = row.at == Moment::AFTER_FIRST_LOADS;
    const std::function<void()> in_child = row.in_child;
    const pid_t pid = testsupport::spawn_korvale(dir, row.args, out_fd, err_pipe[1], [&] {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (one_processor)
            use_one_processor();
        if (in_child)
            in_child();
    });
    if (out_fd != out_pipe[1])
        close(out_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    controltest::Child child{pid, out_pipe[0], err_pipe[0]};

    std::string head;
    if (row.stdout_kind == Stdout::CLOSED_AFTER_10_BYTES) {
        // What `korvale ... | head -c 10` does to the run.
        char buffer[10];
        std::size_t got = 0;
        while (got < sizeof buffer && controltest::wait_readable(child.out, 20000)) {
            const ssize_t n = read(child.out, buffer + got, sizeof buffer - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        head.assign(buffer, got);
        close(child.out);
        child.out = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // The run is stopped from the moment the test has found it at until the
    // row's action is done, so that the moment the test checks is the one
    // the action meets.
    bool stopped = false;
    if (row.at == Moment::DURING_COMPARISON) {
        // The first difference file is made as the comparison starts, after
        // the signal handlers are in place; the search then takes a while.
        for (int waited = 0; waited < 20000 && !dir.exists("KORVALE1.@@@"); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = controltest::stop(pid);
        if (!stopped)
            problem = "the run could not be stopped";
        else if (dir.exists("out"))
            problem = "the comparison was over before the signal was sent";
    }
    // The files are read through once the process has read their bytes
    // (and a few of its own) and has closed them again: each is read once,
    // whole, and closed at once.
    const bool after_loads = row.at == Moment::AFTER_FIRST_LOADS || row.at == Moment::AFTER_WORKER_LOADS;
    auto loaded = [&] {
        const long long read = bytes_read(pid);
        return read >= first_loads && open_offsets(pid, dir.file("one")).empty() &&
               (row.at != Moment::AFTER_WORKER_LOADS || open_offsets(pid, dir.file("two")).empty());
    };
    if (after_loads) {
        bool seen = false;
        for (int waited = 0; waited < 20000 && !(seen = loaded()) && bytes_read(pid) >= 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = seen && controltest::stop(pid);
        if (!seen)
            problem = "the run was not seen reading the files";
        else if (!stopped)
            problem = "the run could not be stopped";
        // Any moment after the files' one read will do: nothing the run
        // does later reads them again.
    }
    if (row.at == Moment::WHILE_WAITING_FOR_LOCK && !controltest::waits_for_a_lock(pid))
        problem = "the run did not wait for the lock";
    // Once the merge has written, it fills the pipe the test leaves unread
    // and blocks there until the row's action.
    if (row.at == Moment::DURING_MERGE && !controltest::wait_readable(child.out, 20000))
        problem = "the merge wrote nothing";
    if (row.act) {
        row.act(dir, pid);
        expected_files = user_files(dir, row);
    }
    if (stopped)
        controltest::resume(pid);
    if (lock_fd >= 0)
        close(lock_fd);
    controltest::Finished f = controltest::finish(child, 60.0);
    if (f.timed_out)
        problem = "the run did not end";
    f.run.out = head + f.run.out;
    return f.run;
}

// The outputs of the row's run against those of the same files left alone.
void expect_result(const FaultRow& row, const std::string& name, const std::string& got,
                   const std::string& whole)
{
    if (row.result == Result::WHOLE) {
        EXPECT_TRUE(got == whole) << name << " is not the whole result";
    } else {
        EXPECT_FALSE(got.empty()) << name << " is empty";
        EXPECT_LT(got.size(), whole.size()) << name << " is not cut short";
        EXPECT_EQ(whole.compare(0, got.size(), got), 0) << name << " is not the start of the whole result";
    }
}

// Runs a row in dir, set up already, and checks everything it names.
void check_row(const TempDir& dir, const FaultRow& row)
{
    std::map<std::string, std::string> expected_files;
    std::string problem;
    const testsupport::RunResult r = run_row(dir, row, problem, expected_files);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    if (row.out) {
        EXPECT_TRUE(r.out == *row.out) << "standard output: " << r.out.substr(0, 200);
    }

    std::map<std::string, std::string> after = dir.files();
    for (const auto& [name, bytes] : expected_files) {
        auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " was changed or removed";
    }
    for (const auto& [name, bytes] : after) {
        if (expected_files.count(name))
            continue;
        EXPECT_FALSE(is_difference_file(name.substr(name.rfind('/') + 1))) << name << " was left behind";
        auto made = row.made.find(name);
        if (made == row.made.end()) {
            ADD_FAILURE() << name << " was made";
            continue;
        }
        if (made->second) {
            EXPECT_TRUE(bytes == *made->second) << name << " holds the wrong bytes";
        }
    }
    for (const auto& [name, bytes] : row.made)
        EXPECT_TRUE(after.count(name)) << name << " was not made";

    if (row.result == Result::NOT_CHECKED)
        return;
    TempDir again;
    row.setup(again);
    FaultRow alone = row;
    alone.at = Moment::NONE;
    alone.act = nullptr;
    alone.in_child = nullptr;
    alone.stdout_kind = Stdout::PIPE;
    std::map<std::string, std::string> unused;
    const testsupport::RunResult whole = run_row(again, alone, problem, unused);
    if (!whole.out.empty())
        expect_result(row, "standard output", r.out, whole.out);
    for (const auto& [name, bytes] : row.made)
        if (after.count(name) && again.exists(name))
            expect_result(row, name, after[name], again.read(name));
}

// check_row for a row whose outfile existed before the run and is replaced.
void check_row_with_files(const TempDir& dir, FaultRow row,
                          const std::map<std::string, std::optional<std::string>>& replaced)
{
    for (const auto& [name, bytes] : replaced)
        row.made[name] = bytes;
    check_row(dir, row);
}

} // namespace

TEST(FaultTable, EveryFaultEndsCleanlyAndLosesNothing)
{
    const std::string two_thousand_five_hundred(2500, 'x');
    const std::string three_hundred_tabs = std::string(300, '\t') + "z";
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919 + i / 13) & 0xff);
    const std::vector<FaultRow> rows = {
        // Outputs that cannot be written.
        {"outfile /dev/full",
         three_small_files,
         {"o", "one", "two", "/dev/full"},
         1,
         error_line("output failed, disk probably full"),
         "",
         {}},
        {"standard output /dev/full",
         three_small_files,
         {"o", "one", "two"},
         1,
         error_line("output failed, disk probably full"),
         std::nullopt,
         {},
         Stdout::DEV_FULL},
        {"standard output closed after 10 bytes",
         three_big_files,
         {"o", "one", "two"},
         1,
         error_line("output failed, disk probably full"),
         "first line",
         {},
         Stdout::CLOSED_AFTER_10_BYTES},
        {"difference file name taken by a directory",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("KORVALE1.@@@");
         },
         {"o", "one", "two", "out"},
         1,
         error_line("couldn't create difference file KORVALE1.@@@"),
         "",
         {}},
        {"outfile a directory holding a directory of origfile's name",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
             d.make_dir("sub/o");
         },
         {"o", "one", "two", "sub"},
         1,
         error_line("couldn't create output file sub/o"),
         "",
         {}},
        {"outfile a directory: origfile's name in it",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"o", "one", "two", "sub"},
         0,
         "",
         "",
         {{"sub/o", MERGED}}},
        {"outfile in a missing directory",
         three_small_files,
         {"o", "one", "two", "missing/out"},
         1,
         error_line("couldn't create output file missing/out"),
         "",
         {}},
        // Inputs that cannot be read.
        {"origfile a directory",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"sub", "one", "two", "out"},
         1,
         error_line("couldn't open file sub"),
         "",
         {}},
        {"file1 a directory without origfile's name in it",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"o", "sub", "two", "out"},
         1,
         error_line("couldn't open file sub/o"),
         "",
         {}},
        {"file2 missing",
         three_small_files,
         {"o", "one", "nothing", "out"},
         1,
         error_line("couldn't open file nothing"),
         "",
         {}},
        // Odd contents.
        {"all three empty",
         [](const TempDir& d) {
             d.write("o", "");
             d.write("one", "");
             d.write("two", "");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", ""}}},
        {"binary bytes, unchanged on both sides",
         [&](const TempDir& d) {
             d.write("o", binary);
             d.write("one", binary);
             d.write("two", binary);
         },
         {"o", "one", "two"},
         0,
         "",
         binary,
         {}},
        {"NUL bytes in an unchanged line",
         [](const TempDir& d) {
             d.write("o", std::string("a\0b\nc\n", 6));
             d.write("one", std::string("a\0b\nC\n", 6));
             d.write("two", std::string("a\0b\nc\n", 6));
         },
         {"o", "one", "two"},
         0,
         "",
         std::string("a\0b\nC\n", 6),
         {}},
        {"a 2500-byte line, unchanged",
         [&](const TempDir& d) {
             d.write("o", "a\n" + two_thousand_five_hundred + "\nc\n");
             d.write("one", "a\n" + two_thousand_five_hundred + "\nC\n");
             d.write("two", "A\n" + two_thousand_five_hundred + "\nc\n");
         },
         {"-c0", "o", "one", "two"},
         0,
         "",
         "A\n" + two_thousand_five_hundred + "\nC\n",
         {}},
        // A line wider than 2000 columns once its tabs are expanded is two
        // lines to the comparison, and a lone CR ends a line: the merge cuts
        // origfile the same way, so the change lands on its own line.
        {"a line of 300 tabs",
         [&](const TempDir& d) {
             d.write("o", three_hundred_tabs + "\nc\nd\ne\n");
             d.write("one", three_hundred_tabs + "\nc\nD\ne\n");
             d.write("two", three_hundred_tabs + "\nc\nd\ne\n");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", three_hundred_tabs + "\nc\nD\ne\n"}}},
        {"lines ended by CR alone",
         [](const TempDir& d) {
             d.write("o", "a\rb\rc\r");
             d.write("one", "a\rb\rc\r");
             d.write("two", "a\rB\rc\r");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", "a\rB\rc\r"}}},
        // Limits.
        {"16301 lines",
         [](const TempDir& d) {
             const std::string text = lines_of(16301, "");
             d.write("o", text);
             d.write("one", text);
             d.write("two", text);
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", lines_of(16301, "")}}},
        {"16302 lines",
         [](const TempDir& d) {
             d.write("o", lines_of(16302, ""));
             d.write("one", "x\n");
             d.write("two", "y\n");
         },
         {"o", "one", "two", "out"},
         1,
         error_line("more than 16301 lines in file o"),
         "",
         {}},
        // The second comparison is searched ahead on a worker; its faults
        // still show only in their place, after the first comparison's.
        {"file2 over the line limit",
         [](const TempDir& d) {
             three_small_files(d);
             d.write("two", lines_of(16302, ""));
         },
         {"o", "one", "two", "out"},
         1,
         error_line("more than 16301 lines in file two"),
         "",
         {}},
        {"file1 over the line limit, file2 missing",
         [](const TempDir& d) {
             three_small_files(d);
             d.write("one", lines_of(16302, ""));
         },
         {"o", "one", "nothing", "out"},
         1,
         error_line("more than 16301 lines in file one"),
         "",
         {}},
        // An outfile that is origfile under another name.
        {"outfile a hard link to origfile",
         [](const TempDir& d) {
             three_small_files(d);
             if (link(d.file("o").c_str(), d.file("o.link").c_str()) != 0)
                 throw std::runtime_error("link failed");
         },
         {"o", "one", "two", "o.link"},
         1,
         error_line("output file o.link is the same file as origfile"),
         "",
         {}},
        {"outfile a symbolic link to origfile",
         [](const TempDir& d) {
             three_small_files(d);
             if (symlink("o", d.file("o.sym").c_str()) != 0)
                 throw std::runtime_error("symlink failed");
         },
         {"o", "one", "two", "o.sym"},
         1,
         error_line("output file o.sym is the same file as origfile"),
         "",
         {}},
        // Signals. A run stopped in its comparison has no outfile yet; one
        // stopped in its merge keeps on standard output what it wrote.
        {"SIGINT during the comparison",
         files_sharing_little,
         {"o", "one", "two", "out"},
         1,
         "",
         "",
         {},
         Stdout::PIPE,
         Moment::DURING_COMPARISON,
         send(SIGINT)},
        {"SIGTERM during the comparison",
         files_sharing_little,
         {"o", "one", "two", "out"},
         1,
         "",
         "",
         {},
         Stdout::PIPE,
         Moment::DURING_COMPARISON,
         send(SIGTERM)},
        {"SIGINT during the merge",
         three_big_files,
         {"o", "one", "two"},
         1,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         send(SIGINT),
         Result::CUT_SHORT},
        {"SIGTERM during the merge",
         three_big_files,
         {"o", "one", "two"},
         1,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         send(SIGTERM),
         Result::CUT_SHORT},
        // Inputs that change while the merge writes: each was read once,
        // whole, before the merge began, so the merge is that of the files
        // as the run read them. Changes after a file's read have their own
        // test below.
        {"origfile truncated while the merge writes",
         three_big_files,
         {"o", "one", "two"},
         0,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         truncate_to_half("o"),
         Result::WHOLE},
        {"origfile appended to while the merge writes",
         three_big_files,
         {"o", "one", "two"},
         0,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         append_to("o"),
         Result::WHOLE},
        {"origfile replaced by a rename while the merge writes",
         three_big_files,
         {"o", "one", "two"},
         0,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         replace_by_rename("o"),
         Result::WHOLE},
        // An outfile that cannot grow: the write that fails is reported, and
        // no outfile is left, not even the start of one.
        {"outfile past the file size limit",
         three_big_files,
         {"o", "one", "two", "out"},
         1,
         error_line("output failed, disk probably full"),
         "",
         {},
         Stdout::PIPE,
         Moment::NONE,
         nullptr,
         Result::NOT_CHECKED,
         "",
         limit_file_size(65536)},
        // The same with outfile file1, as a git merge driver runs it: the
        // user's own version is left as it was.
        {"outfile file1, past the file size limit",
         three_big_files,
         {"o", "one", "two", "one"},
         1,
         error_line("output failed, disk probably full"),
         "",
         {},
         Stdout::PIPE,
         Moment::NONE,
         nullptr,
         Result::NOT_CHECKED,
         "",
         limit_file_size(65536)},
        // The working directory removed: before the first difference file
        // is made, nothing can be made; once the merge has its files open, it
        // finishes.
        {"current directory removed while the run waits to start",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("work");
         },
         {"../o", "../one", "../two", "../out"},
         1,
         error_line("couldn't create difference file KORVALE1.@@@"),
         "",
         {},
         Stdout::PIPE,
         Moment::WHILE_WAITING_FOR_LOCK,
         remove_directory("work"),
         Result::NOT_CHECKED,
         "work"},
        {"current directory removed while the merge writes",
         [](const TempDir& d) {
             three_big_files(d);
             d.make_dir("work");
         },
         {"../o", "../one", "../two"},
         0,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Moment::DURING_MERGE,
         remove_directory("work"),
         Result::WHOLE,
         "work"},
    };

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.setup(dir);
        check_row(dir, row);
    }
}

// Permission bits do not stop root from writing, so as root the directory
// is made read-only by a read-only bind mount over itself, which nobody can
// write through; others get a directory without write permission.
TEST(FaultTable, CurrentDirectoryNotWritable)
{
    TempDir dir;
    three_small_files(dir);
    const FaultRow row = {"current directory not writable",
                          three_small_files,
                          {"o", "one", "two", "out"},
                          1,
                          error_line("couldn't create difference file KORVALE1.@@@"),
                          "",
                          {}};
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        check_row(dir, row);
        chmod(dir.path().c_str(), 0755);
        return;
    }
    const std::string path = dir.path();
    MountNamespace ns([&] {
        return mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
    if (!ns.ok())
        GTEST_SKIP()
            << "running as root without the privilege to mount, so no directory can be made read-only";
    FaultRow in_namespace = row;
    in_namespace.in_child = [&] { ns.enter(path); };
    check_row(dir, in_namespace);
}

// An outfile in a directory where no new file can be made: the merge cannot
// write a new file beside it to rename, so it writes outfile in place. As
// root the directory is a read-only bind mount with the outfile itself
// mounted read-write on top; others get a directory without write
// permission. The run's own directory stays writable.
TEST(FaultTable, OutfileInADirectoryWhereNoFileCanBeMade)
{
    TempDir dir;
    three_small_files(dir);
    dir.make_dir("fixed");
    dir.write("fixed/out", "the user's old text\n");
    const FaultRow row = {"outfile in a directory where no file can be made",
                          three_small_files,
                          {"o", "one", "two", "fixed/out"},
                          0,
                          "",
                          "",
                          {}};
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.file("fixed").c_str(), 0555), 0);
        check_row_with_files(dir, row, {{"fixed/out", MERGED}});
        chmod(dir.file("fixed").c_str(), 0755);
        return;
    }
    const std::string fixed = dir.file("fixed");
    const std::string out = dir.file("fixed/out");
    const MountNamespace ns = read_only_directory_but(fixed, out);
    if (!ns.ok())
        GTEST_SKIP() << "running as root without the privilege to mount, so no directory can be made read-only";
    FaultRow in_namespace = row;
    const std::string path = dir.path();
    in_namespace.in_child = [&] { ns.enter(path); };
    in_namespace.made = {};
    // The outfile's mount is shared with the test's view: the merge is seen
    // in place, and nothing else appeared in the read-only directory.
    std::map<std::string, std::string> before = dir.files();
    std::string problem;
    std::map<std::string, std::string> unused;
    const testsupport::RunResult r = run_row(dir, in_namespace, problem, unused);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_outside(ns, out), MERGED);
    EXPECT_EQ(names_outside(ns, fixed), std::vector<std::string>{"out"})
        << "a file was made in the read-only directory";
}

// file1 named as outfile, in a directory where no new file can be made: a
// write in place that failed midway would leave part of the merge where the
// user's own version was, so the run refuses before writing anything and
// file1 keeps its bytes. Set up as in the test above.
TEST(FaultTable, File1AsOutfileWhereNoNewFileCanBeMadeIsKept)
{
    TempDir dir;
    three_small_files(dir);
    dir.make_dir("fixed");
    dir.write("fixed/one", ONE);
    const std::string expected_error = error_line("couldn't create output file fixed/one");
    const FaultRow row = {"file1 as outfile in a directory where no file can be made",
                          [](const TempDir& d) {
                              three_small_files(d);
                              d.make_dir("fixed");
                              d.write("fixed/one", ONE);
                          },
                          {"o", "fixed/one", "two", "fixed/one"},
                          1,
                          expected_error,
                          "",
                          {}};
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.file("fixed").c_str(), 0555), 0);
        check_row(dir, row);
        chmod(dir.file("fixed").c_str(), 0755);
        return;
    }
    const std::string fixed = dir.file("fixed");
    const std::string one = dir.file("fixed/one");
    const MountNamespace ns = read_only_directory_but(fixed, one);
    if (!ns.ok())
        GTEST_SKIP() << "running as root without the privilege to mount, so no directory can be made read-only";
    FaultRow in_namespace = row;
    const std::string path = dir.path();
    in_namespace.in_child = [&] { ns.enter(path); };
    std::string problem;
    std::map<std::string, std::string> unused;
    const testsupport::RunResult r = run_row(dir, in_namespace, problem, unused);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected_error);
    EXPECT_EQ(bytes_outside(ns, one), ONE);
    for (const auto& [name, bytes] : dir.files())
        EXPECT_FALSE(is_difference_file(name.substr(name.rfind('/') + 1))) << name << " was left behind";
}

// An outfile the user may not write is not replaced, though its directory
// would take a new file beside it: its open fails, as it always did. As
// root, who may write any file, it is a read-only bind mount of itself;
// others get a file without write permission.
TEST(FaultTable, OutfileTheUserMayNotWrite)
{
    TempDir dir;
    three_small_files(dir);
    dir.write("out", "read-only text\n");
    const FaultRow row = {"outfile the user may not write",
                          [](const TempDir& d) {
                              three_small_files(d);
                              d.write("out", "read-only text\n");
                          },
                          {"o", "one", "two", "out"},
                          1,
                          error_line("couldn't create output file out"),
                          "",
                          {}};
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0444), 0);
        check_row(dir, row);
        return;
    }
    const std::string out = dir.file("out");
    MountNamespace ns([&] {
        return mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
    if (!ns.ok())
        GTEST_SKIP() << "running as root without the privilege to mount, so no file can be made read-only";
    FaultRow in_namespace = row;
    const std::string path = dir.path();
    in_namespace.in_child = [&] { ns.enter(path); };
    check_row(dir, in_namespace);
}

// A small file system that the outfile fills halfway through the merge: the
// failed write is reported, the outfile that was there is kept as it was,
// and the new file that was to replace it is removed. (The fault table's
// file size limit rows meet the same failure without the privilege to
// mount.)
TEST(FaultTable, OutfileOnAFileSystemThatFillsUp)
{
    TempDir dir;
    three_big_files(dir);
    dir.make_dir("small");
    const std::string small = dir.file("small");
    MountNamespace ns([&] { return mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0; });
    if (!ns.ok())
        GTEST_SKIP() << "no privilege to mount a small file system";
    FaultRow row = {"outfile on a file system that fills up",
                    three_big_files,
                    {"o", "one", "two", "small/out"},
                    1,
                    error_line("output failed, disk probably full"),
                    "",
                    {}};
    const std::string path = dir.path();
    row.in_child = [&] {
        ns.enter(path);
        std::ofstream(small + "/out", std::ios::binary) << "the user's own text\n";
    };
    // The outfile is on the small file system only, where the test's view
    // of the directory does not show it.
    check_row(dir, row);

    std::ifstream in(ns.outside(small + "/out"), std::ios::binary);
    ASSERT_TRUE(in) << "the outfile is gone";
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the user's own text\n");
    EXPECT_EQ(names_outside(ns, small), std::vector<std::string>{"out"}) << "a new file was left beside the outfile";
}

// Inputs changed after the run read them: each input is read once, so the
// run merges what it read, whole, and the user's new versions are left
// alone. The moment is found from the bytes the process has read, so these
// rows need the binary to be the process that reads (not under an emulator
// that reads its own files).
TEST(FaultTable, InputChangedBetweenItsReads)
{
    const std::string conflicts = error_line("some changes conflict; search for \"<<<\" in the output file");
    const std::vector<FaultRow> rows = {
        {"origfile replaced by a rename after the run read it",
         [](const TempDir& d) {
             files_sharing_one_line(d);
             d.write("out", "the user's own text\n");
         },
         {"o", "one", "two", "out"},
         1,
         conflicts,
         "",
         {{"out", std::nullopt}},
         Stdout::PIPE,
         Moment::AFTER_FIRST_LOADS,
         replace_by_rename("o"),
         Result::WHOLE},
        {"file1 truncated after the run read it",
         files_sharing_one_line,
         {"o", "one", "two", "out"},
         1,
         conflicts,
         "",
         {{"out", std::nullopt}},
         Stdout::PIPE,
         Moment::AFTER_FIRST_LOADS,
         truncate_to_half("one"),
         Result::WHOLE},
        {"file1 appended to after the run read it",
         files_sharing_one_line,
         {"o", "one", "two", "out"},
         1,
         conflicts,
         "",
         {{"out", std::nullopt}},
         Stdout::PIPE,
         Moment::AFTER_FIRST_LOADS,
         append_to("one"),
         Result::WHOLE},
        {"file1 replaced by a rename after the run read it",
         files_sharing_one_line,
         {"o", "one", "two", "out"},
         1,
         conflicts,
         "",
         {{"out", std::nullopt}},
         Stdout::PIPE,
         Moment::AFTER_FIRST_LOADS,
         replace_by_rename("one"),
         Result::WHOLE},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.setup(dir);
        check_row(dir, row);
    }
}

// The second comparison is searched ahead on a worker while the first one
// runs; the file2 the worker read is the one the merge writes from.
TEST(FaultTable, File2ReplacedAfterTheWorkerReadIt)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor: no comparison is searched ahead";
    TempDir dir;
    files_sharing_one_line(dir);
    check_row(dir, {"file2 replaced by a rename after the worker read it",
                    files_sharing_one_line,
                    {"o", "one", "two", "out"},
                    1,
                    error_line("some changes conflict; search for \"<<<\" in the output file"),
                    "",
                    {{"out", std::nullopt}},
                    Stdout::PIPE,
                    Moment::AFTER_WORKER_LOADS,
                    replace_by_rename("two"),
                    Result::WHOLE});
}

namespace {

const std::string KEEP = lines_of(100, "a line of the user's own file, number ");

// The three small files, the user's keep.txt, and a link to keep.txt named
// like a difference file: a symbolic or a hard one.
std::function<void(const TempDir&)> linked_to_keep(const std::string& name, bool hard)
{
    return [name, hard](const TempDir& d) {
        three_small_files(d);
        d.write("keep.txt", KEEP);
        const int made = hard ? link(d.file("keep.txt").c_str(), d.file(name).c_str())
                              : symlink("keep.txt", d.file(name).c_str());
        if (made != 0)
            throw std::runtime_error("cannot link " + name);
    };
}

// A symbolic link named like a difference file that leads to no file yet.
std::function<void(const TempDir&)> dangling(const std::string& name)
{
    return [name](const TempDir& d) {
        three_small_files(d);
        if (symlink("missing.txt", d.file(name).c_str()) != 0)
            throw std::runtime_error("cannot link " + name);
    };
}

// Standard output on a file of the run's directory, as the shell's
// `1<>name` (O_RDWR) or `>>name` (O_WRONLY | O_APPEND) gives it.
std::function<void()> stdout_on(const std::string& name, int flags)
{
    return [name, flags] {
        const int fd = open(name.c_str(), flags | O_CLOEXEC);
        if (fd < 0 || dup2(fd, 1) != 1)
            _exit(125);
    };
}

// A run with no outfile whose standard output is name, opened with flags,
// refused since name is origfile.
FaultRow stdout_row(const char* what, std::function<void(const TempDir&)> setup,
                    const std::vector<std::string>& args, const std::string& name, int flags)
{
    return {what,
            std::move(setup),
            args,
            1,
            error_line("standard output is the same file as origfile"),
            "",
            {},
            Stdout::PIPE,
            Moment::NONE,
            nullptr,
            Result::NOT_CHECKED,
            "",
            stdout_on(name, flags)};
}

} // namespace

// Names that could lead the run to a file it must not write: a link named
// like a difference file, a standard output that is origfile, and names
// that begin with a blank. The file a link leads to stays as it was, the
// run's own result is whole, and nothing of the difference files' names is
// left behind, neither file nor link.
TEST(FaultTable, NoNameLeadsTheRunToAnotherFile)
{
    const std::vector<FaultRow> rows = {
        {"KORVALE1.@@@ a symbolic link to the user's file",
         linked_to_keep("KORVALE1.@@@", false),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"KORVALE2.@@@ a symbolic link to the user's file",
         linked_to_keep("KORVALE2.@@@", false),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"KORVALE1.@@@ a hard link to the user's file",
         linked_to_keep("KORVALE1.@@@", true),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"KORVALE2.@@@ a hard link to the user's file",
         linked_to_keep("KORVALE2.@@@", true),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        // The file the link names is not made.
        {"KORVALE1.@@@ a dangling symbolic link",
         dangling("KORVALE1.@@@"),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"KORVALE2.@@@ a dangling symbolic link",
         dangling("KORVALE2.@@@"),
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        // With no outfile, a standard output that is origfile, under any
        // name, is refused before anything is written.
        stdout_row("standard output origfile, opened read-write (1<>o)", three_small_files,
                   {"o", "one", "two"}, "o", O_RDWR),
        stdout_row("standard output origfile, opened to append (>>o)", three_small_files, {"o", "one", "two"},
                   "o", O_WRONLY | O_APPEND),
        stdout_row(
            "standard output a hard link to origfile (1<>o.link)",
            [](const TempDir& d) {
                three_small_files(d);
                if (link(d.file("o").c_str(), d.file("o.link").c_str()) != 0)
                    throw std::runtime_error("link failed");
            },
            {"o", "one", "two"}, "o.link", O_RDWR),
        // A name that begins with a blank names that file, not the one
        // without the blank beside it, in each of the four places.
        {"origfile with a leading blank, outfile a directory",
         [](const TempDir& d) {
             three_small_files(d);
             d.write(" o", ORIG);
             d.make_dir("sub");
         },
         {" o", "one", "two", "sub"},
         0,
         "",
         "",
         {{"sub/ o", MERGED}}},
        {"file1 with a leading blank",
         [](const TempDir& d) {
             three_small_files(d);
             d.write(" one", ONE);
             d.write("one", ORIG);
         },
         {"o", " one", "two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"file2 with a leading blank",
         [](const TempDir& d) {
             three_small_files(d);
             d.write(" two", TWO);
             d.write("two", ORIG);
         },
         {"o", "one", " two", "out"},
         0,
         "",
         "",
         {{"out", MERGED}}},
        {"outfile with a leading blank",
         three_small_files,
         {"o", "one", "two", " out"},
         0,
         "",
         "",
         {{" out", MERGED}}},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.setup(dir);
        check_row(dir, row);
        for (const char* name : {"KORVALE1.@@@", "KORVALE2.@@@"})
            EXPECT_FALSE(dir.exists(name)) << name << " is left behind";
    }
}

// Standard output on a file named like a difference file (`> KORVALE1.@@@`):
// replacing that name would leave the merge in a file without a name, so
// the run is refused and the file is left as it was.
TEST(FaultTable, StandardOutputNamedLikeADifferenceFile)
{
    for (const char* name : {"KORVALE1.@@@", "KORVALE2.@@@"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        three_small_files(dir);
        dir.write(name, "");
        const auto before = dir.files();
        const int out = open(dir.file(name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(out, 0);
        int err_pipe[2];
        ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
        const pid_t pid = testsupport::spawn_korvale(dir, {"o", "one", "two"}, out, err_pipe[1]);
        close(out);
        close(err_pipe[1]);
        int null_out = open("/dev/null", O_RDONLY | O_CLOEXEC);
        controltest::Child child{pid, null_out, err_pipe[0]};
        const controltest::Finished f = controltest::finish(child, 60.0);
        ASSERT_FALSE(f.timed_out);
        EXPECT_EQ(f.run.status, 1);
        EXPECT_EQ(f.run.err, error_line(std::string("couldn't create difference file ") + name));
        EXPECT_EQ(dir.files(), before) << "the run made, changed or removed a file";
    }
}

// Standard output on another regular file is fine: the merge is written there.
TEST(FaultTable, StandardOutputAnotherRegularFile)
{
    TempDir dir;
    three_small_files(dir);
    dir.write("merged", "");
    FaultRow row = {"standard output another file (1<>merged)",
                    three_small_files,
                    {"o", "one", "two"},
                    0,
                    "",
                    "",
                    {{"merged", MERGED}}};
    row.in_child = stdout_on("merged", O_RDWR);
    check_row(dir, row);
}

// With -k the links are replaced by the run's own difference files, the
// same bytes as a run in a clean directory writes, and the user's file is
// left alone and unlinked.
TEST(FaultTable, KeptDifferenceFilesReplaceLinks)
{
    TempDir dir;
    linked_to_keep("KORVALE1.@@@", false)(dir);
    ASSERT_EQ(link(dir.file("keep.txt").c_str(), dir.file("KORVALE2.@@@").c_str()), 0);
    TempDir clean;
    three_small_files(clean);
    const std::vector<std::string> args = {"-k", "o", "one", "two", "out"};
    ASSERT_EQ(testsupport::run_korvale(clean, args).status, 0);
    const testsupport::RunResult r = testsupport::run_korvale(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out"), MERGED);
    EXPECT_EQ(dir.read("keep.txt"), KEEP);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    for (const char* name : {"KORVALE1.@@@", "KORVALE2.@@@"}) {
        ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is not a regular file";
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(dir.read(name), clean.read(name)) << name;
    }
}

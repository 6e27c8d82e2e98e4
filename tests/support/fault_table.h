// The fault table's rows and what runs them: the faults a run can meet, each
// with the exit status, the exact message, what the run leaves on disk (no
// difference file, the user's files untouched, only the outputs the row
// names) and, where the input is one the merge keeps in step, the merged
// bytes. The tables themselves are the tests/robustness/fault_*_test.cpp
// files, one per subject.
#pragma once

#include "support/child_process.h"
#include "support/mount_namespace.h"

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

namespace faulttable {

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::MountNamespace;
using testsupport::TempDir;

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

inline std::string lines_of(int n, const std::string& prefix)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// Six unchanged lines between the two changes: more than the default proximity.
inline const std::string ORIG = "a\nb\nc\nd\ne\nf\ng\nh\ni\n";
inline const std::string ONE = "a\nB\nc\nd\ne\nf\ng\nh\ni\n";
inline const std::string TWO = "a\nb\nc\nd\ne\nf\ng\nh\nI\n";
inline const std::string MERGED = "a\nB\nc\nd\ne\nf\ng\nh\nI\n"; // every line as its file has it

inline void three_small_files(const TempDir& dir)
{
    dir.write("o", ORIG);
    dir.write("one", ONE);
    dir.write("two", TWO);
}

// Big enough that the merge cannot finish into a pipe nobody reads.
inline void three_big_files(const TempDir& dir)
{
    std::string orig = lines_of(15000, "an unchanged line of the original, number ");
    dir.write("o", orig);
    dir.write("one", "first line changed\n" + orig.substr(orig.find('\n') + 1));
    dir.write("two", orig + "appended\n");
}

// Files that share only one line, on every hundredth line: a search about
// as costly as there is (files with no line in common at all need none).
inline void files_sharing_little(const TempDir& dir)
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
inline void files_sharing_one_line(const TempDir& dir)
{
    for (const auto& [name, prefix] : {std::pair{"o", "original "}, {"one", "first "}, {"two", "second "}}) {
        std::string text;
        for (int i = 1; i <= 16301; ++i)
            text += i >= 11000 && i % 100 == 0 ? std::string("shared\n") : prefix + std::to_string(i) + "\n";
        dir.write(name, text);
    }
}

inline bool is_difference_file(const std::string& name)
{
    return name == "KORVALE1.@@@" || name == "KORVALE2.@@@";
}

inline Action send(int signal)
{
    return [signal](const TempDir&, pid_t pid) { kill(pid, signal); };
}

inline Action truncate_to_half(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        struct stat st;
        if (stat(d.file(name).c_str(), &st) != 0 || truncate(d.file(name).c_str(), st.st_size / 2) != 0)
            throw std::runtime_error("cannot truncate " + name);
    };
}

inline Action append_to(const std::string& name)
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
inline Action replace_by_rename(const std::string& name)
{
    return [name](const TempDir& d, pid_t) {
        d.write(name + ".new", "another text\nput in place of the file\n");
        if (std::rename(d.file(name + ".new").c_str(), d.file(name).c_str()) != 0)
            throw std::runtime_error("cannot rename over " + name);
    };
}

// Empties the directory and removes it, as `rm -r` does.
inline Action remove_directory(const std::string& name)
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
inline std::function<void()> limit_file_size(rlim_t bytes)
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
inline long long bytes_read(pid_t pid)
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
inline std::vector<long long> open_offsets(pid_t pid, const std::string& path)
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

inline long long file_size(const TempDir& dir, const std::string& name)
{
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Keeps the child on the first processor it may use.
inline void use_one_processor()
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

// A mount namespace in which directory dir is read-only but its one file
// file stays writable: the file's own bind mount is made first, so that it
// keeps its write access when the directory's is made read-only under it.
inline MountNamespace read_only_directory_but(const std::string& dir, const std::string& file)
{
    return MountNamespace([&] {
        return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
}

// A file's bytes as seen from outside a mount namespace.
inline std::string bytes_outside(const MountNamespace& ns, const std::string& path)
{
    std::ifstream in(ns.outside(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a directory as seen from outside a mount namespace, "." and
// ".." left out; empty where it cannot be listed.
inline std::vector<std::string> names_outside(const MountNamespace& ns, const std::string& dir)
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
inline std::map<std::string, std::string> user_files(const TempDir& dir, const FaultRow& row)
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
inline testsupport::RunResult run_row(const TempDir& dir, const FaultRow& row, std::string& problem,
                                      std::map<std::string, std::string>& expected_files)
{
    expected_files = user_files(dir, row);
    int lock_fd = -1;
    if (row.at == Moment::WHILE_WAITING_FOR_LOCK) {
        lock_fd = open(dir.file(row.cwd.empty() ? "." : row.cwd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the run's directory");
    }
    const long long first_loads = row.at == Moment::AFTER_WORKER_LOADS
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
inline void expect_result(const FaultRow& row, const std::string& name, const std::string& got,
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
inline void check_row(const TempDir& dir, const FaultRow& row)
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
inline void check_row_with_files(const TempDir& dir, FaultRow row,
                                 const std::map<std::string, std::optional<std::string>>& replaced)
{
    for (const auto& [name, bytes] : replaced)
        row.made[name] = bytes;
    check_row(dir, row);
}

// Runs every row of a table, each in a directory of its own.
inline void check_rows(const std::vector<FaultRow>& rows)
{
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.setup(dir);
        check_row(dir, row);
    }
}

} // namespace faulttable

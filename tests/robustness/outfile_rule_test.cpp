// The outfile stays what it was: its links, attributes and descriptors,
// with its old bytes after any failure and nothing partial left behind,
// whatever the moment a run is killed or signalled; and inputs that a
// stat cannot size or that change under their read.
#include "support/fault_table.h"
#include "support/mount_namespace.h"
#include "support/run_binary.h"
#include "support/syscall_stops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using faulttable::MERGED;
using faulttable::ONE;
using faulttable::ORIG;
using faulttable::TWO;
using syscallstops::Stop;
using syscallstops::Then;
using testsupport::error_line;
using testsupport::MountNamespace;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string OLD = "the user's old text\n";

// The user the runs that must not be root run as, when the test is root.
constexpr uid_t OTHER_USER = 65534;
constexpr gid_t OTHER_GROUP = 65534;

void three_files(const TempDir& dir)
{
    dir.write("o", ORIG);
    dir.write("one", ONE);
    dir.write("two", TWO);
}

// Big enough that the merged text passes the small limits below.
void three_big_files(const TempDir& dir)
{
    std::string orig;
    for (int i = 1; i <= 3000; ++i)
        orig += "an unchanged line of the original, number " + std::to_string(i) + "\n";
    dir.write("o", orig);
    dir.write("one", "first line changed\n" + orig.substr(orig.find('\n') + 1));
    dir.write("two", orig + "appended\n");
}

struct stat status_of(const std::string& path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0)
        st.st_ino = 0;
    return st;
}

RunResult run_with(const TempDir& dir, const std::vector<std::string>& args,
                   const std::function<void()>& in_child)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int pid = testsupport::spawn_korvale(dir, args, out_pipe[1], err_pipe[1], in_child);
    close(out_pipe[1]);
    close(err_pipe[1]);
    bool timed_out = false;
    RunResult r = testsupport::collect_run(pid, out_pipe[0], err_pipe[0], 60.0, timed_out);
    EXPECT_FALSE(timed_out);
    return r;
}

// In a run's child: becomes the other user (when the test is root).
void become_other_user()
{
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(OTHER_GROUP) != 0 || setuid(OTHER_USER) != 0))
        _exit(125);
}

// The user a run of become_other_user() is; its files are given to it.
uid_t run_user()
{
    return geteuid() == 0 ? OTHER_USER : geteuid();
}
gid_t run_group()
{
    return geteuid() == 0 ? OTHER_GROUP : getegid();
}

void give_to_run_user(const TempDir& dir, const std::vector<std::string>& names)
{
    ASSERT_EQ(chown(dir.path().c_str(), run_user(), run_group()), 0);
    for (const std::string& name : names)
        ASSERT_EQ(chown(dir.file(name).c_str(), run_user(), run_group()), 0) << name;
}

// What a shell's `ulimit -f` does, with SIGXFSZ at its default action.
std::function<void()> file_size_limit(rlim_t bytes)
{
    return [bytes] {
        struct rlimit limit = {bytes, bytes};
        signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(125);
    };
}

std::map<std::string, std::string> links_in(const TempDir& dir, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> targets;
    for (const std::string& name : names) {
        char target[PATH_MAX];
        const ssize_t n = readlink(dir.file(name).c_str(), target, sizeof target);
        targets[name] = n < 0 ? "(not a link)" : std::string(target, static_cast<std::size_t>(n));
    }
    return targets;
}

// The names in a directory that no run should leave there: anything but
// the given ones.
std::vector<std::string> others_in(const TempDir& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> others;
    for (const auto& [name, bytes] : dir.files())
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    return others;
}

TEST(OutfileRule, ANameForADescriptorOfTheRunIsWrittenThroughIt)
{
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev/fd/5"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        three_files(dir);
        dir.write("log", "a line before the run\n");
        const ino_t inode = status_of(dir.file("log")).st_ino;
        const int fd = name == "/dev/fd/5" ? 5 : 1;
        // As `>> log` (or `5>> log`) would give it.
        const RunResult r = run_with(dir, {"o", "one", "two", name}, [fd] {
            const int log = open("log", O_WRONLY | O_APPEND);
            if (log < 0 || dup2(log, fd) != fd)
                _exit(125);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("log"), "a line before the run\n" + MERGED);
        EXPECT_EQ(status_of(dir.file("log")).st_ino, inode);
        EXPECT_EQ(others_in(dir, {"o", "one", "two", "log"}), std::vector<std::string>{});
    }
    // Standard output a file that was removed since: written still, and no
    // file is made under the name the host shows for it.
    {
        TempDir dir;
        three_files(dir);
        dir.write("gone", "");
        const int kept = open(dir.file("gone").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        const RunResult r = run_with(dir, {"o", "one", "two", "/dev/stdout"}, [] {
            const int log = open("gone", O_WRONLY | O_APPEND);
            if (log < 0 || dup2(log, 1) != 1 || unlink("gone") != 0)
                _exit(125);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        char text[256] = {};
        EXPECT_EQ(pread(kept, text, sizeof text, 0), static_cast<ssize_t>(MERGED.size()));
        EXPECT_EQ(std::string(text), MERGED);
        close(kept);
        EXPECT_EQ(others_in(dir, {"o", "one", "two"}), std::vector<std::string>{});
    }
    // A descriptor of the run's own (every one of them is closed on exec) is
    // not one the user gave it.
    TempDir dir;
    three_files(dir);
    const RunResult r = run_with(dir, {"o", "one", "two", "/dev/fd/9"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line("couldn't create output file /dev/fd/9"));
}

TEST(OutfileRule, AHardLinkedOutfileIsWrittenInPlace)
{
    TempDir dir;
    three_files(dir);
    dir.write("out", OLD);
    ASSERT_EQ(link(dir.file("out").c_str(), dir.file("out2").c_str()), 0);
    const ino_t inode = status_of(dir.file("out")).st_ino;
    const RunResult r = testsupport::run_korvale(dir, {"o", "one", "two", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out"), MERGED);
    EXPECT_EQ(dir.read("out2"), MERGED);
    EXPECT_EQ(status_of(dir.file("out")).st_ino, inode);
    EXPECT_EQ(status_of(dir.file("out2")).st_ino, inode);
    EXPECT_EQ(others_in(dir, {"o", "one", "two", "out", "out2"}), std::vector<std::string>{});
}

// Where no new file can be made beside the outfile, it is written in place;
// a write that fails there (the file-size limit) leaves its old bytes, and
// so does one past the limit when the outfile has a second name.
TEST(OutfileRule, AWriteInPlaceThatFailsLeavesTheOldBytes)
{
    for (const bool read_only_directory : {true, false}) {
        SCOPED_TRACE(read_only_directory ? "directory not writable" : "a second link");
        TempDir dir;
        three_big_files(dir);
        dir.make_dir("fixed");
        dir.write("fixed/out", OLD);
        if (!read_only_directory) {
            ASSERT_EQ(link(dir.file("fixed/out").c_str(), dir.file("fixed/out2").c_str()), 0);
        }
        give_to_run_user(dir, {"fixed", "fixed/out", "o", "one", "two"});
        if (read_only_directory) {
            ASSERT_EQ(chmod(dir.file("fixed").c_str(), 0555), 0);
        }
        const ino_t inode = status_of(dir.file("fixed/out")).st_ino;
        const auto limit = file_size_limit(16 * 1024);
        const RunResult failed = run_with(dir, {"o", "one", "two", "fixed/out"}, [&] {
            become_other_user();
            limit();
        });
        if (failed.status == 125)
            GTEST_SKIP() << "running as root without the privilege to become another user";
        if (failed.status == 127)
            GTEST_SKIP() << "the built program cannot be run by another user";
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, error_line("output failed, disk probably full"));
        EXPECT_TRUE(dir.read("fixed/out") == OLD) << dir.read("fixed/out").substr(0, 80);
        EXPECT_EQ(status_of(dir.file("fixed/out")).st_ino, inode);

        // Without the limit it is written, in place.
        const RunResult r = run_with(dir, {"o", "one", "two", "fixed/out"}, become_other_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_of(dir.file("fixed/out")).st_ino, inode);
        EXPECT_EQ(dir.read("fixed/out").substr(0, 19), "first line changed\n");
        chmod(dir.file("fixed").c_str(), 0755);
        const std::vector<std::string> kept =
            read_only_directory ? std::vector<std::string>{"o", "one", "two", "fixed/out"}
                                : std::vector<std::string>{"o", "one", "two", "fixed/out", "fixed/out2"};
        EXPECT_EQ(others_in(dir, kept), std::vector<std::string>{});
    }
}

// A full disk under an outfile written in place (it has a second name, or
// the file system has no inode left for a new file): found before a byte of
// it is overwritten.
TEST(OutfileRule, AWriteInPlaceOnAFullDiskLeavesTheOldBytes)
{
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "a second link" : "no inode left");
        TempDir dir;
        three_big_files(dir);
        dir.make_dir("small");
        const std::string small = dir.file("small");
        // The root directory and the outfile take two inodes.
        const char* options = linked ? "size=64k" : "size=64k,nr_inodes=2";
        MountNamespace ns([&] { return mount("tmpfs", small.c_str(), "tmpfs", 0, options) == 0; });
        if (!ns.ok())
            GTEST_SKIP() << "no privilege to mount a small file system";
        const std::string path = dir.path();
        const RunResult r = run_with(dir, {"o", "one", "two", "small/out"}, [&] {
            ns.enter(path);
            const int fd = open("small/out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, OLD.data(), OLD.size()) != static_cast<ssize_t>(OLD.size()) ||
                (linked && link("small/out", "small/out2") != 0))
                _exit(124);
            close(fd);
            if (!linked && open("small/probe", O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0)
                _exit(123); // a new file could still be made
        });
        ASSERT_NE(r.status, 123) << "the small file system still had an inode left";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_line("output failed, disk probably full"));
        std::ifstream in(ns.outside(small + "/out"), std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(kept == OLD) << kept.substr(0, 80);
    }
}

// Another user's file that the run may write, in a sticky directory: the
// run may not rename over it, and writes it in place.
TEST(OutfileRule, AnotherUsersFileInAStickyDirectoryIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user";
    TempDir dir;
    three_files(dir);
    dir.make_dir("shared");
    dir.write("shared/out", OLD);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("shared/out").c_str(), 0666), 0);
    give_to_run_user(dir, {"o", "one", "two"});
    const ino_t inode = status_of(dir.file("shared/out")).st_ino;
    const RunResult r = run_with(dir, {"o", "one", "two", "shared/out"}, become_other_user);
    if (r.status == 125)
        GTEST_SKIP() << "running as root without the privilege to become another user";
    if (r.status == 127)
        GTEST_SKIP() << "the built program cannot be run by another user";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("shared/out"), MERGED);
    const struct stat after = status_of(dir.file("shared/out"));
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(others_in(dir, {"o", "one", "two", "shared/out"}), std::vector<std::string>{});
}

TEST(OutfileRule, ABindMountedOutfileIsWrittenInPlace)
{
    TempDir dir;
    three_files(dir);
    dir.write("out", OLD);
    const std::string out = dir.file("out");
    MountNamespace ns([&] { return mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) == 0; });
    if (!ns.ok())
        GTEST_SKIP() << "no privilege to make a bind mount";
    const std::string path = dir.path();
    const RunResult r = run_with(dir, {"o", "one", "two", "out"}, [&] { ns.enter(path); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The bind mount shows the file that is mounted, the one outside too.
    EXPECT_EQ(dir.read("out"), MERGED);
    EXPECT_EQ(others_in(dir, {"o", "one", "two", "out"}), std::vector<std::string>{});
}

TEST(OutfileRule, ALinkLoopOrTooLongAChainIsRefusedAndNothingChanged)
{
    struct Case {
        const char* what;
        int chain; // links from the name to the file; 0 for a loop
        bool refused;
    };
    for (const Case& c : {Case{"a loop", 0, true}, Case{"41 links", 41, true}, Case{"40 links", 40, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        three_files(dir);
        std::vector<std::string> names;
        std::string name;
        if (c.chain == 0) {
            ASSERT_EQ(symlink("l1", dir.file("l0").c_str()), 0);
            ASSERT_EQ(symlink("l0", dir.file("l1").c_str()), 0);
            names = {"l0", "l1"};
            name = "l0";
        } else {
            dir.write("real", OLD);
            std::string previous = "real";
            for (int i = 1; i <= c.chain; ++i) {
                name = "c" + std::to_string(i);
                ASSERT_EQ(symlink(previous.c_str(), dir.file(name).c_str()), 0);
                names.push_back(name);
                previous = name;
            }
        }
        const auto links = links_in(dir, names);
        const RunResult r = testsupport::run_korvale(dir, {"o", "one", "two", name});
        EXPECT_EQ(links_in(dir, names), links);
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_line("couldn't create output file " + name));
            if (c.chain) {
                EXPECT_EQ(dir.read("real"), OLD);
            }
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dir.read("real"), MERGED);
        }
        EXPECT_EQ(others_in(dir, c.chain ? std::vector<std::string>{"o", "one", "two", "real"}
                                         : std::vector<std::string>{"o", "one", "two"}),
                  std::vector<std::string>{});
    }
}

// A POSIX ACL as the host stores it: user::rw-, user:4321:rw-, group::r--,
// mask::rw-, other::r--.
std::string acl_with_named_user()
{
    std::string acl;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            acl += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl += static_cast<char>(tag & 0xff);
        acl += static_cast<char>(tag >> 8);
        acl += static_cast<char>(perm & 0xff);
        acl += static_cast<char>(perm >> 8);
        u32(id);
    };
    u32(2);                     // version
    entry(0x01, 6, 0xffffffff); // the owner
    entry(0x02, 6, 4321);       // a named user
    entry(0x04, 4, 0xffffffff); // the owning group
    entry(0x10, 6, 0xffffffff); // the mask
    entry(0x20, 4, 0xffffffff); // others
    return acl;
}

std::string attribute(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
}

// True when a process of the user and group may open the file for writing.
bool may_write(const std::string& path, uid_t user, gid_t group)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)
            _exit(2);
        _exit(open(path.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Set-user-id bit, ACL and another extended attribute kept, for a run by
// the file's owner who is not root: writing a file clears its set-id bits,
// and a new file gets no ACL but a directory's default.
TEST(OutfileRule, SetIdBitsAclsAndExtendedAttributesAreKept)
{
    TempDir dir;
    three_files(dir);
    dir.write("out", OLD);
    give_to_run_user(dir, {"out", "o", "one", "two"});
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); // for the users who try to write it
    ASSERT_EQ(chmod(dir.file("out").c_str(), 04755), 0);
    const std::string acl = acl_with_named_user();
    if (setxattr(dir.file("out").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        setxattr(dir.file("out").c_str(), "user.origin", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the file system of the temporary directory takes no ACL or extended attribute";
    const struct stat before = status_of(dir.file("out"));
    const RunResult r = run_with(dir, {"o", "one", "two", "out"}, become_other_user);
    if (r.status == 125)
        GTEST_SKIP() << "running as root without the privilege to become another user";
    if (r.status == 127)
        GTEST_SKIP() << "the built program cannot be run by another user";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out"), MERGED);
    const struct stat after = status_of(dir.file("out"));
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(attribute(dir.file("out"), "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(dir.file("out"), "user.origin"), "kept");
    if (geteuid() == 0) {
        // The named user may write it; a member of the owning group may not.
        EXPECT_TRUE(may_write(dir.file("out"), 4321, 4321));
        EXPECT_FALSE(may_write(dir.file("out"), 4322, after.st_gid));
    }
}

std::vector<std::string> leftovers_in(const TempDir& dir)
{
    std::vector<std::string> found;
    for (const auto& [name, bytes] : dir.files())
        if (name.rfind(".korvale-merge-", 0) == 0)
            found.push_back(name);
    return found;
}

void fresh_run_files(const TempDir& dir)
{
    for (const auto& [name, bytes] : dir.files())
        unlink(dir.file(name).c_str());
    three_files(dir);
    dir.write("out", OLD);
}

bool is_rename(unsigned long long number)
{
    return number == SYS_renameat || number == SYS_renameat2
#if defined(SYS_rename)
           || number == SYS_rename
#endif
        ;
}

// The run's files, and only those a run may leave when it is killed.
void expect_only_run_files(const TempDir& dir)
{
    for (const auto& [name, bytes] : dir.files())
        EXPECT_TRUE(name == "o" || name == "one" || name == "two" || name == "out" ||
                    name == "KORVALE1.@@@" || name == "KORVALE2.@@@" || name.rfind(".korvale-merge-", 0) == 0)
            << name << " was left";
}

// A run killed (kill -9) at each of its system calls in turn, up to the
// first run that ends before it is killed (how many calls a run makes
// depends a little on the clock and on its worker thread): the outfile has
// its old text or the whole new one, and whatever the run left behind a
// later run removes.
TEST(OutfileRule, AKillAtAnySystemCallLeavesNothingALaterRunDoesNotHandle)
{
    TempDir dir;
    const std::vector<std::string> args = {"o", "one", "two", "out"};
    for (long k = 0;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k));
        fresh_run_files(dir);
        bool reached = false;
        const syscallstops::Traced killed = syscallstops::run_stopped(dir, args, [&](const Stop& s) {
            reached = reached || s.count == k;
            return s.count == k ? Then::kill : Then::go_on;
        });
        if (!killed.traced)
            GTEST_SKIP() << "the host does not let the test trace the program, or it runs under a wrapper";
        const std::string out = dir.read("out");
        if (!reached) {
            EXPECT_EQ(killed.status, 0) << killed.err;
            EXPECT_EQ(out, MERGED);
            EXPECT_EQ(others_in(dir, {"o", "one", "two", "out"}), std::vector<std::string>{});
            EXPECT_GT(k, 50) << "the run made fewer system calls than it can";
            break;
        }
        ASSERT_EQ(killed.status, 128 + SIGKILL);
        EXPECT_TRUE(out == OLD || out == MERGED) << out.substr(0, 100);
        expect_only_run_files(dir);
        const RunResult later = testsupport::run_korvale(dir, args);
        EXPECT_EQ(later.status, 0) << later.err;
        EXPECT_EQ(dir.read("out"), MERGED);
        EXPECT_EQ(leftovers_in(dir), std::vector<std::string>{});
    }

    // Killed as it renames the finished file over the outfile: the one
    // moment the file has a name of its own, which a later run removes.
    fresh_run_files(dir);
    const syscallstops::Traced killed = syscallstops::run_stopped(
        dir, args, [](const Stop& s) { return is_rename(s.number) ? Then::kill : Then::go_on; });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << "the run renamed nothing";
    EXPECT_EQ(dir.read("out"), OLD);
    expect_only_run_files(dir);
    EXPECT_EQ(leftovers_in(dir).size(), 1u);
    const RunResult later = testsupport::run_korvale(dir, args);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(leftovers_in(dir), std::vector<std::string>{});
}

// SIGTERM at each system call in turn: the run fails with the old text or
// succeeds with the new one; once the new text is in place the run has
// succeeded.
TEST(OutfileRule, ASignalAtAnySystemCallFailsWithTheOldTextOrSucceeds)
{
    TempDir dir;
    const std::vector<std::string> args = {"o", "one", "two", "out"};
    for (long k = 0;; ++k) {
        SCOPED_TRACE("signalled at system call " + std::to_string(k));
        fresh_run_files(dir);
        bool reached = false;
        const syscallstops::Traced r = syscallstops::run_stopped(dir, args, [&](const Stop& s) {
            if (s.count == k) {
                reached = true;
                kill(s.process, SIGTERM);
            }
            return Then::go_on;
        });
        if (!r.traced)
            GTEST_SKIP() << "the host does not let the test trace the program, or it runs under a wrapper";
        const std::string out = dir.read("out");
        // Before its handlers are in place the signal ends it at once.
        if (r.status == 0) {
            EXPECT_EQ(out, MERGED);
        } else {
            EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGTERM) << r.status;
            EXPECT_EQ(out, OLD) << "the run failed with the new text in place";
        }
        EXPECT_EQ(others_in(dir, {"o", "one", "two", "out"}), std::vector<std::string>{});
        if (!reached) {
            EXPECT_EQ(r.status, 0);
            break;
        }
    }
}

TEST(OutfileRule, AFileOfSizeZeroWithBytesIsReadToItsEnd)
{
    TempDir dir;
    std::string ostype;
    {
        std::ifstream in("/proc/sys/kernel/ostype");
        std::getline(in, ostype);
    }
    struct stat st;
    if (ostype.empty() || stat("/proc/sys/kernel/ostype", &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc file that stat gives size 0";
    dir.write("one", ostype + "\nadded\n");
    dir.write("two", ostype + "\n");
    const RunResult r = testsupport::run_korvale(dir, {"/proc/sys/kernel/ostype", "one", "two", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out"), ostype + "\nadded\n");
}

std::string string_at(pid_t pid, unsigned long long address)
{
    char text[PATH_MAX] = {};
    struct iovec local = {text, sizeof text - 1};
    struct iovec remote = {reinterpret_cast<void*>(address), sizeof text - 1};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0)
        return "";
    return text;
}

std::string fd_target(pid_t pid, unsigned long long fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

void rewrite_in_place(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot rewrite " + path);
    close(fd);
}

// file1 rewritten in place, with the same size, as the run opens it and
// again as it reads it: two changes within one tick of the clock that file
// times are taken from, which the times alone do not tell apart. Where the
// test may mount, the files are on a ramfs, whose times Linux stamps by the
// tick alone (on ext4, XFS, btrfs and tmpfs it stamps a change made after
// the time was read apart from it).
TEST(OutfileRule, AnInputRewrittenWithinOneTickIsFound)
{
    TempDir dir;
    dir.make_dir("files");
    const std::string files = dir.file("files");
    MountNamespace ns([&] { return mount("none", files.c_str(), "ramfs", 0, nullptr) == 0; });
    // The test's own view of the files: through the namespace where it is one.
    const auto seen = [&](const std::string& name) {
        return ns.ok() ? ns.outside(files + "/" + name) : files + "/" + name;
    };
    for (const auto& [name, text] : {std::pair{"o", ORIG}, {"one", ONE}, {"two", TWO}}) {
        std::ofstream out(seen(name), std::ios::binary);
        out << text;
        ASSERT_TRUE(out) << "cannot write " << name;
    }
    const std::string first = "a\nX\nc\nd\ne\nf\ng\nh\ni\n";
    const std::string second = "a\nY\nc\nd\ne\nf\ng\nh\ni\n";
    bool opened = false, rewritten = false;
    const std::string path = dir.path();
    const syscallstops::Traced r = syscallstops::run_stopped(
        dir, {"files/o", "files/one", "files/two", "files/out"},
        [&](const Stop& s) {
            if (!opened && s.number == SYS_openat && string_at(s.process, s.args[1]) == "files/one") {
                rewrite_in_place(seen("one"), first);
                opened = true;
            } else if (opened && !rewritten && s.number == SYS_read &&
                       fd_target(s.process, s.args[0]) == files + "/one") {
                rewrite_in_place(seen("one"), second);
                rewritten = true;
            }
            return Then::go_on;
        },
        [&] {
            if (ns.ok())
                ns.enter(path);
        });
    if (!r.traced)
        GTEST_SKIP() << "the host does not let the test trace the program, or it runs under a wrapper";
    ASSERT_TRUE(rewritten) << "the run was not seen reading file1";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line("file files/one changed during the run"));
    EXPECT_EQ(status_of(seen("out")).st_ino, 0u) << "an outfile was written";
}

std::string git_driver()
{
    const std::string korvale = testsupport::korvale_binary();
    return korvale.substr(0, korvale.rfind('/') + 1) + "korvale-git-merge";
}

// The status of program with one argument, standard output as set up.
int status_with_stdout(const std::string& program, const std::string& arg, bool closed)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (closed) {
            close(1);
        } else {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) != 1)
                _exit(125);
        }
        execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(OutfileRule, HelpOrVersionThatCannotBeWrittenFails)
{
    std::vector<std::string> programs = {testsupport::korvale_binary()};
    if (access(git_driver().c_str(), X_OK) == 0)
        programs.push_back(git_driver());
    for (const std::string& program : programs)
        for (const std::string arg : {"--help", "--version"})
            for (const bool closed : {false, true}) {
                // An emulator started with standard output closed would take
                // that descriptor for its own log.
                if (closed && !syscallstops::runs_natively())
                    continue;
                SCOPED_TRACE(program + " " + arg + (closed ? ", standard output closed" : " > /dev/full"));
                EXPECT_EQ(status_with_stdout(program, arg, closed), 1);
            }
}

} // namespace

namespace {

pid_t a_process_that_ended()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Which of the names a run may leave a later run removes: only its own kind
// of leftover, of a process that has ended, that nobody holds locked.
TEST(OutfileRule, OnlyLeftoversOfRunsThatEndedAreRemoved)
{
    TempDir dir;
    const std::string gone = std::to_string(a_process_that_ended());
    const std::string running = std::to_string(getpid());
    struct Case {
        std::string name;
        bool link;   // a symbolic link, not a regular file
        bool locked; // held locked by a process that still runs
        bool removed;
    };
    const std::vector<Case> cases = {
        {".korvale-merge-" + gone + "-abcd1234", false, false, true},
        {".korvale-merge-" + gone + "-abcd1235", false, true, false},
        {".korvale-merge-" + running + "-abcd1236", false, false, false},
        {".korvale-merge-" + gone + "-abcd1237", true, false, false},
        {".korvale-merge-abcdef", false, false, false}, // not of this kind
        {".korvale-merge-" + gone + "-ABCD1238", false, false, false},
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        if (c.link) {
            ASSERT_EQ(symlink("o", dir.file(c.name).c_str()), 0);
            continue;
        }
        dir.write(c.name, "part of a merge\n");
        if (c.locked) {
            const int fd = open(dir.file(c.name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    three_files(dir);
    const RunResult r = testsupport::run_korvale(dir, {"o", "one", "two", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases)
        EXPECT_EQ(status_of(dir.file(c.name)).st_ino == 0, c.removed) << c.name;
    for (const int fd : locks)
        close(fd);
}

} // namespace

// The fault table for names: links and names that could lead the run to a
// file it must not write, and a standard output named like a difference
// file.
#include "support/fault_table.h"

#include <gtest/gtest.h>

using namespace faulttable;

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

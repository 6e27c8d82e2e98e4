// The fault table for the outputs: an outfile or a standard output that
// cannot be written, made or grown, and an outfile that is origfile under
// another name. No outfile is left half written and no input is touched.
#include "support/fault_table.h"

#include <gtest/gtest.h>

using namespace faulttable;

TEST(FaultTable, OutputsThatCannotBeWrittenEndCleanlyAndLoseNothing)
{
    check_rows({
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
    });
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
        GTEST_SKIP()
            << "running as root without the privilege to mount, so no directory can be made read-only";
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
        GTEST_SKIP()
            << "running as root without the privilege to mount, so no directory can be made read-only";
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
    EXPECT_EQ(names_outside(ns, small), std::vector<std::string>{"out"})
        << "a new file was left beside the outfile";
}

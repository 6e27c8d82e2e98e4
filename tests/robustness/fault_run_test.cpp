// The fault table for the run itself: signals in either stage, and a
// working directory that is taken, goes away or cannot be written.
#include "support/fault_table.h"

#include <gtest/gtest.h>

using namespace faulttable;

TEST(FaultTable, InterruptionsAndTheRunDirectoryEndCleanlyAndLoseNothing)
{
    check_rows({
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
    });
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

// The fault table for the inputs: inputs that cannot be read, odd contents,
// the line limit, and inputs that change while the run reads them or while
// the merge writes. Each input is read once, so the merge is that of the
// files as they were read.
#include "support/fault_table.h"

#include <gtest/gtest.h>

using namespace faulttable;

TEST(FaultTable, InputFaultsEndCleanlyAndLoseNothing)
{
    const std::string two_thousand_five_hundred(2500, 'x');
    const std::string three_hundred_tabs = std::string(300, '\t') + "z";
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919 + i / 13) & 0xff);
    check_rows({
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
    });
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

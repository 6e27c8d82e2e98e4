// The difference files have fixed names in the current directory. A user's
// file that carries one of those names must never be emptied or deleted by a
// run that reads it or is asked to write it.
#include "support/run_binary.h"

#include <gtest/gtest.h>

using testsupport::crlf_lines;
using testsupport::error_line;

TEST(ReservedNames, AnInputNamedLikeADifferenceFileIsLeftWhole)
{
    const std::string orig = crlf_lines({"a", "b", "c"});
    const std::string changed = crlf_lines({"a", "B", "c"});
    struct Row {
        std::vector<std::string> args;
        std::string reserved; // the input that carries a difference file's name
    };
    const std::vector<Row> rows = {
        {{"KORVALE1.@@@", "x", "y", "out"}, "KORVALE1.@@@"},
        {{"KORVALE2.@@@", "x", "y", "out"}, "KORVALE2.@@@"},
        {{"o", "KORVALE2.@@@", "y", "out"}, "KORVALE2.@@@"},
        {{"o", "x", "KORVALE1.@@@", "out"}, "KORVALE1.@@@"},
        {{"-k", "o", "x", "./KORVALE2.@@@"}, "KORVALE2.@@@"},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        dir.write("o", orig);
        dir.write("x", changed);
        dir.write("y", changed);
        const bool reserved_is_orig = row.args[row.args[0] == "-k" ? 1 : 0] == row.reserved;
        dir.write(row.reserved, reserved_is_orig ? orig : changed);
        const auto before = dir.files();
        auto r = testsupport::run_korvale(dir, row.args);
        EXPECT_EQ(r.status, 1) << row.reserved;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, error_line("couldn't create difference file " + row.reserved));
        EXPECT_EQ(dir.files(), before) << "no file created, emptied or deleted";
    }
}

TEST(ReservedNames, AnOutputNamedLikeADifferenceFileIsRefused)
{
    for (const char* outfile : {"KORVALE1.@@@", "KORVALE2.@@@", "./KORVALE1.@@@"}) {
        testsupport::TempDir dir;
        dir.write("o", crlf_lines({"a", "b"}));
        dir.write("x", crlf_lines({"a", "B"}));
        auto r = testsupport::run_korvale(dir, {"o", "x", "x", outfile});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_line(std::string("couldn't create output file ") + outfile));
        EXPECT_EQ(dir.files().size(), 2u) << "only the inputs are left";
        EXPECT_EQ(dir.read("o"), crlf_lines({"a", "b"}));
    }
}

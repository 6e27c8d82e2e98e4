/*
 * Runs the program once on three small CRLF files in a temporary directory, then checks its exit
 * status, both output streams and the merged file.
 */
#include "support/run_binary.h"

#include <gtest/gtest.h>

using testsupport::crlf_lines;

TEST(Smoke, MergesOneChangeFromEachSide)
{
    testsupport::TempDir dir;
    dir.write("o", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}));
    dir.write("1", crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"}));
    // Eleven unchanged lines, b to l, separate this change from the one in "1", so both merge
    // without a conflict.
    dir.write("2", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "M"}));
    auto r = testsupport::run_korvale(dir, {"o", "1", "2", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out"), crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "M"}));
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
}

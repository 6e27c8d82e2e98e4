// The merge's primitives on small streams, and the merge run on difference
// files that no comparison wrote: damaged, truncated, out of order.
#include "compare/line_table.h"
#include "driver/error_exit.h"
#include "driver/settings.h"
#include "merge/diff_reader.h"
#include "merge/merge_files.h"
#include "merge_support.h"
#include "platform/run_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sys/resource.h>

namespace {

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::TempDir;

std::unique_ptr<platform::Stream> reader(const TempDir& dir, const std::string& name,
                                         const std::string& bytes)
{
    dir.write(name, bytes);
    auto s = std::make_unique<platform::Stream>();
    if (!s->open_read(dir.file(name)))
        throw std::runtime_error("cannot open " + name);
    return s;
}

// ---------------------------------------------------------------------------
// Header lines

TEST(ParseDiffHeader, TableOfLines)
{
    struct Case {
        const char* line;
        bool ok;
        merge::DiffRecord record;
    };
    const std::vector<Case> cases = {
        {"3,1,2\r\n", true, {3, 1, 2}},
        {"12,0,0\r\n", true, {12, 0, 0}},
        {"0,0,0", true, {0, 0, 0}},
        {"3, 1, 2\r\n", true, {3, 1, 2}},
        {" \t3,\t1,  2\r\n", true, {3, 1, 2}},
        {"+3,-1,+2\r\n", true, {3, -1, 2}},
        {"3,1,2 and more\r\n", true, {3, 1, 2}},
        {"3,1,2,9\r\n", true, {3, 1, 2}},
        {"32767,0,0\r\n", true, {32767, 0, 0}},
        {"0,-32768,0\r\n", true, {0, -32768, 0}},
        {"3 ,1,2\r\n", false, {}},
        {"3,1 ,2\r\n", false, {}},
        {"3,1\r\n", false, {}},
        {"3,1,\r\n", false, {}},
        {"3,,2\r\n", false, {}},
        {",1,2\r\n", false, {}},
        {"- 3,1,2\r\n", false, {}},
        {"x,1,2\r\n", false, {}},
        {"\r\n", false, {}},
        {"", false, {}},
        // Counts are 16-bit: a larger number cannot have come from the writer.
        {"32768,0,0\r\n", false, {}},
        {"0,-32769,0\r\n", false, {}},
        {"1,0,65537\r\n", false, {}},
        {"99999999999999999999999,0,0\r\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        merge::DiffRecord r{-7, -7, -7};
        EXPECT_EQ(merge::parse_diff_header(c.line, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.base_line, c.record.base_line);
            EXPECT_EQ(r.deleted, c.record.deleted);
            EXPECT_EQ(r.inserted, c.record.inserted);
        } else {
            EXPECT_EQ(r.base_line, -7); // a rejected line leaves the record alone
        }
    }
}

TEST(ReadDiffRecord, ReadsHeadersAndEndLines)
{
    TempDir dir;
    auto s = reader(dir, "d", "3,1,2\r\nA\r\nB\r\n12,0,0\r\n===xyz\r\n===\r\n");
    merge::DiffCursor cursor{s.get(), {}};

    merge::read_diff_record(cursor);
    EXPECT_EQ(cursor.record.base_line, 3);
    EXPECT_EQ(cursor.record.deleted, 1);
    EXPECT_EQ(cursor.record.inserted, 2);
    EXPECT_FALSE(cursor.record.is_end());
    EXPECT_EQ(s->tell(), 7); // at the first inserted line

    merge::copy_lines(*s, nullptr, 2, merge::MAX_DIFF_LINE_BYTES);
    merge::read_diff_record(cursor);
    EXPECT_EQ(cursor.record.base_line, 12);
    EXPECT_TRUE(cursor.record.is_end());

    for (int i = 0; i < 2; ++i) {
        merge::read_diff_record(cursor);
        EXPECT_EQ(cursor.record.base_line, merge::SENTINEL_BASE_LINE);
        EXPECT_TRUE(cursor.record.is_end());
    }
    EXPECT_TRUE(s->at_end());
}

// ---------------------------------------------------------------------------
// copy_lines and same_inserted_text

class LineCopy : public ::testing::Test {
  protected:
    // Copies count lines of source into a fresh output file; returns its bytes.
    std::string copy(platform::Stream& source, int count)
    {
        platform::Stream dest;
        if (!dest.create(dir.file("dest")))
            throw std::runtime_error("cannot create dest");
        merge::MergeOutput out{&dest, false};
        merge::copy_lines(source, &out, count);
        dest.close();
        return dir.read("dest");
    }
    TempDir dir;
};

TEST_F(LineCopy, CountZeroOrBelowReadsNothing)
{
    auto s = reader(dir, "src", "a\r\nb\r\n");
    EXPECT_EQ(copy(*s, 0), "");
    EXPECT_EQ(copy(*s, -1), "");
    EXPECT_EQ(copy(*s, -32768), "");
    EXPECT_EQ(s->tell(), 0);
}

TEST_F(LineCopy, CopiesWhatIsLeftWhenCountIsLarger)
{
    auto s = reader(dir, "src", "a\r\nb\nc");
    EXPECT_EQ(copy(*s, 1), "a\r\n");
    // The last line lacks its LF and is copied without one.
    EXPECT_EQ(copy(*s, 10), "b\nc");
    EXPECT_EQ(copy(*s, 5), "");
}

TEST_F(LineCopy, LineWithoutLfInItsFirst2000BytesCountsAsTwo)
{
    const std::string long_line = std::string(2500, 'x') + "\r\n";
    auto s = reader(dir, "src", long_line + "next\r\n");
    merge::copy_lines(*s, nullptr, 1);
    EXPECT_EQ(s->tell(), 2000);
    EXPECT_EQ(copy(*s, 1), std::string(500, 'x') + "\r\n");
    EXPECT_EQ(copy(*s, 1), "next\r\n");

    auto again = reader(dir, "src2", long_line + "next\r\n");
    EXPECT_EQ(copy(*again, 2), long_line);
}

TEST_F(LineCopy, SkipsWithoutDestination)
{
    auto s = reader(dir, "src", "a\r\nb\r\nc\r\n");
    merge::copy_lines(*s, nullptr, 2);
    EXPECT_EQ(copy(*s, 1), "c\r\n");
}

// copy_lines sends the lines that lie whole in the buffer as one run; on
// random text (short and over-long lines, lone CRs, a last line with or
// without its LF, lines across the buffer's edge) it must copy and skip
// exactly what reading line by line does.
TEST_F(LineCopy, RunsOfLinesCopyLikeOneLineAtATime)
{
    std::mt19937 rng(5150);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const int lines = static_cast<int>(rng() % 700);
        for (int l = 0; l < lines; ++l) {
            const std::size_t length = rng() % 9 == 0 ? rng() % 4500 : rng() % 60;
            for (std::size_t i = 0; i < length; ++i)
                text += rng() % 23 == 0 ? '\r' : static_cast<char>('a' + rng() % 26);
            if (l + 1 < lines || rng() % 2)
                text += rng() % 2 ? "\r\n" : "\n";
        }
        const std::size_t max_bytes = round % 2 ? merge::MAX_LINE_BYTES : merge::MAX_DIFF_LINE_BYTES;
        auto program = reader(dir, "src", text);
        platform::Stream reference;
        ASSERT_TRUE(reference.open_read(dir.file("src")));
        platform::Stream dest;
        ASSERT_TRUE(dest.create(dir.file("dest")));
        merge::MergeOutput out{&dest, false};
        std::string expected;
        bool open = false;
        char line[merge::MAX_DIFF_LINE_BYTES + 1];
        while (!reference.at_end()) {
            const int count = static_cast<int>(rng() % 40);
            const bool skip = rng() % 4 == 0;
            merge::copy_lines(*program, skip ? nullptr : &out, count, max_bytes);
            for (int c = 0; c < count; ++c) {
                const std::size_t n = reference.read_line(line, max_bytes);
                if (n == 0)
                    break;
                if (skip)
                    continue;
                if (open)
                    expected += "\r\n";
                expected.append(line, n);
                open = line[n - 1] != '\n' && reference.at_end();
            }
            ASSERT_EQ(program->tell(), reference.tell()) << "round " << round;
            ASSERT_EQ(out.line_open, open) << "round " << round;
        }
        dest.close();
        ASSERT_EQ(dir.read("dest"), expected) << "round " << round;
    }
}

TEST(SameInsertedText, ComparesLinesByteForByte)
{
    struct Case {
        const char* label;
        std::string first, second;
        int count;
        bool same;
        std::int64_t first_after, second_after; // stream positions afterwards
    };
    const std::vector<Case> cases = {
        {"equal lines", "abc\r\nd\r\nrest\r\n", "abc\r\nd\r\nother\r\n", 2, true, 8, 8},
        {"CR LF against LF", "abc\r\n", "abc\n", 1, false, 5, 4},
        {"CR LF against LF, same length", "ab\r\n", "abc\n", 1, false, 4, 4},
        {"second line differs", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", 3, false, 6, 6},
        {"count 0", "a\r\n", "b\r\n", 0, true, 0, 0},
        {"negative count", "a\r\n", "b\r\n", -3, true, 0, 0},
        {"first ends early", "a\r\n", "a\r\nb\r\n", 2, true, 3, 3},
        {"second ends early", "a\r\nb\r\n", "a\r\n", 2, true, 6, 3},
        {"2000-character lines", std::string(2000, 'q') + "\r\n", std::string(2000, 'q') + "\r\n", 1, true,
         2002, 2002},
        {"2000-character lines, last byte differs", std::string(2000, 'q') + "\r\n",
         std::string(1999, 'q') + "r\r\n", 1, false, 2002, 2002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto a = reader(dir, "a", c.first);
        auto b = reader(dir, "b", c.second);
        EXPECT_EQ(merge::same_inserted_text(*a, *b, c.count), c.same);
        EXPECT_EQ(a->tell(), c.first_after);
        EXPECT_EQ(b->tell(), c.second_after);
    }
}

// ---------------------------------------------------------------------------
// The merge on difference files written by hand. merge_files runs in a child
// process (it ends through the error exit), under an alarm, so that a merge
// that loops forever fails the test instead of holding it up.

struct MergeChild {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string err;
};

const int CONFLICTS_SEEN = 3; // the child's status for a merge that wrote a block

MergeChild run_merge(const TempDir& dir)
{
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A merge that never ends is stopped by the alarm, or by the file
        // size limit once it has written far more than any case here needs.
        alarm(5);
        struct rlimit limit = {16 << 20, 16 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.path().c_str()) != 0)
            _exit(126);
        // The child must never return into the test runner. A failed merge
        // ends it through the program's error exit.
        try {
            const compare::LoadedFile origfile =
                compare::load_line_table("o", lines::char_class_table(), platform::quiet_progress());
            merge::MergeJob job;
            job.origfile = "o";
            job.file1 = "1";
            job.file2 = "2";
            job.outfile = "out";
            job.diff_file_1 = "KORVALE1.@@@";
            job.diff_file_2 = "KORVALE2.@@@";
            job.conflict_proximity = driver::DEFAULT_CONFLICT_PROXIMITY;
            job.origfile_line_ends = origfile.ends;
            const merge::MergeOutcome outcome = merge::merge_files(job, platform::quiet_progress());
            std::_Exit(outcome.conflicts ? CONFLICTS_SEEN : 0);
        } catch (const platform::RunError& error) {
            driver::error_exit(error.message(), false);
        } catch (...) {
            std::_Exit(125);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    MergeChild result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = dir.read("stderr");
    return result;
}

// Lines written "a|b|c", each given CR LF; the empty string is no line.
std::string lines(const std::string& text)
{
    if (text.empty())
        return "";
    std::string out;
    std::size_t from = 0;
    for (std::size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1)
        out += text.substr(from, bar - from) + "\r\n";
    return out + text.substr(from) + "\r\n";
}

const std::string TEN = "1|2|3|4|5|6|7|8|9|10"; // origfile of these tests
const std::string END_OF_TEN = "10,0,0|===";
const std::string FORMAT_ERROR = error_line("format error in difference file");
const std::string EARLY_END = error_line("unexpected end of file reading difference file");

TEST(DamagedDifferenceFiles, TableOfCases)
{
    struct Case {
        const char* label;
        std::string diff1, diff2; // as lines()
        std::string err;          // empty for a merge that succeeds
        std::string out;          // as lines(); checked when the merge succeeds
    };
    const std::vector<Case> cases = {
        {"well-formed", "2,1,1|X|10,0,0|===", END_OF_TEN, "", "1|2|X|4|5|6|7|8|9|10"},
        {"blanks before the numbers", "2, 1, 1|X|10, 0, 0|===", END_OF_TEN, "", "1|2|X|4|5|6|7|8|9|10"},
        {"closing line ===xyz", "2,1,1|X|10,0,0|===xyz", END_OF_TEN, "", "1|2|X|4|5|6|7|8|9|10"},
        // "===" read where a record is expected ends the changes of that side;
        // the rest of origfile follows the other side's end record.
        {"=== as the end record of file 1", "2,1,1|X|===xyz|===", END_OF_TEN, "", "1|2|X|4|5|6|7|8|9|10"},
        {"=== as the end record of file 2", END_OF_TEN, "7,1,0|===|===", "", "1|2|3|4|5|6|7|9|10"},
        {"empty difference file", "", END_OF_TEN, EARLY_END, ""},
        {"ends after inserted lines", "2,1,1|X", END_OF_TEN, EARLY_END, ""},
        {"ends inside inserted lines", "2,1,3|X", END_OF_TEN, EARLY_END, ""},
        {"ends after the end record", END_OF_TEN, "10,0,0", EARLY_END, ""},
        {"ends while a conflict is scanned", "2,1,1|X|4,1,1|Z", "2,1,1|Y|10,0,0|===", EARLY_END, ""},
        // The end record is taken as the second text line; "===" then ends
        // the changes, and the closing line is missing.
        {"fewer text lines than counted", "2,1,2|X|10,0,0|===", END_OF_TEN, EARLY_END, ""},
        {"blank before a comma", "3 ,1,2|A|B|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        {"two numbers", "3,1|A|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        {"empty header line", "|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        {"malformed end record", END_OF_TEN, "10,0|===", FORMAT_ERROR, ""},
        {"base line beyond 16 bits", "40000,0,1|X|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        {"inserted count beyond 16 bits", "2,0,70000|X|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        {"negative inserted count", "2,1,-1|X|10,0,0|===", END_OF_TEN, FORMAT_ERROR, ""},
        // Counts are not range-tested: a negative deleted count moves the
        // origfile position back, and the lines come out once, in order.
        {"negative deleted count", "2,-1,1|X|10,0,0|===", END_OF_TEN, "", "1|2|X|3|4|5|6|7|8|9|10"},
        {"records out of order", "5,1,0|2,1,0|10,0,0|===", END_OF_TEN, "", "1|2|3|4|5|8|9|10"},
        {"counts beyond origfile", "8,5,1|X|20,0,0|===", END_OF_TEN, "", "1|2|3|4|5|6|7|8|X"},
        // Both records join a region of no lines that neither side's version
        // consumes; the merge would write that block forever.
        {"conflict that consumes no record", "5,-1,0|10,0,0|===", "5,-1,1|Y|10,0,0|===", FORMAT_ERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("o", lines(TEN));
        dir.write("KORVALE1.@@@", lines(c.diff1));
        dir.write("KORVALE2.@@@", lines(c.diff2));
        MergeChild r = run_merge(dir);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(dir.read("out"), lines(c.out));
        }
        EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
        EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
        EXPECT_EQ(dir.read("o"), lines(TEN));
    }
}

// Random records with counts out of range or out of order, text lines
// missing or extra, end and closing lines left out, stray bytes: every run
// ends, with a result or with one of the reader's messages, never by a
// signal and never by the alarm.
std::string random_difference_file(std::mt19937& rng)
{
    auto pick = [&rng](int low, int high) {
        return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
    };
    std::string text;
    const int records = pick(0, 4);
    int base = pick(-2, 3);
    for (int i = 0; i < records; ++i) {
        const int deleted = pick(-3, 4);
        const int inserted = pick(-2, 3);
        text +=
            std::to_string(base) + "," + std::to_string(deleted) + "," + std::to_string(inserted) + "\r\n";
        const int lines = std::max(0, inserted + pick(-1, 1) * (pick(0, 3) == 0));
        for (int l = 0; l < lines; ++l) {
            text += pick(0, 1) ? 'X' : 'Y';
            text += std::to_string(l);
            text += "\r\n";
        }
        base += pick(-3, 6);
    }
    if (pick(0, 7) != 0)
        text += std::to_string(pick(0, 1) ? 10 : pick(-2, 14)) + ",0,0\r\n";
    if (pick(0, 7) != 0)
        text += "===\r\n";
    if (pick(0, 4) == 0 && !text.empty()) {
        const std::string stray[] = {",", " ", "\r\n", "-", "===", "9"};
        text.insert(rng() % text.size(), stray[rng() % 6]);
    }
    return text;
}

TEST(DamagedDifferenceFiles, RandomDamageNeverCrashesOrHangs)
{
    const std::vector<std::string> allowed = {"", FORMAT_ERROR, EARLY_END};
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        TempDir dir;
        dir.write("o", lines(TEN));
        const std::string diff1 = random_difference_file(rng);
        const std::string diff2 = random_difference_file(rng);
        dir.write("KORVALE1.@@@", diff1);
        dir.write("KORVALE2.@@@", diff2);
        SCOPED_TRACE("round " + std::to_string(round) + ": [" + diff1 + "] [" + diff2 + "]");
        MergeChild r = run_merge(dir);
        ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == CONFLICTS_SEEN) << "status " << r.status;
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.err), allowed.end()) << r.err;
        EXPECT_EQ(r.status == 1, !r.err.empty());
        EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
        EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
    }
}

} // namespace

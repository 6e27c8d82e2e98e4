// The comparison on two arbitrary files. Input: origfile, PART_SEPARATOR,
// the modified file.
//
// On every input the difference file must be well formed (records in
// order, counts that fit origfile, the end record, "==="), read back
// through the merge's own reader record by record, and describe the
// modified file: applied to origfile's normalised lines it gives the
// modified file's normalised lines, text for text, also where two different
// lines share a hash; inserted lines are the modified file's own text.
// Small inputs where no two different lines share a hash are also checked
// for a shortest edit script and against the plain second implementation
// byte for byte (where some do, a pair the search took for common is
// written as a change, and the script may be longer). Merging the difference file
// against an unchanged second side, or against itself, gives the modified
// file's lines where it changed origfile and origfile's own bytes
// everywhere else. A file over the line limit must end the run with the
// limit's message, and only such a file.
#include "child_run.h"

#include "compare/compare_files.h"
#include "lines/line_hash.h"
#include "lines/line_reader.h"
#include "compare/line_table.h"
#include "diff_file_support.h"
#include "driver/settings.h"
#include "merge/diff_reader.h"
#include "merge/merge_files.h"
#include "platform/stream.h"
#include "reference_diff.h"
#include "reference_reader.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

const unsigned ALARM_SECONDS = 8;
// Above this many line pairs the dynamic program and the second
// implementation cost more than the comparison itself.
const std::size_t MAX_LCS_PAIRS = 1u << 22;
const std::size_t MAX_REFERENCE_LINES = 3000;

std::vector<std::string> normalised_lines(const std::string& path)
{
    platform::Stream in;
    if (!in.open_read(path)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    std::vector<std::string> lines;
    std::string line;
    while (comparetest::reference_line(in, line))
        lines.push_back(line);
    return lines;
}

lines::LineHash hash_of(const std::string& line)
{
    return lines::hash_bytes(line.data(), line.size());
}

bool has_hash_collision(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::map<lines::LineHash, const std::string*> seen;
    for (const auto* lines : {&a, &b})
        for (const std::string& line : *lines) {
            auto [at, fresh] = seen.emplace(hash_of(line), &line);
            if (!fresh && *at->second != line)
                return true;
        }
    return false;
}

// What is wrong with the difference file's bytes, or "".
std::string check_difference_file(const std::string& bytes, const std::vector<std::string>& orig,
                                  const std::vector<std::string>& modified)
{
    const comparetest::ParsedDiff diff = comparetest::parse_diff(bytes);
    const int n = static_cast<int>(orig.size());
    std::string problem = comparetest::check_records(diff, n);
    if (!problem.empty())
        return problem;

    // Inserted lines are the modified file's text at their place in it.
    int deleted_before = 0, inserted_before = 0;
    for (const comparetest::Hunk& h : diff.hunks) {
        const int at = h.base_line - deleted_before + inserted_before;
        for (int t = 0; t < h.inserted; ++t) {
            const std::size_t k = static_cast<std::size_t>(at + t);
            if (k >= modified.size() || modified[k] != h.lines[static_cast<std::size_t>(t)])
                return "inserted line " + std::to_string(t + 1) + " of the hunk at " +
                       std::to_string(h.base_line) + " is not the modified file's line " +
                       std::to_string(k + 1);
        }
        deleted_before += h.deleted;
        inserted_before += h.inserted;
    }
    const std::vector<std::string> applied = comparetest::apply_diff(diff, orig);
    if (applied != modified)
        return "applying the records to origfile does not give the modified file";

    if (has_hash_collision(orig, modified))
        return "";
    if (orig.size() * modified.size() <= MAX_LCS_PAIRS &&
        n - comparetest::total_deleted(diff) != comparetest::lcs_length(orig, modified))
        return "fewer common lines than a longest common subsequence";

    if (orig.size() + modified.size() <= MAX_REFERENCE_LINES &&
        bytes != comparetest::ReferenceDiff(orig, modified).run())
        return "a different edit script than the second implementation";
    return "";
}

// Reads the difference file as the merge does: every record through
// read_diff_record, every text line through the same line reads, then the
// end record, "===" and nothing after it. A fault ends the run through the
// error exit, which the parent reports.
std::string read_back(const std::string& path, const std::string& bytes)
{
    const comparetest::ParsedDiff diff = comparetest::parse_diff(bytes);
    platform::Stream stream;
    if (!stream.open_read(path))
        return "cannot open the difference file again";
    merge::DiffCursor cursor;
    cursor.stream = &stream;
    char line[merge::MAX_DIFF_LINE_BYTES + 1];
    for (const comparetest::Hunk& h : diff.hunks) {
        merge::read_diff_record(cursor);
        const merge::DiffRecord& r = cursor.record;
        if (r.base_line != h.base_line || r.deleted != h.deleted || r.inserted != h.inserted)
            return "the merge reads the record at " + std::to_string(h.base_line) + " differently";
        for (const std::string& text : h.lines) {
            const std::size_t got = stream.read_line(line, merge::MAX_DIFF_LINE_BYTES);
            if (std::string(line, got) != text + "\r\n")
                return "the merge reads an inserted line differently";
        }
    }
    merge::read_diff_record(cursor);
    if (cursor.record.base_line != diff.end_base || !cursor.record.is_end())
        return "the merge reads the end record differently";
    merge::read_diff_record(cursor);
    if (cursor.record.base_line != merge::SENTINEL_BASE_LINE || !cursor.record.is_end())
        return "the merge does not read the closing line as the end";
    if (!stream.at_end())
        return "bytes after the closing line";
    return "";
}

// Bytes read the way the normalising reader reads a stream.
struct TextSource {
    static constexpr int END = -1;
    std::string_view text;
    std::size_t at = 0;
    int get() { return at < text.size() ? static_cast<unsigned char>(text[at++]) : END; }
    void unget()
    {
        if (at > 0)
            --at;
    }
};

// origfile's line ends as the reference reader cuts its lines: entry k
// the offset just after line k, the entry after the last line's where
// reading stopped.
std::vector<uint32_t> reference_line_ends(const std::string& bytes)
{
    TextSource in{bytes};
    std::vector<uint32_t> ends{0};
    std::string line;
    while (comparetest::reference_line(in, line))
        ends.push_back(static_cast<uint32_t>(in.at));
    ends.push_back(static_cast<uint32_t>(in.at));
    return ends;
}

// What merging one side's records with no other change must write: every
// line no record touches is origfile's own bytes, cut at the reference
// ends; inserted lines are the records' text with CR LF, after a CR LF
// that closes an unterminated last line; what follows the last counted
// line is kept when the output ends with that line.
std::string expected_merge(const std::string& orig, const std::vector<uint32_t>& ends,
                           const comparetest::ParsedDiff& diff)
{
    const int n = static_cast<int>(ends.size()) - 2;
    std::string out;
    bool line_open = false;
    bool at_origfile_end = n == 0;
    int position = 0;
    auto copy_to = [&](int line) {
        if (line <= position)
            return;
        const uint32_t from = ends[static_cast<std::size_t>(position)];
        out.append(orig, from, ends[static_cast<std::size_t>(line)] - from);
        line_open = line == n && out.back() != '\n' && out.back() != '\r';
        at_origfile_end = line == n;
        position = line;
    };
    for (const comparetest::Hunk& h : diff.hunks) {
        copy_to(h.base_line);
        position = h.base_line + h.deleted;
        for (const std::string& text : h.lines) {
            if (line_open)
                out += "\r\n";
            line_open = at_origfile_end = false;
            out += text + "\r\n";
        }
    }
    copy_to(n);
    if (at_origfile_end)
        out.append(orig, ends[static_cast<std::size_t>(n)],
                   ends[static_cast<std::size_t>(n) + 1] - ends[static_cast<std::size_t>(n)]);
    return out;
}

// The difference file merged against a second side, given by its
// difference file: the output must be the modified file's lines where the
// records change origfile and origfile's own bytes everywhere else, and no
// conflict.
std::string merge_round_trip(const std::string& bytes, const std::string& second_side,
                             const std::vector<uint32_t>& line_ends, const std::string& expected,
                             const char* against)
{
    fuzzsupport::write_file(driver::DIFF_FILE_1, bytes);
    fuzzsupport::write_file(driver::DIFF_FILE_2, second_side);
    merge::MergeJob job;
    job.origfile = "orig";
    job.file1 = "mod";
    job.file2 = "side";
    job.outfile = "merged";
    job.diff_file_1 = driver::DIFF_FILE_1;
    job.diff_file_2 = driver::DIFF_FILE_2;
    job.conflict_proximity = driver::DEFAULT_CONFLICT_PROXIMITY;
    job.origfile_line_ends = line_ends;
    if (merge::merge_files(job, platform::quiet_progress()).conflicts)
        return std::string("the merge against ") + against + " wrote a conflict";
    if (fuzzsupport::read_file("merged") != expected)
        return std::string("the merge against ") + against + " does not give the modified file";
    return "";
}

// Merged against an unchanged side, and against the same changes (which
// are applied once). origfile's line ends as the comparisons load it, which
// the merge cuts it by, must be the reference reader's.
std::string merge_round_trips(const std::string& bytes)
{
    compare::compare_files("orig", "orig", "unchanged", platform::quiet_progress());
    const std::vector<uint32_t> line_ends =
        compare::load_line_table("orig", lines::char_class_table(), platform::quiet_progress()).ends;
    const std::string orig = fuzzsupport::read_file("orig");
    const std::vector<uint32_t> reference_ends = reference_line_ends(orig);
    if (line_ends != reference_ends)
        return "the comparison cuts origfile into other lines than the reference reader";
    const std::string expected = expected_merge(orig, reference_ends, comparetest::parse_diff(bytes));
    std::string problem = merge_round_trip(bytes, fuzzsupport::read_file("unchanged"), line_ends, expected,
                                           "an unchanged side");
    if (problem.empty())
        problem = merge_round_trip(bytes, bytes, line_ends, expected, "the same changes");
    return problem;
}

int compare_stage_body()
{
    compare::compare_files("orig", "mod", "diff", platform::quiet_progress());
    const std::vector<std::string> orig = normalised_lines("orig");
    const std::vector<std::string> modified = normalised_lines("mod");
    const std::string bytes = fuzzsupport::read_file("diff");
    std::string problem = check_difference_file(bytes, orig, modified);
    if (problem.empty())
        problem = read_back("diff", bytes);
    if (problem.empty())
        problem = merge_round_trips(bytes);
    if (problem.empty())
        return 0;
    std::fprintf(stderr, "%s\ndifference file (%zu bytes):\n", problem.c_str(), bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    return fuzzsupport::ORACLE_FAILED;
}

int compare_stage(int64_t)
{
    return compare_stage_body();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-compare");
    if (fuzzsupport::check_against_child())
        fuzzsupport::start_stage_server(compare_stage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<std::string> parts = fuzzsupport::split_input(data, size, 2);
    fuzzsupport::write_file("orig", parts[0]);
    fuzzsupport::write_file("mod", parts[1]);
    const std::vector<std::string> orig = normalised_lines("orig");
    const std::vector<std::string> modified = normalised_lines("mod");

    const fuzzsupport::StageOutcome outcome = fuzzsupport::run_in_process(compare_stage, 0);

    // origfile is loaded first; the modified file only when origfile fits.
    std::vector<std::string> allowed;
    if (orig.size() > static_cast<std::size_t>(lines::MAX_LINES))
        allowed.push_back("more than 16301 lines in file orig");
    else if (modified.size() > static_cast<std::size_t>(lines::MAX_LINES))
        allowed.push_back("more than 16301 lines in file mod");
    fuzzsupport::expect_normal_end(outcome, allowed.empty() ? std::vector<int>{0} : std::vector<int>{},
                                   allowed);

    if (fuzzsupport::check_against_child()) {
        const std::vector<std::string> made = {"diff", "unchanged", "merged", driver::DIFF_FILE_1,
                                               driver::DIFF_FILE_2};
        const fuzzsupport::Files here = fuzzsupport::snapshot(made);
        for (const std::string& name : made)
            std::remove(name.c_str());
        fuzzsupport::expect_same_in_child(outcome, here, fuzzsupport::run_stage(0, ALARM_SECONDS, 64u << 20));
    }
    return 0;
}

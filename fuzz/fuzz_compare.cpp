// The comparison of two arbitrary files, in memory. Input: origfile,
// PART_SEPARATOR, the modified file.
//
// Both files are loaded from the input's bytes and compared as a run
// compares them. On every input:
//  - each file is cut into the lines the plain byte-at-a-time reader of the
//    tests cuts, with the same normalised text and line ends;
//  - the script fits both files, has no empty record and keeps every line
//    outside its records, and its difference file parses back to it;
//  - the difference file is well formed (records in order, counts that fit
//    origfile, the end record, "===") and describes the modified file:
//    applied to origfile's normalised lines it gives the modified file's,
//    text for text, also where two different lines share a hash; inserted
//    lines are the modified file's own text. Inputs where no two different
//    lines share a hash are also checked for a shortest edit script, and
//    those of a bounded size and edit distance against the plain second
//    implementation byte for byte (where some do, a pair the search took
//    for common is written as a change, and the script may be longer);
//  - each file compared with itself has no record;
//  - merging the script against an unchanged side (o a o, o o a) or against
//    itself (o a a) gives the modified file byte for byte, without a
//    conflict.
// A file over the line limit must end the run with the limit's message,
// and only such a file. With KORVALE_FUZZ_CHECK_CHILD=1 the program itself
// also runs on origfile, the modified file and origfile again in a forked
// child, and must end the same way and write the same output and
// difference files.
#include "child_run.h"
#include "merge_oracle.h"

#include "compare/edit_script.h"
#include "support/diff_file_support.h"
#include "driver/difference_files.h"
#include "driver/settings.h"
#include "lines/edit_script.h"
#include "lines/line_hash.h"
#include "lines/loaded_input.h"
#include "platform/progress.h"
#include "support/reference_diff.h"
#include "support/reference_reader.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const unsigned ALARM_SECONDS = 8;
const uint64_t OUTPUT_LIMIT = 64u << 20;
// The second implementation takes about (lines of both files) x (edit
// distance) steps, several times the comparison's own: it runs where
// that is at most REFERENCE_WORK (a thousand lines with two hundred
// changes, two thousand with a hundred), and on no more lines than
// MAX_REFERENCE_LINES. The longest common subsequence is checked on every
// input.
const std::size_t MAX_REFERENCE_LINES = 3000;
const std::size_t REFERENCE_WORK = 200000;
const char* const ORIG = "o";
const char* const MODIFIED = "m";

// The file's lines as the reference reader cuts them: their normalised
// text, and the offset after each (entry 0 is 0; the entry after the last
// line's is where reading stopped), as LoadedInput::ends has them.
struct ReferenceLines {
    std::vector<std::string> text;
    std::vector<uint32_t> ends{0};
};

ReferenceLines reference_lines(std::string_view bytes)
{
    ReferenceLines lines;
    comparetest::ByteStream in{bytes};
    std::string line;
    while (comparetest::reference_line(in, line)) {
        lines.text.push_back(line);
        lines.ends.push_back(static_cast<uint32_t>(in.at));
    }
    lines.ends.push_back(static_cast<uint32_t>(in.at));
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

// The length of a longest common subsequence of a and b, by text, a row of
// the dynamic program at a time in bits: bit j of the row is 0 where the
// row's value steps up between b's lines j and j + 1, so the length is the
// count of 0 bits. A line of a with match bits M (where b has its text)
// turns the row V into (V + (V & M)) | (V & ~M), the addition carrying
// from word to word; 64 pairs a word keeps the check affordable on every
// input.
int lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::size_t words = (b.size() + 63) / 64;
    if (words == 0 || a.empty())
        return 0;
    // For each text of b, the positions in b where it stands.
    std::unordered_map<std::string_view, std::vector<uint64_t>> where;
    for (std::size_t j = 0; j < b.size(); ++j) {
        std::vector<uint64_t>& mask = where[b[j]];
        if (mask.empty())
            mask.assign(words, 0);
        mask[j / 64] |= uint64_t{1} << (j % 64);
    }
    std::vector<uint64_t> row(words, ~uint64_t{0});
    for (const std::string& line : a) {
        const auto hit = where.find(line);
        if (hit == where.end())
            continue;
        const std::vector<uint64_t>& match = hit->second;
        uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const uint64_t v = row[w], u = v & match[w];
            const uint64_t sum = v + u;
            const uint64_t with_carry = sum + carry;
            carry = (sum < v || with_carry < sum) ? 1 : 0;
            row[w] = with_carry | (v - u);
        }
    }
    std::size_t zeros = 0;
    for (std::size_t w = 0; w < words; ++w) {
        uint64_t v = ~row[w];
        if (w + 1 == words && b.size() % 64 != 0)
            v &= (uint64_t{1} << (b.size() % 64)) - 1;
        zeros += static_cast<std::size_t>(__builtin_popcountll(v));
    }
    return static_cast<int>(zeros);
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
    const int common = n - comparetest::total_deleted(diff);
    if (common != lcs_length(orig, modified))
        return "fewer common lines than a longest common subsequence";

    // The common lines are as many as can be: the script's length is the
    // edit distance.
    const std::size_t lines = orig.size() + modified.size();
    const std::size_t distance = lines - 2 * static_cast<std::size_t>(common);
    if (lines <= MAX_REFERENCE_LINES && lines * distance <= REFERENCE_WORK &&
        bytes != comparetest::ReferenceDiff(orig, modified).run())
        return "a different edit script than the second implementation";
    return "";
}

// The loaded input against the reference reader's cut of the same bytes.
std::string cut_problem(const lines::LoadedInput& input, const ReferenceLines& reference)
{
    if (static_cast<std::size_t>(input.count) != reference.text.size())
        return input.path + " has " + std::to_string(input.count) + " lines, the reference reader cuts " +
               std::to_string(reference.text.size());
    if (input.ends != reference.ends)
        return input.path + " is cut at other line ends than the reference reader's";
    for (int k = 1; k <= input.count; ++k)
        if (input.normalized(k) != reference.text[static_cast<std::size_t>(k) - 1])
            return input.path + " line " + std::to_string(k) + " is normalised otherwise than by the reference reader";
    return "";
}

[[noreturn]] void fail(const std::string& what, const std::string& diff)
{
    std::fprintf(stderr, "\n==== korvale fuzz failure: %s\n", what.c_str());
    if (!diff.empty()) {
        std::fprintf(stderr, "difference file (%zu bytes):\n", diff.size());
        std::fwrite(diff.data(), 1, diff.size(), stderr);
    }
    std::fflush(stderr);
    std::abort();
}

struct Results {
    std::string merged; // o m o, which the child writes
    std::string diff1, diff2;
};

int compare_case(const std::vector<std::string>& parts, const ReferenceLines (&reference)[2], Results& results)
{
    const lines::LoadedInput orig = fuzzsupport::load(ORIG, parts[0]);
    const lines::LoadedInput modified = fuzzsupport::load(MODIFIED, parts[1]);
    std::string problem = cut_problem(orig, reference[0]);
    if (problem.empty())
        problem = cut_problem(modified, reference[1]);
    if (!problem.empty())
        fail(problem, "");

    const lines::EditScript script = compare::edit_script(orig, modified, platform::quiet_progress());
    const std::string diff = driver::difference_file_text(script, modified);
    problem = fuzzsupport::script_problem(script, orig, modified);
    if (problem.empty())
        problem = check_difference_file(diff, reference[0].text, reference[1].text);
    lines::EditScript same, same_modified;
    if (problem.empty())
        problem = fuzzsupport::self_comparison_problem(orig, same);
    if (problem.empty())
        problem = fuzzsupport::self_comparison_problem(modified, same_modified);
    if (problem.empty())
        problem = fuzzsupport::unchanged_side_problem(orig, modified, script, same);
    if (!problem.empty())
        fail(problem, diff);

    if (fuzzsupport::check_against_child()) {
        results.merged = std::string(modified.bytes.view()); // o m o gives the modified file, as checked above
        results.diff1 = diff;
        results.diff2 = driver::difference_file_text(same, orig);
    }
    return 0;
}

// The program on origfile, the modified file and origfile unchanged.
int program_stage(int64_t)
{
    fuzzsupport::run_program({"korvale", "-k", ORIG, MODIFIED, ORIG, "out"});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-compare");
    if (fuzzsupport::check_against_child())
        fuzzsupport::start_stage_server(program_stage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<std::string> parts = fuzzsupport::split_input(data, size, 2);
    const ReferenceLines reference[2] = {reference_lines(parts[0]), reference_lines(parts[1])};
    Results results;
    const fuzzsupport::StageOutcome outcome =
        fuzzsupport::run_in_process([&] { return compare_case(parts, reference, results); });

    // origfile is loaded first; the modified file only when origfile fits.
    std::vector<std::string> allowed;
    if (reference[0].text.size() > static_cast<std::size_t>(lines::MAX_LINES))
        allowed.push_back("more than 16301 lines in file " + std::string(ORIG));
    else if (reference[1].text.size() > static_cast<std::size_t>(lines::MAX_LINES))
        allowed.push_back("more than 16301 lines in file " + std::string(MODIFIED));
    fuzzsupport::expect_normal_end(outcome, allowed.empty() ? std::vector<int>{0} : std::vector<int>{}, allowed);

    if (fuzzsupport::check_against_child()) {
        fuzzsupport::write_file(ORIG, parts[0]);
        fuzzsupport::write_file(MODIFIED, parts[1]);
        for (const char* made : {"out", driver::DIFF_FILE_1, driver::DIFF_FILE_2})
            std::remove(made);
        fuzzsupport::Files files;
        files["out"] = std::nullopt;
        if (outcome.status == 0) {
            files["out"] = results.merged;
            files[driver::DIFF_FILE_1] = results.diff1;
            files[driver::DIFF_FILE_2] = results.diff2;
        }
        fuzzsupport::expect_same_in_child(outcome, files,
                                          fuzzsupport::run_stage(0, ALARM_SECONDS, OUTPUT_LIMIT));
    }
    return 0;
}

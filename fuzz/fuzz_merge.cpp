// The merge of three arbitrary files, in memory. Input: one byte for how
// conflicts are marked (its low four bits the conflict proximity, 15 for the
// largest; bit 4 git's style, bits 5 and 6 added to git's marker size), then
// origfile, file 1 and file 2, separated by PART_SEPARATOR.
//
// The three inputs are loaded from the input's bytes, each side compared
// with origfile and the two merged into a string, as a run does with files.
// On every input:
//  - each script fits its two files, has no empty record and keeps every
//    line outside its records, and its difference file parses back to it;
//    origfile compared with itself has no record;
//  - the merge's output is made of the inputs' lines (each input's in its
//    order), its rests, the marker lines of as many blocks as it reports,
//    and the line ends the merge adds where a line has none (OutputCheck);
//  - merging against an unchanged side (o a o, o o b) or two equal sides
//    (o a a, o b b) gives that side byte for byte, without a conflict;
//  - a merge without a conflict block writes no change of one side next to
//    a line the other side respaced, no line both sides respaced, and no
//    changes of both sides inside one long line (respacing_check.h).
// A run error is allowed only for a file over the line limit, with its
// message. With KORVALE_FUZZ_CHECK_CHILD=1 the program itself also runs on
// the three files in a forked child, and must end the same way and write
// the same output and difference files.
#include "child_run.h"
#include "merge_oracle.h"
#include "respacing_check.h"

#include "compare/edit_script.h"
#include "driver/difference_files.h"
#include "driver/settings.h"
#include "lines/loaded_input.h"
#include "platform/progress.h"
#include "platform/run_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const unsigned ALARM_SECONDS = 8;
const int CONFLICTS_WRITTEN = 3; // merge_case's status for a merge that wrote a block
const uint64_t OUTPUT_LIMIT = 64u << 20;
const char* const NAMES[3] = {"o", "1", "2"};
const std::string CONFLICT_MESSAGE = "some changes conflict; search for \"<<<\" in the output file";

// Outputs whose reading the check gave up on, reported at exit.
std::atomic<unsigned long> g_undecided{0};
std::atomic<unsigned long> g_inputs{0};

int16_t proximity_of(uint8_t mode)
{
    return (mode & 0x0f) == 0x0f ? driver::MAX_CONFLICT_PROXIMITY : static_cast<int16_t>(mode & 0x0f);
}

merge::ConflictStyle style_of(uint8_t mode)
{
    merge::ConflictStyle style;
    style.git = (mode & 0x10) != 0;
    style.marker_size = merge::GIT_MARKER_SIZE + ((mode >> 5) & 3);
    style.ours_label = "ours";
    style.base_label = "base";
    style.theirs_label = "theirs";
    return style;
}

// The program on the three files, korvale's markers, the difference files kept.
int program_stage(int64_t proximity)
{
    fuzzsupport::run_program(
        {"korvale", "-k", "-c" + std::to_string(proximity), NAMES[0], NAMES[1], NAMES[2], "out"});
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "\n==== korvale fuzz failure: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void expect(const std::string& problem)
{
    if (!problem.empty())
        fail(problem);
}

void report_undecided()
{
    if (g_undecided > 0)
        std::fprintf(stderr, "fuzz_merge: the output check gave up on %lu of %lu inputs\n",
                     g_undecided.load(), g_inputs.load());
}

// The run error a load may raise, if any: the first file over the limit.
std::string expected_error(const std::vector<std::string>& parts)
{
    for (int f = 0; f < 3; ++f) {
        const std::string& bytes = parts[static_cast<std::size_t>(f)];
        // A file of no more bytes than the limit cannot have more lines.
        if (bytes.size() <= static_cast<std::size_t>(lines::MAX_LINES))
            continue;
        int count = 0;
        try {
            count = fuzzsupport::load(NAMES[f], bytes).count;
        } catch (const platform::RunError&) {
            count = lines::MAX_LINES + 1;
        }
        if (count > lines::MAX_LINES)
            return "more than 16301 lines in file " + std::string(NAMES[f]);
    }
    return "";
}

struct Results {
    fuzzsupport::Merged korvale_style; // for the child: the program writes korvale's markers
    std::string diff1, diff2;
};

int merge_case(uint8_t mode, const std::vector<std::string>& parts, Results& results)
{
    const lines::LoadedInput in[3] = {fuzzsupport::load(NAMES[0], parts[0]),
                                      fuzzsupport::load(NAMES[1], parts[1]),
                                      fuzzsupport::load(NAMES[2], parts[2])};
    platform::Progress& quiet = platform::quiet_progress();
    const lines::EditScript s1 = compare::edit_script(in[0], in[1], quiet);
    const lines::EditScript s2 = compare::edit_script(in[0], in[2], quiet);
    lines::EditScript same;
    expect(fuzzsupport::script_problem(s1, in[0], in[1]));
    expect(fuzzsupport::script_problem(s2, in[0], in[2]));
    expect(fuzzsupport::self_comparison_problem(in[0], same));

    fuzzsupport::MergeCase c;
    c.inputs[0] = &in[0];
    c.inputs[1] = &in[1];
    c.inputs[2] = &in[2];
    c.script1 = &s1;
    c.script2 = &s2;
    c.proximity = proximity_of(mode);
    c.style = style_of(mode);
    const fuzzsupport::Merged merged = fuzzsupport::merge_in_memory(c);
    if (merged.outcome.conflicts != (merged.outcome.conflict_blocks > 0))
        fail("the merge reports conflicts and a count of blocks that disagree");
    const lines::LoadedInput* const inputs[3] = {&in[0], &in[1], &in[2]};
    const fuzzsupport::OutputCheck check(inputs, s1, s2);
    const fuzzsupport::OutputCheck::Result r =
        check.check(merged.text, fuzzsupport::block_shape(c), merged.outcome.conflict_blocks);
    if (r.verdict == fuzzsupport::OutputCheck::NOT_MADE_OF_INPUTS) {
        std::fprintf(stderr, "merged output (%zu bytes, %d blocks):\n", merged.text.size(),
                     merged.outcome.conflict_blocks);
        std::fwrite(merged.text.data(), 1, merged.text.size(), stderr);
        fail("the merged output is not made of the inputs' lines in order: no reading gets past byte " +
             std::to_string(r.furthest));
    }
    if (r.verdict == fuzzsupport::OutputCheck::UNDECIDED)
        ++g_undecided;

    expect(fuzzsupport::respacing_problem(inputs, s1, s2, merged.outcome));
    expect(fuzzsupport::unchanged_side_problem(in[0], in[1], s1, same));
    expect(fuzzsupport::unchanged_side_problem(in[0], in[2], s2, same));

    if (fuzzsupport::check_against_child()) {
        if (c.style.git) {
            c.style = merge::ConflictStyle();
            results.korvale_style = fuzzsupport::merge_in_memory(c);
        } else {
            results.korvale_style = merged;
        }
        results.diff1 = driver::difference_file_text(s1, in[1]);
        results.diff2 = driver::difference_file_text(s2, in[2]);
    }
    return merged.outcome.conflicts ? CONFLICTS_WRITTEN : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-merge");
    fuzzsupport::self_test_output_check();
    fuzzsupport::self_test_respacing_check();
    std::atexit(report_undecided);
    if (fuzzsupport::check_against_child())
        fuzzsupport::start_stage_server(program_stage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    ++g_inputs;
    const uint8_t mode = data[0];
    const std::vector<std::string> parts = fuzzsupport::split_input(data + 1, size - 1, 3);
    Results results;
    const fuzzsupport::StageOutcome outcome =
        fuzzsupport::run_in_process([&] { return merge_case(mode, parts, results); });
    if (outcome.status == 1) {
        const std::string allowed = expected_error(parts);
        if (outcome.message != allowed)
            fuzzsupport::fail("a run error with an unexpected message", outcome);
    } else if (!expected_error(parts).empty()) {
        fuzzsupport::fail("a file over the line limit was loaded", outcome);
    }

    if (fuzzsupport::check_against_child()) {
        for (int f = 0; f < 3; ++f)
            fuzzsupport::write_file(NAMES[f], parts[static_cast<std::size_t>(f)]);
        for (const char* made : {"out", driver::DIFF_FILE_1, driver::DIFF_FILE_2})
            std::remove(made);
        fuzzsupport::StageOutcome here;
        fuzzsupport::Files files;
        if (outcome.status == 1) {
            here = outcome;
            files["out"] = std::nullopt;
        } else {
            here.status = outcome.status == CONFLICTS_WRITTEN ? 1 : 0;
            if (here.status == 1)
                here.message = CONFLICT_MESSAGE;
            files["out"] = results.korvale_style.text;
            files[driver::DIFF_FILE_1] = results.diff1;
            files[driver::DIFF_FILE_2] = results.diff2;
        }
        fuzzsupport::expect_same_in_child(
            here, files, fuzzsupport::run_stage(proximity_of(mode), ALARM_SECONDS, OUTPUT_LIMIT));
    }
    return 0;
}

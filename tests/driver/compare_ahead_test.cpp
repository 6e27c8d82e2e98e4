// The second comparison of a run is made ahead on a worker thread and its
// script taken by the run's comparison. It must write the same difference
// file as a comparison in place, and a failure on the worker must not end
// the run.
#include "driver/compare_ahead.h"
#include "driver/comparison.h"
#include "driver/difference_files.h"
#include "lines/loaded_input.h"
#include "platform/run_error.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"
#include "support/stopping_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sched.h>

namespace {

cpu_set_t processors_allowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        CPU_ZERO(&set);
    return set;
}

bool several_processors()
{
    const cpu_set_t set = processors_allowed();
    return CPU_COUNT(&set) > 1;
}

// lines lines drawn from alphabet values; a copy keeps each line with
// probability keep_percent and otherwise replaces, drops or adds one.
std::pair<std::string, std::string> random_pair(std::mt19937& rng, int lines, int alphabet, int keep_percent)
{
    std::string orig, mod;
    auto line = [&](char tag) {
        std::string l(1, tag);
        l += std::to_string(rng() % static_cast<unsigned>(alphabet));
        l += '\n';
        return l;
    };
    for (int i = 0; i < lines; ++i) {
        const std::string l = line('x');
        orig += l;
        const int roll = static_cast<int>(rng() % 100);
        if (roll < keep_percent)
            mod += l;
        else if (roll % 3 == 0)
            mod += line('y');
        else if (roll % 3 == 1)
            mod += l + line('z');
    }
    return {orig, mod};
}

// Records the status texts shown, and passes the search's polls on to a
// comparison ahead, as the run does.
class RecordingProgress final : public platform::Progress {
  public:
    void show_status(const std::string& text) override { shown.push_back(text); }
    void poll() override {}
    bool stopping() const override { return false; }
    void search_poll() override
    {
        if (waiting)
            waiting->search_polled();
    }
    std::vector<std::string> shown;
    driver::CompareAhead* waiting = nullptr;
};

lines::LoadedInput load(const testsupport::TempDir& dir, const std::string& name)
{
    return lines::load_input(dir.file(name), platform::quiet_progress());
}

// Compares orig with mod through the difference file diff, with the
// comparison ahead taken from ahead when it has it.
std::string diff_with(const testsupport::TempDir& dir, const lines::LoadedInput& orig,
                      driver::CompareAhead* ahead, platform::Progress& progress)
{
    driver::compare_side(orig, dir.file("mod"), driver::create_difference_file(dir.file("diff")), progress,
                         ahead);
    return dir.read("diff");
}

// The run takes a job back from a worker that has not started yet; these
// tests need the worker's own result, so they force it: the worker starts
// as the comparison is set up, whatever the files' size, and the run waits
// for it however late the scheduler lets it start. Every comparison these
// tests set up then hands its result over, under any load.
class CompareAhead : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!several_processors())
            GTEST_SKIP() << "one processor: no worker is started";
        guard_.emplace(testsupport::options_with([](testsupport::Options& o) {
            o.ahead.background_takeover = false;
            o.ahead.background_eager_bytes = 0;
        }));
    }
    void TearDown() override { guard_.reset(); }

    std::optional<testsupport::RunOptionsGuard> guard_;
};

} // namespace

TEST_F(CompareAhead, ScriptTakenWritesTheSameDifferenceFileAndShowsTheSameSteps)
{
    testsupport::TempDir dir;
    std::mt19937 rng(2718);
    struct Shape {
        int lines, alphabet, keep_percent;
    };
    // Small and wide alphabets, light edits and rewrites.
    const Shape shapes[] = {{0, 5, 50}, {40, 3, 70}, {500, 10, 90}, {2000, 2000, 20}, {3000, 30, 60}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.lines) + " lines");
        const auto [orig_text, mod] = random_pair(rng, shape.lines, shape.alphabet, shape.keep_percent);
        dir.write("orig", orig_text);
        dir.write("mod", mod);
        const lines::LoadedInput orig = load(dir, "orig");
        RecordingProgress in_place_progress;
        const std::string in_place = diff_with(dir, orig, nullptr, in_place_progress);

        const int used = driver::ahead_results_used();
        const cpu_set_t before = processors_allowed();
        RecordingProgress ahead_progress;
        driver::CompareAhead ahead(orig, dir.file("mod"), platform::quiet_progress());
        EXPECT_EQ(diff_with(dir, orig, &ahead, ahead_progress), in_place);
        EXPECT_EQ(driver::ahead_results_used(), used + 1) << "the worker's script was not used";
        EXPECT_EQ(ahead_progress.shown, in_place_progress.shown);
        // Placing the worker never moves the run's own thread.
        const cpu_set_t after = processors_allowed();
        EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the run's thread lost processors";

        // Taken back or waited for, whichever the scheduling gives.
        testsupport::RunOptionsGuard may_take_back(
            testsupport::options_with([](testsupport::Options& o) { o.ahead.background_takeover = true; }));
        driver::CompareAhead maybe_ahead(orig, dir.file("mod"), platform::quiet_progress());
        EXPECT_EQ(diff_with(dir, orig, &maybe_ahead, platform::quiet_progress()), in_place)
            << "the run may take the job back";
    }
}

TEST_F(CompareAhead, ResultIsTakenOnce)
{
    testsupport::TempDir dir;
    dir.write("orig", "a\nb\nc\nd\n");
    dir.write("mod", "a\nB\nc\nd\ne\n");
    const lines::LoadedInput orig = load(dir, "orig");
    lines::LoadedInput modified;
    lines::EditScript script;
    RecordingProgress progress;

    driver::CompareAhead ahead(orig, dir.file("mod"), platform::quiet_progress());
    ASSERT_EQ(ahead.take(modified, script, progress), driver::CompareAhead::Taken::input_and_script);
    EXPECT_EQ(progress.shown, std::vector<std::string>{"Reading file " + dir.file("mod")});
    EXPECT_EQ(modified.count, 5);
    EXPECT_EQ(modified.bytes.view(), "a\nB\nc\nd\ne\n");
    EXPECT_EQ(modified.ends.at(5), 10u);
    EXPECT_EQ(orig.hashes.at(1), modified.hashes.at(1));
    EXPECT_NE(orig.hashes.at(2), modified.hashes.at(2));
    // b replaced by B, e added after d.
    const std::vector<lines::EditRecord> expected = {{1, 1, 1, 2}, {4, 0, 1, 5}};
    EXPECT_EQ(script.records, expected);
    EXPECT_EQ(script.origfile_lines, 4);
    EXPECT_EQ(ahead.take(modified, script, progress), driver::CompareAhead::Taken::nothing);
}

TEST_F(CompareAhead, SmallFilesWaitForACostlySearchBeforeTheWorkerStarts)
{
    testsupport::TempDir dir;
    std::mt19937 rng(99);
    const auto [orig_text, mod] = random_pair(rng, 300, 40, 80);
    dir.write("orig", orig_text);
    dir.write("mod", mod);
    // No line in common: a search of some million steps.
    std::string x, y;
    for (int i = 0; i < 1500; ++i) {
        const std::string number = std::to_string(i);
        x += 'x';
        x += number;
        x += '\n';
        y += 'y';
        y += number;
        y += '\n';
    }
    dir.write("x", x);
    dir.write("y", y);
    testsupport::RunOptionsGuard usual_size(testsupport::options_with(
        [](testsupport::Options& o) { o.ahead.background_eager_bytes = driver::EAGER_BACKGROUND_BYTES; }));
    const lines::LoadedInput orig = load(dir, "orig");
    lines::LoadedInput modified;
    lines::EditScript script;

    RecordingProgress progress;
    driver::CompareAhead cheap(orig, dir.file("mod"), platform::quiet_progress());
    progress.waiting = &cheap;
    driver::compare_side(dir.file("orig"), dir.file("orig"), dir.file("diff"),
                         progress); // no search at all
    EXPECT_EQ(cheap.take(modified, script, progress), driver::CompareAhead::Taken::nothing);

    driver::CompareAhead costly(orig, dir.file("mod"), platform::quiet_progress());
    progress.waiting = &costly;
    driver::compare_side(dir.file("x"), dir.file("y"), dir.file("diff"), progress);
    EXPECT_EQ(costly.take(modified, script, progress), driver::CompareAhead::Taken::input_and_script);
}

// A failure on the worker does not end the test process there: the error is
// handed to the run when it takes the result, after the status texts the
// worker would have shown before it.
TEST_F(CompareAhead, AnErrorOnTheWorkerIsThrownWhereTheResultIsTaken)
{
    testsupport::TempDir dir;
    dir.write("orig", "a\n");
    std::string too_long;
    for (int i = 0; i <= lines::MAX_LINES; ++i)
        too_long += std::to_string(i) + "\n";
    dir.write("long", too_long);
    const lines::LoadedInput orig = load(dir, "orig");
    lines::LoadedInput modified;
    lines::EditScript script;
    RecordingProgress progress;
    driver::CompareAhead ahead(orig, dir.file("long"), platform::quiet_progress());
    try {
        ahead.take(modified, script, progress);
        ADD_FAILURE() << "no error";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than 16301 lines in file " + dir.file("long"));
    }
    EXPECT_EQ(progress.shown, std::vector<std::string>{"Reading file " + dir.file("long")});
    EXPECT_EQ(modified.count, 0);
    EXPECT_EQ(ahead.take(modified, script, progress), driver::CompareAhead::Taken::nothing);
}

// The worker gives up once the run's progress says the run is stopping (as
// it does once an interruption is pending), without reading any signal
// itself: the run then compares in its own place, where it acts on the stop.
TEST_F(CompareAhead, TheWorkerGivesUpWhenTheRunIsStopping)
{
    testsupport::StoppingProgress stopping;
    testsupport::TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + "\n";
    dir.write("orig", text);
    dir.write("mod", text + "one more\n");
    const lines::LoadedInput orig = load(dir, "orig");
    lines::LoadedInput modified;
    lines::EditScript script;
    RecordingProgress progress;
    driver::CompareAhead ahead(orig, dir.file("mod"), stopping);
    EXPECT_EQ(ahead.take(modified, script, progress), driver::CompareAhead::Taken::nothing);
    EXPECT_TRUE(progress.shown.empty()) << "a worker that gave up has nothing to show";
    EXPECT_EQ(modified.count, 0);
}

#include "compare/box_threads.h"

#include "compare/edit_search.h"
#include "compare/search_options.h"
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace compare {

// What a helper and the thread that started it share. The tables are views
// of the inputs' hashes, which the starting thread's owner keeps: a job
// dropped early (an error while the box before was searched) therefore
// stops its helper and waits for it, rather than leave it reading them.
struct BoxState {
    explicit BoxState(const platform::Progress& parent) : progress(parent) {}
    LineTables tables;
    SearchSpace space;
    // Gives up at a poll once the search it helps is to stop, or the job
    // was dropped.
    platform::HelperProgress progress;
    std::vector<MatchRun> runs;
    uint64_t steps = 0;
    bool finished = false;
};

BoxJob::~BoxJob()
{
    if (!thread.joinable())
        return;
    // At most one poll's worth of search steps away.
    state->progress.cancel();
    thread.join();
}

namespace {

// At most this many helpers at once for the whole process: the run's two
// comparisons already keep two processors busy.
constexpr int MAX_HELPERS = 2;
std::atomic<int> g_helpers_running{0};

std::atomic<int> g_jobs_started{0};

int helpers_allowed()
{
    const int set = search_options().box_helpers;
    if (set >= 0)
        return set;
    return std::clamp(platform::allowed_processor_count() - 2, 0, MAX_HELPERS);
}

bool claim_helper()
{
    int running = g_helpers_running.load();
    do {
        if (running >= helpers_allowed())
            return false;
    } while (!g_helpers_running.compare_exchange_weak(running, running + 1));
    return true;
}

void search_box(const std::shared_ptr<BoxState>& state, int a, int b, int c, int d)
{
    state->space.progress = &state->progress;
    try {
        const uint64_t before = search_step_count();
        MarkedRunRecorder recorder(state->runs, state->tables);
        subdivide(state->tables, state->space, recorder, a, b, c, d);
        state->steps = search_step_count() - before;
        state->finished = true;
    } catch (...) {
        // Abandoned for an interruption, or out of memory: the thread that
        // started the job searches the box itself.
        state->finished = false;
    }
    g_helpers_running.fetch_sub(1);
}

} // namespace

std::unique_ptr<BoxJob> start_box_job(const LineTables& tables, int a, int b, int c, int d,
                                      uint64_t parent_steps, const platform::Progress& parent)
{
    const SearchOptions& options = search_options();
    if (!options.box_threads || static_cast<long long>(parent_steps) < options.box_thread_min_steps ||
        !claim_helper())
        return nullptr;
    try {
        auto job = std::make_unique<BoxJob>();
        job->state = std::make_shared<BoxState>(parent);
        job->state->tables = tables;
        if (!allocate_diagonals(job->state->space, tables.n, tables.m)) {
            g_helpers_running.fetch_sub(1);
            return nullptr;
        }
        // Signals are for the main thread, whose polls and blocking calls
        // act on them: the helper blocks them all.
        std::shared_ptr<BoxState> state = job->state;
        job->thread =
            platform::start_signal_quiet_thread([state, a, b, c, d] { search_box(state, a, b, c, d); });
        g_jobs_started.fetch_add(1);
        return job;
    } catch (...) {
        // No memory or no thread: the caller searches the box.
        g_helpers_running.fetch_sub(1);
        return nullptr;
    }
}

bool finish_box_job(BoxJob& job, std::vector<MatchRun>& runs, uint64_t& steps)
{
    job.thread.join();
    if (!job.state->finished)
        return false;
    runs = std::move(job.state->runs);
    steps = job.state->steps;
    return true;
}

int box_jobs_started()
{
    return g_jobs_started.load();
}

} // namespace compare

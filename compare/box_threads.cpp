#include "compare/box_threads.h"

#include "compare/background.h"
#include "compare/edit_search.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace compare {

// What a helper and the thread that started it share. The helper owns a
// copy of the tables, so that it may finish on its own when the run ends
// early (an error while the box before was searched) and drops the job.
struct BoxState {
    CompareContext ctx;
    std::vector<MatchRun> runs;
    uint64_t steps = 0;
    bool finished = false;
};

BoxJob::~BoxJob()
{
    if (thread.joinable())
        thread.detach();
}

namespace {

bool g_box_threads = true;

// A box's search takes about a quarter of its parent's steps; from about
// 400,000 steps (a few milliseconds) it outweighs starting a thread and
// copying the tables many times over.
constexpr long long MIN_PARENT_STEPS = 1600000;
long long g_min_parent_steps = MIN_PARENT_STEPS;

// At most this many helpers at once for the whole process: the run's two
// comparisons already keep two processors busy.
constexpr int MAX_HELPERS = 2;
std::atomic<int> g_helpers_running{0};

int g_helpers_set = -1;
std::atomic<int> g_jobs_started{0};

int helpers_allowed()
{
    if (g_helpers_set >= 0)
        return g_helpers_set;
    static const int allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0)
            return 0;
        return std::clamp(CPU_COUNT(&set) - 2, 0, MAX_HELPERS);
    }();
    return allowed;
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
    mark_background_thread();
    try {
        const uint64_t before = search_step_count();
        subdivide(state->ctx, a, b, c, d);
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

std::unique_ptr<BoxJob> start_box_job(const CompareContext& ctx, int a, int b, int c, int d,
                                      uint64_t parent_steps)
{
    if (!g_box_threads || static_cast<long long>(parent_steps) < g_min_parent_steps || !claim_helper())
        return nullptr;
    try {
        auto job = std::make_unique<BoxJob>();
        job->state = std::make_shared<BoxState>();
        CompareContext& own = job->state->ctx;
        own.table_a = ctx.table_a;
        own.table_b = ctx.table_b;
        own.n = ctx.n;
        own.m = ctx.m;
        if (!allocate_diagonals(own)) {
            g_helpers_running.fetch_sub(1);
            return nullptr;
        }
        own.recorded_runs = &job->state->runs;
        // Signals are for the main thread, whose polls and blocking calls
        // act on them: the helper blocks them all.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            job->thread = std::thread(search_box, job->state, a, b, c, d);
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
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

void set_box_threads(bool on)
{
    g_box_threads = on;
}

void set_box_thread_min_steps(long long steps)
{
    g_min_parent_steps = steps >= 0 ? steps : MIN_PARENT_STEPS;
}

void set_box_helpers(int helpers)
{
    g_helpers_set = helpers;
}

int box_jobs_started()
{
    return g_jobs_started.load();
}

} // namespace compare

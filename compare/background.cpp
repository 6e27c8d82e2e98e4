#include "compare/background.h"

#include "compare/compare_context.h"
#include "compare/compare_files.h"
#include "platform/interrupt.h"
#include "platform/run_options.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace compare {

namespace {

thread_local bool t_in_background = false;
int g_results_used = 0;

// Files smaller than RunOptions::background_eager_bytes are left to the run
// unless its own search turns out costly, which the second one then likely
// is too.
constexpr int LAUNCH_AFTER_POLLS = 10; // search polls, each 5001 steps
int g_search_polls = 0;

struct Abandoned {};

// Who does the job: the worker claims it when it starts, the main thread
// when it needs the result before the worker has started.
enum JobClaim : int { UNCLAIMED, CLAIMED_BY_WORKER, CLAIMED_BY_RUN };

struct BackgroundJob {
    std::string origfile;
    std::string modified;
    LineTables tables;
    std::vector<MatchRun> runs;
    bool finished = false;
    bool launched = false;
    cpu_set_t allowed;
    // Shared with the worker, which may start only after the run took the
    // job back and dropped it.
    std::shared_ptr<std::atomic<int>> claim = std::make_shared<std::atomic<int>>(UNCLAIMED);
    std::thread worker;

    ~BackgroundJob()
    {
        if (worker.joinable())
            worker.join();
    }
};

std::unique_ptr<BackgroundJob> g_job;

// The processors the run may use, when there are several.
bool several_processors(cpu_set_t& allowed)
{
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

// A new thread may be queued behind the main thread on its processor, or
// wait long for an idle one, and would then share the processor the work
// was meant to leave free: the worker starts on any other processor.
void start_elsewhere(std::thread& worker, const cpu_set_t& allowed)
{
    const int here = ::sched_getcpu();
    if (here < 0 || !CPU_ISSET(here, &allowed))
        return;
    cpu_set_t elsewhere = allowed;
    CPU_CLR(here, &elsewhere);
    ::pthread_setaffinity_np(worker.native_handle(), sizeof elsewhere, &elsewhere);
}

void run_job(BackgroundJob& job)
{
    t_in_background = true;
    try {
        record_comparison_runs(job.tables, job.origfile, job.modified, job.runs);
        job.finished = true;
    } catch (...) {
        // Abandoned, out of memory or anything else: the main thread then
        // compares as if there had been no worker.
        job.finished = false;
    }
}

// Starts the worker on the job. It blocks every signal, so that an
// interruption always reaches the main thread, whose polls and blocking
// calls act on it.
void launch(BackgroundJob& job)
{
    job.launched = true;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        BackgroundJob* target = &job;
        std::shared_ptr<std::atomic<int>> claim = job.claim;
        const cpu_set_t allowed = job.allowed;
        job.worker = std::thread([target, claim, allowed] {
            // Once running, the worker may move like any thread of the run.
            ::sched_setaffinity(0, sizeof allowed, &allowed);
            int expected = UNCLAIMED;
            if (claim->compare_exchange_strong(expected, CLAIMED_BY_WORKER))
                run_job(*target);
        });
        start_elsewhere(job.worker, allowed);
    } catch (const std::exception&) {
        // No thread or no memory for it: no worker, and the run does the
        // comparison itself.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

void start_background_comparison(const std::string& origfile, const std::string& modified)
{
    g_job.reset();
    // A pipe or device could be read only once, or block: only regular
    // files are read ahead.
    cpu_set_t allowed;
    struct stat orig_st, mod_st;
    const platform::RunOptions& options = platform::run_options();
    if (!options.background_comparisons || !several_processors(allowed) ||
        ::stat(origfile.c_str(), &orig_st) != 0 || !S_ISREG(orig_st.st_mode) ||
        ::stat(modified.c_str(), &mod_st) != 0 || !S_ISREG(mod_st.st_mode))
        return;
    try {
        auto job = std::make_unique<BackgroundJob>();
        job->origfile = origfile;
        job->modified = modified;
        job->allowed = allowed;
        g_job = std::move(job);
    } catch (const std::bad_alloc&) {
        return; // the run does without
    }
    g_search_polls = 0;
    if (orig_st.st_size + mod_st.st_size >= options.background_eager_bytes)
        launch(*g_job);
}

void search_poll()
{
    poll_break_or_abandon();
    if (!t_in_background && g_job && !g_job->launched && ++g_search_polls >= LAUNCH_AFTER_POLLS)
        launch(*g_job);
}

bool take_background_comparison(const std::string& origfile, const std::string& modified, LineTables& tables,
                                std::vector<MatchRun>& runs)
{
    if (!g_job || g_job->origfile != origfile || g_job->modified != modified)
        return false;
    std::unique_ptr<BackgroundJob> job = std::move(g_job);
    if (!job->launched)
        return false;
    // A worker that has not started yet may not get a processor soon: the
    // run then does the comparison itself rather than wait for it.
    int expected = UNCLAIMED;
    if (!job->worker.joinable() || (platform::run_options().background_takeover &&
                                    job->claim->compare_exchange_strong(expected, CLAIMED_BY_RUN))) {
        if (job->worker.joinable())
            job->worker.detach();
        return false;
    }
    if (job->worker.joinable())
        job->worker.join();
    if (!job->finished)
        return false;
    tables = std::move(job->tables);
    runs = std::move(job->runs);
    ++g_results_used;
    return true;
}

int background_results_used()
{
    return g_results_used;
}

bool in_background()
{
    return t_in_background;
}

void mark_background_thread()
{
    t_in_background = true;
}

void abandon_background()
{
    throw Abandoned{};
}

void poll_break_or_abandon()
{
    if (!t_in_background) {
        platform::poll_break();
        return;
    }
    if (platform::break_pending())
        abandon_background();
}

} // namespace compare

#include "compare/background.h"

#include "compare/compare_context.h"
#include "compare/compare_files.h"
#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace compare {

namespace {

thread_local bool t_in_background = false;
bool g_background_on = true;
bool g_takeover_on = true;
int g_results_used = 0;

struct Abandoned {};

// Who does the job: the worker claims it when it starts, the main thread
// when it needs the result before the worker has started.
enum JobClaim : int { UNCLAIMED, CLAIMED_BY_WORKER, CLAIMED_BY_RUN };

struct BackgroundJob {
    std::string origfile;
    std::string modified;
    std::unique_ptr<CompareContext> ctx;
    std::vector<MatchRun> runs;
    bool finished = false;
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

bool regular_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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
        job.ctx = std::make_unique<CompareContext>();
        record_comparison_runs(*job.ctx, job.origfile, job.modified, job.runs);
        job.finished = true;
    } catch (...) {
        // Abandoned, out of memory or anything else: the main thread then
        // compares as if there had been no worker.
        job.finished = false;
    }
}

} // namespace

void start_background_comparison(const std::string& origfile, const std::string& modified)
{
    g_job.reset();
    // A pipe or device could be read only once, or block: only regular
    // files are read ahead.
    cpu_set_t allowed;
    if (!g_background_on || !several_processors(allowed) || !regular_file(origfile) || !regular_file(modified))
        return;
    auto job = std::make_unique<BackgroundJob>();
    job->origfile = origfile;
    job->modified = modified;
    // The worker blocks every signal, so that an interruption always reaches
    // the main thread, whose polls and blocking calls act on it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        BackgroundJob* target = job.get();
        std::shared_ptr<std::atomic<int>> claim = job->claim;
        job->worker = std::thread([target, claim, allowed] {
            // Once running, the worker may move like any thread of the run.
            ::sched_setaffinity(0, sizeof allowed, &allowed);
            int expected = UNCLAIMED;
            if (claim->compare_exchange_strong(expected, CLAIMED_BY_WORKER))
                run_job(*target);
        });
        start_elsewhere(job->worker, allowed);
    } catch (const std::system_error&) {
        job.reset();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_job = std::move(job);
}

bool take_background_comparison(const std::string& origfile, const std::string& modified, CompareContext& ctx,
                                std::vector<MatchRun>& runs)
{
    if (!g_job || g_job->origfile != origfile || g_job->modified != modified)
        return false;
    std::unique_ptr<BackgroundJob> job = std::move(g_job);
    // A worker that has not started yet may not get a processor soon: the
    // run then does the comparison itself rather than wait for it.
    int expected = UNCLAIMED;
    if (g_takeover_on && job->claim->compare_exchange_strong(expected, CLAIMED_BY_RUN)) {
        job->worker.detach();
        return false;
    }
    if (job->worker.joinable())
        job->worker.join();
    if (!job->finished)
        return false;
    CompareContext& done = *job->ctx;
    ctx.table_a = std::move(done.table_a);
    ctx.table_b = std::move(done.table_b);
    ctx.line_ends_b = std::move(done.line_ends_b);
    ctx.n = done.n;
    ctx.m = done.m;
    runs = std::move(job->runs);
    ++g_results_used;
    return true;
}

void set_background_comparisons(bool on)
{
    g_background_on = on;
}

void set_background_takeover(bool on)
{
    g_takeover_on = on;
}

int background_results_used()
{
    return g_results_used;
}

bool in_background()
{
    return t_in_background;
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

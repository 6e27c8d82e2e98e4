#include "driver/compare_ahead.h"

#include "compare/edit_script.h"
#include "platform/interrupt.h"
#include "platform/run_error.h"
#include "platform/threads.h"

#include <atomic>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace driver {

namespace {

int g_results_used = 0;
AheadOptions g_options;

// Files smaller than AheadOptions::background_eager_bytes are left to the run
// unless its own search turns out costly, which the second one then likely
// is too.
constexpr int LAUNCH_AFTER_POLLS = 10; // search polls, each 5001 steps

// Thrown on the worker to give up a search that found no memory; the run
// then compares itself.
struct Abandoned {};

// Who does the job: the worker claims it when it starts, the main thread
// when it needs the result before the worker has started.
enum JobClaim : int { UNCLAIMED, CLAIMED_BY_WORKER, CLAIMED_BY_RUN };

} // namespace

struct AheadJob {
    explicit AheadJob(const platform::Progress& run_progress) : progress(run_progress) {}
    const lines::LoadedInput* origfile = nullptr;
    std::string modified;
    lines::LoadedInput modified_input;
    bool loaded = false; // modified_input holds the file, read once
    lines::EditScript script;
    // Records the texts the worker would show; gives up at a poll once the
    // run is stopping or no longer wants the result.
    platform::HelperProgress progress;
    std::exception_ptr error; // a RunError the worker met
    bool finished = false;
    bool launched = false;
    int search_polls = 0;
    cpu_set_t allowed;
    // Shared with the worker, which may start only after the run took the
    // job back and dropped it.
    std::shared_ptr<std::atomic<int>> claim = std::make_shared<std::atomic<int>>(UNCLAIMED);
    std::thread worker;

    // A run that drops the job without taking it (it failed elsewhere)
    // need not wait for the whole search.
    ~AheadJob()
    {
        progress.cancel();
        if (worker.joinable())
            worker.join();
    }
};

namespace {

// The processors the run may use, when there are several.
bool several_processors(cpu_set_t& allowed)
{
    return platform::allowed_processors(allowed) && CPU_COUNT(&allowed) > 1;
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

// The worker's part of the comparison: the modified file, read once, and
// its edit script. A search that finds no memory (while the run's own
// comparison holds much of it) leaves the search to the run, which may then
// find enough; the file it read is handed over all the same.
void search_ahead(AheadJob& job)
{
    job.modified_input = lines::load_input(job.modified, job.progress);
    job.loaded = true;
    try {
        job.script = compare::edit_script(*job.origfile, job.modified_input, job.progress);
    } catch (const platform::RunError&) {
        throw Abandoned{};
    }
}

// What the worker let go of stays resident in its own malloc arena, which
// no later allocation of the run reuses: the memory of its search (the box
// index, above all) is handed back to the system as soon as it is done.
void release_worker_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void run_job(AheadJob& job)
{
    try {
        search_ahead(job);
        release_worker_memory();
        job.finished = true;
    } catch (const platform::RunError&) {
        // The run meets the same error in its place when it takes the job.
        job.error = std::current_exception();
        job.finished = true;
    } catch (...) {
        // Abandoned, out of memory or anything else: the main thread then
        // compares as if there had been no worker.
        job.finished = false;
    }
}

// Starts the worker on the job, with every signal blocked.
void launch(AheadJob& job)
{
    job.launched = true;
    try {
        AheadJob* target = &job;
        std::shared_ptr<std::atomic<int>> claim = job.claim;
        // The worker waits until it has been placed: a thread that has
        // already ended has no kernel id left, and placing it would move
        // the calling thread instead; and the worker's own move back to
        // every processor must come after its placement, not before.
        auto placed = std::make_shared<std::atomic<bool>>(false);
        const cpu_set_t allowed = job.allowed;
        job.worker = platform::start_signal_quiet_thread([target, claim, placed, allowed] {
            placed->wait(false);
            // Once running, the worker may move like any thread of the run.
            ::sched_setaffinity(0, sizeof allowed, &allowed);
            int expected = UNCLAIMED;
            if (claim->compare_exchange_strong(expected, CLAIMED_BY_WORKER))
                run_job(*target);
        });
        start_elsewhere(job.worker, allowed);
        placed->store(true);
        placed->notify_one();
    } catch (const std::exception&) {
        // No thread or no memory for it: no worker, and the run does the
        // comparison itself.
    }
}

} // namespace

CompareAhead::CompareAhead() = default;
CompareAhead::~CompareAhead() = default;
CompareAhead::CompareAhead(CompareAhead&&) noexcept = default;
CompareAhead& CompareAhead::operator=(CompareAhead&&) noexcept = default;

CompareAhead::CompareAhead(const lines::LoadedInput& origfile, const std::string& modified,
                           const platform::Progress& run_progress)
{
    // A pipe or device could be read only once, or block: only regular
    // files are read ahead.
    cpu_set_t allowed;
    struct stat mod_st;
    const AheadOptions& options = ahead_options();
    if (!options.background_comparisons || !several_processors(allowed) ||
        ::stat(modified.c_str(), &mod_st) != 0 || !S_ISREG(mod_st.st_mode))
        return;
    try {
        auto job = std::make_unique<AheadJob>(run_progress);
        job->origfile = &origfile;
        job->modified = modified;
        job->allowed = allowed;
        job_ = std::move(job);
    } catch (const std::bad_alloc&) {
        return; // the run does without
    }
    const off_t orig_bytes = static_cast<off_t>(origfile.bytes.size());
    if (orig_bytes + mod_st.st_size >= options.background_eager_bytes)
        launch(*job_);
}

void CompareAhead::search_polled()
{
    if (job_ && !job_->launched && ++job_->search_polls >= LAUNCH_AFTER_POLLS)
        launch(*job_);
}

CompareAhead::Taken CompareAhead::take(lines::LoadedInput& modified, lines::EditScript& script,
                                       platform::Progress& progress)
{
    std::unique_ptr<AheadJob> job = std::move(job_);
    if (!job || !job->launched)
        return Taken::nothing;
    // A worker that has not started yet may not get a processor soon: the
    // run then does the comparison itself rather than wait for it.
    int expected = UNCLAIMED;
    if (!job->worker.joinable() || (ahead_options().background_takeover &&
                                    job->claim->compare_exchange_strong(expected, CLAIMED_BY_RUN))) {
        if (job->worker.joinable())
            job->worker.detach();
        return Taken::nothing;
    }
    if (job->worker.joinable())
        job->worker.join();
    if (!job->finished && !job->loaded)
        return Taken::nothing;
    for (const std::string& text : job->progress.statuses)
        progress.show_status(text);
    if (job->error)
        std::rethrow_exception(job->error);
    modified = std::move(job->modified_input);
    if (!job->finished)
        return Taken::input;
    script = std::move(job->script);
    ++g_results_used;
    return Taken::input_and_script;
}

const AheadOptions& ahead_options()
{
    return g_options;
}

void set_ahead_options(const AheadOptions& wanted)
{
    g_options = wanted;
}

int ahead_results_used()
{
    return g_results_used;
}

} // namespace driver

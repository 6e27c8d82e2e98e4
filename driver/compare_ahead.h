// The second comparison of a run, computed ahead on a worker thread.
//
// While the first comparison runs, a worker loads the second modified file
// and finds its edit script against origfile, with the same comparison
// stage the run uses. It shows nothing and writes nothing: the status texts
// it would have shown are recorded, and a RunError its read meets is kept.
// The run takes the result in its own place: the recorded texts are shown,
// then the kept error is thrown again, or the script is used. When the
// worker was abandoned (an interruption, no memory) or has not even started,
// the run loads and compares as usual, so that every message and error
// keeps its place. The script depends on nothing but the two inputs, so the
// difference file is the same either way.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "platform/progress.h"

#include <memory>
#include <string>

namespace driver {

// Files together at least this large start the comparison ahead at once:
// reading and hashing them alone outweighs starting a thread.
inline constexpr long long EAGER_BACKGROUND_BYTES = 512 * 1024;

// Whether and when the second comparison is made ahead. Either way gives
// the same results; they differ only in speed. Set before a run's
// comparisons start.
struct AheadOptions {
    // The second comparison is made ahead on a worker thread.
    bool background_comparisons = true;
    // The run takes the second comparison back from a worker that has not
    // started on it yet; off, it waits for the worker.
    bool background_takeover = true;
    // Both files of the second comparison together at least this large
    // start the worker at once; smaller ones wait for a costly search.
    long long background_eager_bytes = EAGER_BACKGROUND_BYTES;
};

const AheadOptions& ahead_options();
void set_ahead_options(const AheadOptions& wanted);

struct AheadJob;

// The handle the run keeps from setting up the comparison until it takes
// the result; destroying it waits for a worker that is still at work.
class CompareAhead {
  public:
    // No comparison ahead.
    CompareAhead();
    // Sets up the comparison of origfile with modified, if the run's
    // options allow it, modified is a regular file and the process may run
    // on more than one processor, and starts the worker at once when the
    // files are large (AheadOptions::background_eager_bytes); otherwise
    // search_polled starts it once the run's own search has taken long.
    // The worker gives up at its next poll once run_progress says the run is
    // stopping. origfile and run_progress must outlive the handle.
    CompareAhead(const lines::LoadedInput& origfile, const std::string& modified,
                 const platform::Progress& run_progress);
    ~CompareAhead();
    CompareAhead(CompareAhead&&) noexcept;
    CompareAhead& operator=(CompareAhead&&) noexcept;

    // For the run's own search polls, on the run's thread: starts a worker
    // left waiting once the search has been polled often enough.
    void search_polled();

    // What take handed over: nothing (the caller loads and compares itself),
    // the modified file as the worker read it (the caller compares itself),
    // or that and its edit script.
    enum class Taken { nothing, input, input_and_script };

    // Ends the handle's job. Nothing at once when the worker has not started
    // on it yet (the caller then does the comparison itself; with
    // AheadOptions::background_takeover off it waits instead), otherwise
    // waits for the worker. When it finished, shows on progress the status
    // texts it recorded, then throws the RunError it met, if any; otherwise
    // moves the modified file it read into modified and its script into
    // script.
    // A worker abandoned after its read (no memory for the search) hands
    // over the file alone, which is never read twice. Nothing on every later
    // call.
    Taken take(lines::LoadedInput& modified, lines::EditScript& script, platform::Progress& progress);

  private:
    std::unique_ptr<AheadJob> job_;
};

// How many comparisons of this process used a script found ahead.
int ahead_results_used();

} // namespace driver

// Searching the box after a middle snake on another thread.
//
// After a middle snake the box before it and the box after it are
// independent: subdivide searches the box before it itself, handing on its
// runs as usual, while a helper thread searches the box after it with
// vectors of its own and records its runs; subdivide then hands those on in
// their place. The runs are therefore the same as from one thread. A helper
// is started only for a box whose search is likely to take long, and only
// while fewer than a few helpers are running (the run options say how).
#pragma once

#include "compare/compare_context.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace compare {

struct BoxState; // compare/box_threads.cpp

// A helper's search of one box. Dropped before it was finished, the helper
// is told to give up at its next poll and waited for: it reads the tables
// of the caller's inputs, which must outlive it.
struct BoxJob {
    std::shared_ptr<BoxState> state;
    std::thread thread;
    ~BoxJob();
};

// Starts the search of box (a, b, c, d) of tables (whose hashes must stay
// in place until the job is finished or dropped) on a helper, when the
// search of the box it came from took parent_steps steps and a helper is
// free; null when it did not start one (the caller searches the box). The
// helper gives up once parent, the progress of the search it helps, says
// the run is stopping.
std::unique_ptr<BoxJob> start_box_job(const LineTables& tables, int a, int b, int c, int d,
                                      uint64_t parent_steps, const platform::Progress& parent);

// Waits for the helper. True when it finished, with its runs in runs (all
// but the empty ones that match marking ignores) and its search steps in
// steps; false when it gave up (an interruption pending or memory short),
// in which case the caller searches the box itself.
bool finish_box_job(BoxJob& job, std::vector<MatchRun>& runs, uint64_t& steps);

// Helpers started so far in this process.
int box_jobs_started();

} // namespace compare

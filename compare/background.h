// The second comparison of a run, computed ahead on a worker thread.
//
// While the first comparison runs, a worker loads origfile and the second
// modified file and searches them, recording the common runs that the search
// hands to match marking. It shows nothing, writes nothing and never ends
// the run: a failure of any kind, or a pending interruption, only abandons
// its work. compare_files then takes the worker's tables and replays the
// recorded runs in its own place in the run; when the worker did not finish,
// or has not even started, it loads and searches as usual, so that every
// message and error keeps its place. The search depends on nothing but the two tables, so the difference
// file is the same either way.
#pragma once

#include "compare/compare_context.h"

#include <string>
#include <vector>

namespace compare {

// Sets up the background comparison of origfile with modified, if the run's
// options allow it, both are regular files and the process may run on more
// than one processor, and starts its worker when the two files are large;
// otherwise search_poll starts it once the run's own search has taken long.
// An earlier one not taken is waited for and dropped.
void start_background_comparison(const std::string& origfile, const std::string& modified);

// When the background comparison is of these files, is done with it: false
// at once when the worker has not started on it yet (the caller then does
// the comparison itself), otherwise waits for it and returns true when it
// finished, with its line tables moved into tables and its runs into runs. A comparison of other files is
// left running. With RunOptions::background_takeover, a worker that has not
// started on the job yet is not waited for: false, and the job is dropped.
bool take_background_comparison(const std::string& origfile, const std::string& modified, LineTables& tables,
                                std::vector<MatchRun>& runs);

// How many comparisons of this process replayed a background result.
int background_results_used();

// True on the worker thread. There a failure or a pending interruption
// calls abandon_background, which unwinds the worker's work.
bool in_background();
[[noreturn]] void abandon_background();
// Makes the calling thread one whose failures and pending interruptions
// abandon its work, as on the worker (for threads that help a search).
void mark_background_thread();

// On the worker, abandons its work when an interruption is pending;
// elsewhere, runs the break handler then.
void poll_break_or_abandon();

// The search's poll, on every 5001st step: poll_break_or_abandon, and on
// the main thread the start of a background comparison left waiting.
void search_poll();

} // namespace compare

// Waiting for another run that works in the same directory.
#pragma once

namespace driver {

// Returns once this run may use the difference files: at once when no other
// run holds the current directory, else when that run has ended. Every run
// writes its difference files under the same names in the current
// directory, so two runs there must not work at the same time. The wait is
// shown on the status line; off a terminal, where that is not drawn, one
// line on standard error says so once the wait has lasted a second. A
// signal during the wait ends the run as at any other poll.
void wait_for_other_run();

} // namespace driver

// A whole run: command line, both comparisons, the merge, the exit status.
#pragma once

namespace driver {

[[noreturn]] void run_korvale(int argc, const char* const* argv);

} // namespace driver

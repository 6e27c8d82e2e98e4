// The one read of the lines layer: an input file, whole, into memory.
#include "lines/loaded_input.h"

#include "platform/run_error.h"
#include "platform/whole_file.h"

#include <algorithm>

namespace lines {

// Loads the file whole, turns each failed read into a run error, then has cut_lines fill the line
// tables from the bytes.
LoadedInput load_input(const std::string& path, platform::Progress& progress, int max_lines)
{
    max_lines = std::min(max_lines, MOST_LINES);
    LoadedInput input;
    input.path = path;
    switch (platform::read_whole_file(path, max_input_bytes(max_lines), input.bytes)) {
    case platform::WholeFile::ok:
        break;
    // No case from here on needs a break, because raise_run_error throws.
    case platform::WholeFile::open_failed:
        platform::raise_run_error("couldn't open file %s", path.c_str());
    // By default the bound is 16301 * 2002 = 32634602 bytes; a larger file must hold too many
    // lines, hence the same message as in cut_lines.
    case platform::WholeFile::too_large:
        platform::raise_run_error("more than %d lines in file %s", max_lines, path.c_str());
    case platform::WholeFile::changed:
        platform::raise_run_error("file %s changed during the run", path.c_str());
    case platform::WholeFile::no_memory:
        platform::raise_run_error("not enough memory to process files");
    }
    progress.show_status("Reading file " + path);
    cut_lines(input, progress, max_lines);
    return input;
}

} // namespace lines

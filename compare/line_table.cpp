#include "compare/line_table.h"

#include "platform/input_watch.h"
#include "platform/run_error.h"
#include "platform/stream.h"

#include <new>
#include <string>

namespace compare {

namespace {
thread_local int g_keyboard_poll_counter = 0; // counts across every file of the thread
}

int estimate_line_capacity(int64_t file_length, int64_t consumed, int k)
{
    if (consumed < 1)
        consumed = 1;
    int64_t estimate = (file_length * 102) / consumed * k / 100 + 50;
    if (estimate > MAX_LINES)
        estimate = MAX_LINES;
    return static_cast<int>(estimate);
}

namespace {

[[noreturn]] void fail(const char* message)
{
    platform::fatal_error("%s", message);
}

// Every read of an input must see the file the run saw first: checked when
// the file is opened and again once it is read through.
void check_unchanged(platform::Stream& in, const std::string& path)
{
    if (!platform::input_unchanged(path, in.fd())) {
        in.close();
        fail(("file " + path + " changed during the run").c_str());
    }
}

void open_table_file(platform::Stream& in, const std::string& path, platform::Progress& progress)
{
    if (!in.open_read(path))
        fail(("couldn't open file " + path).c_str());
    if (!in.set_buffer(platform::FILE_BUFFER_BYTES)) {
        in.close();
        fail("not enough memory to process files");
    }
    check_unchanged(in, path);
    progress.show_status("Reading file " + path);
}

// Builds the table from the stream's current position (its start).
int read_line_table(platform::Stream& in, const std::string& path, std::vector<LineHash>& table,
                    std::vector<LineCheck>* line_checks, std::vector<uint32_t>* line_ends,
                    const CharClassTable& classes, platform::Progress& progress)
{
    int64_t file_length = in.length();

    // Sizes every table being filled to hold entries 0..lines + 1, no more:
    // a fresh table is emptied first, a grown one keeps its entries.
    auto size_tables = [&](int lines, bool fresh) {
        const std::size_t entries = static_cast<std::size_t>(lines) + 2;
        auto fit = [&](auto& v) {
            if (fresh) {
                v.clear();
                v.shrink_to_fit();
            }
            v.reserve(entries);
            v.resize(entries);
        };
        fit(table);
        if (line_checks)
            fit(*line_checks);
        if (line_ends)
            fit(*line_ends);
    };

    int capacity = INITIAL_LINE_CAPACITY;
    try {
        size_tables(capacity, true);
        if (line_ends)
            (*line_ends)[0] = static_cast<uint32_t>(in.tell());
    } catch (const std::bad_alloc&) {
        in.close();
        fail("not enough memory to process files");
    }

    char line[LINE_BUFFER_BYTES];
    LineHash hashes[HASH_BATCH_LINES];
    LineCheck checks[HASH_BATCH_LINES];
    int64_t ends[HASH_BATCH_LINES];
    int k = 1;
    for (;;) {
        const int got = read_line_hashes(line, in, classes, hashes, checks, ends, HASH_BATCH_LINES);
        if (got == 0)
            break;
        for (int t = 0; t < got; ++t) {
            if (++g_keyboard_poll_counter > KEYBOARD_POLL_LINES) {
                progress.poll();
                g_keyboard_poll_counter = 0;
            }
            if (k > MAX_LINES) {
                in.close();
                fail(("more than " + std::to_string(MAX_LINES) + " lines in file " + path).c_str());
            }
            if (k >= capacity && capacity < MAX_LINES) {
                // The estimate uses the offset just after line k, as if the
                // lines had been read one at a time.
                int estimate = estimate_line_capacity(file_length, ends[t], k);
                // A file that grew while it was read could give an estimate at
                // or below k; the table must still hold line k.
                if (estimate <= k)
                    estimate = k + 1 < MAX_LINES ? k + 1 : MAX_LINES;
                try {
                    size_tables(estimate, false);
                } catch (const std::bad_alloc&) {
                    in.close();
                    fail("not enough memory to process files");
                }
                capacity = estimate;
            }
            table[static_cast<std::size_t>(k)] = hashes[t];
            if (line_checks)
                (*line_checks)[static_cast<std::size_t>(k)] = checks[t];
            if (line_ends)
                (*line_ends)[static_cast<std::size_t>(k)] = static_cast<uint32_t>(ends[t]);
            ++k;
        }
    }
    // Past the last line: where reading stopped, the end of the file as read.
    if (line_ends)
        (*line_ends)[static_cast<std::size_t>(k)] = static_cast<uint32_t>(in.tell());
    return k - 1;
}

} // namespace

int load_line_table(const std::string& path, std::vector<LineHash>& table, const CharClassTable& classes,
                    platform::Progress& progress)
{
    platform::Stream in;
    open_table_file(in, path, progress);
    const int count = read_line_table(in, path, table, nullptr, nullptr, classes, progress);
    check_unchanged(in, path);
    in.close();
    return count;
}

int load_line_table(const std::string& path, std::vector<LineHash>& table, std::vector<LineCheck>& checks,
                    std::vector<uint32_t>& ends, const CharClassTable& classes, platform::Progress& progress)
{
    platform::Stream in;
    open_table_file(in, path, progress);
    const int count = read_line_table(in, path, table, &checks, &ends, classes, progress);
    check_unchanged(in, path);
    in.close();
    return count;
}

LoadedFile load_line_table(const std::string& path, const CharClassTable& classes,
                           platform::Progress& progress)
{
    LoadedFile loaded;
    loaded.path = path;
    loaded.count = load_line_table(path, loaded.hashes, loaded.checks, loaded.ends, classes, progress);
    loaded.ends.resize(static_cast<std::size_t>(loaded.count) + 2);
    return loaded;
}

void reset_keyboard_poll_counter()
{
    g_keyboard_poll_counter = 0;
}

} // namespace compare

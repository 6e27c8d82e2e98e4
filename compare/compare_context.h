// The working state of one comparison, owned by compare_files and passed by
// reference to every routine of the comparison. Nothing here outlives it.
#pragma once

#include "compare/line_hash.h"
#include "compare/line_reader.h"
#include "platform/progress.h"
#include "platform/stream.h"
#include "platform/zeroed_pages.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compare {

// One call of mark_matches, as the search made it.
struct MatchRun {
    int a, b, n;
};

struct CompareContext {
    CharClassTable classes{};

    // Line tables: entry k is the hash of line k (1-based).
    std::vector<LineHash> table_a; // origfile
    std::vector<LineHash> table_b; // the modified file
    int n = 0;                     // origfile lines
    int m = 0;                     // modified lines
    // Entry k: the modified file's offset just after line k (entry 0: 0).
    std::vector<uint32_t> line_ends_b;

    // Match flags: 1 for a common line, entries 1..n and 1..m used.
    std::vector<uint8_t> flags_a;
    std::vector<uint8_t> flags_b;

    // Diagonal vectors of the search, indexed by diagonal -(n+1) .. m+1
    // through fv and bv, which point at the entry of diagonal 0. A search
    // touches only the diagonals of its levels, so the four vectors come
    // zeroed from pages that are filled only where they are used.
    platform::ZeroedPages diagonal_store;
    int16_t* fv = nullptr;
    int16_t* bv = nullptr;
    // The reaches a batched level replaced in fv and bv, put back when the
    // level may end with the searches meeting and is redone in the exact
    // order (same size and indexing as fv and bv).
    int16_t* level_f = nullptr;
    int16_t* level_b = nullptr;

    // Match marking: the last line of each file whose flag is written, and
    // the last whose flag is final (everything up to it has been emitted).
    int marked_end_a = 0;
    int marked_end_b = 0;
    int settled_end_a = 0;
    int settled_end_b = 0;

    // Difference-file writer.
    int prev_end_a = 0;
    int prev_end_b = 0;
    platform::Stream rereader; // the modified file, read again for inserted lines
    int reread_count = 0;
    std::unique_ptr<platform::Stream> diff_stream;
    char line[LINE_BUFFER_BYTES] = {};

    std::string modified_path;

    // When set, the search appends its common runs here instead of passing
    // them to mark_matches (the background comparison).
    std::vector<MatchRun>* recorded_runs = nullptr;

    // The caller's: the status line, and the polls of the loading and the
    // search.
    platform::Progress* progress = &platform::quiet_progress();

    bool same_line(int i, int j) const { return table_a[i] == table_b[j]; }
};

// Sets up fv, bv, level_f and level_b, all zero, for ctx.n and ctx.m; false
// when memory is short.
bool allocate_diagonals(CompareContext& ctx);

} // namespace compare

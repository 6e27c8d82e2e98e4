/*
 * Keeps the one global options value, replaced whole by a plain, unlocked assignment.
 */
#include "compare/search_options.h"

namespace compare {

namespace detail {
SearchOptions g_search_options;
} // namespace detail

void set_search_options(const SearchOptions& wanted)
{
    detail::g_search_options = wanted;
}

} // namespace compare

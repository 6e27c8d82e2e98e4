// The common start and end of a comparison's two tables, which are matched
// before the search so that its box neither begins nor ends with an equal
// pair (the search's precondition).
#pragma once

#include "compare/compare_context.h"

namespace compare {

// The length of the common start.
inline int common_prefix(const LineTables& t)
{
    int p = 0;
    while (p < t.n && p < t.m && t.table_a[p + 1] == t.table_b[p + 1])
        ++p;
    return p;
}

// The length of the common end, short of the common start of length p.
inline int common_suffix(const LineTables& t, int p)
{
    int s = 0;
    while (t.n - s > p && t.m - s > p && t.table_a[t.n - s] == t.table_b[t.m - s])
        ++s;
    return s;
}

} // namespace compare

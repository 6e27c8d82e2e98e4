// The common start and end of a comparison's two tables, which are matched
// before the search so that its box neither begins nor ends with an equal
// pair (the search's precondition).
#pragma once

#include "compare/compare_context.h"

namespace compare {

// The length of the common start.
inline int common_prefix(const CompareContext& ctx)
{
    int p = 0;
    while (p < ctx.n && p < ctx.m && ctx.table_a[p + 1] == ctx.table_b[p + 1])
        ++p;
    return p;
}

// The length of the common end, short of the common start of length p.
inline int common_suffix(const CompareContext& ctx, int p)
{
    int s = 0;
    while (ctx.n - s > p && ctx.m - s > p && ctx.table_a[ctx.n - s] == ctx.table_b[ctx.m - s])
        ++s;
    return s;
}

} // namespace compare

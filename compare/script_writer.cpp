/*
 * Derives each edit record from where the previous run ended, so runs must come in increasing
 * order.
 */
#include "compare/script_writer.h"

namespace compare {

void emit_hunk(ScriptWriter& writer, const LineTables& tables, int a, int b, int n)
{
    if (n == 0 && (a < tables.n || b < tables.m))
        return;
    const int deleted = a - writer.prev_end_a - 1;
    const int inserted = b - writer.prev_end_b - 1;
    if (deleted != 0 || inserted != 0)
        writer.script.records.push_back(
            lines::EditRecord{writer.prev_end_a, deleted, inserted, writer.prev_end_b + 1});
    writer.prev_end_a = a + n - 1;
    writer.prev_end_b = b + n - 1;
}

} // namespace compare

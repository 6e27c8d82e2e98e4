#include "merge/merge_files.h"

#include "merge/conflict.h"
#include "merge/diff_reader.h"
#include "merge/markers.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/input_watch.h"
#include "platform/run_error.h"
#include "platform/stream.h"

#include <algorithm>

namespace merge {

namespace {

struct MergeState {
    platform::Stream orig_stream;
    OrigfileLines orig;
    platform::Stream diff1;
    platform::Stream diff2;
    platform::Stream out_stream;
    MergeOutput out;
    DiffCursor cursor1;
    DiffCursor cursor2;
    // origfile lines read (copied or skipped), advanced by the count asked for.
    int position = 0;
};

void copy_orig(MergeState& m, int count)
{
    copy_origfile_lines(m.orig, &m.out, count);
}

void skip_orig(MergeState& m, int count)
{
    copy_origfile_lines(m.orig, nullptr, count);
}

void copy_inserted(MergeState& m, DiffCursor& cursor, int count)
{
    copy_lines(*cursor.stream, &m.out, count, MAX_DIFF_LINE_BYTES);
}

void apply_change(MergeState& m, DiffCursor& cursor)
{
    const DiffRecord r = cursor.record;
    copy_orig(m, r.base_line - m.position);
    m.position = r.base_line;
    skip_orig(m, r.deleted);
    m.position += r.deleted;
    copy_inserted(m, cursor, r.inserted);
    read_diff_record(cursor);
}

void write_side_version(MergeState& m, DiffCursor& cursor, int region_line, int start, int length)
{
    const int region_end = start + length;
    seek_origfile_line(m.orig, region_line);
    m.position = start;
    while (m.position < region_end) {
        const int upto = std::min(region_end, cursor.record.base_line);
        copy_orig(m, upto - m.position);
        m.position = upto;
        if (m.position == region_end)
            break;
        skip_orig(m, cursor.record.deleted);
        m.position += cursor.record.deleted;
        copy_inserted(m, cursor, cursor.record.inserted);
        read_diff_record(cursor);
    }
    // A change that only inserts, right at the end of the region, belongs to it.
    if (cursor.record.base_line == region_end && cursor.record.deleted == 0) {
        copy_inserted(m, cursor, cursor.record.inserted);
        if (cursor.record.inserted != 0)
            read_diff_record(cursor);
    }
}

void write_conflict_block(MergeState& m, const MergeJob& job, int start, int length)
{
    copy_orig(m, start - m.position);
    m.position = start;
    // The line the origfile cursor stands at, where each side's version
    // starts reading the region again.
    const int region_line = m.orig.next;
    write_conflict_marker("Changes conflict: Original file", job.origfile, '=', m.out);
    copy_orig(m, length);
    write_conflict_marker("First changed file", job.file1, '-', m.out);
    write_side_version(m, m.cursor1, region_line, start, length);
    write_conflict_marker("Second changed file", job.file2, '-', m.out);
    write_side_version(m, m.cursor2, region_line, start, length);
    write_conflict_marker("End of conflicting changes", "", '=', m.out);
}

void open_input(platform::Stream& s, const char* name, const char* message)
{
    if (!s.open_read(name))
        platform::fatal_error(message, name);
    if (!s.set_buffer(platform::FILE_BUFFER_BYTES))
        platform::fatal_error("not enough memory to process files");
}

} // namespace

MergeOutcome merge_files(const MergeJob& job, platform::Progress& progress)
{
    MergeOutcome outcome;
    const bool show = job.outfile || !platform::stdout_is_char_device();
    if (show)
        progress.show_status("Merging files");

    MergeState m;
    open_input(m.orig_stream, job.origfile.c_str(), "couldn't open file %s");
    // The difference files describe the origfile that the comparisons read;
    // applied to another one they would give a wrong merge. Tested before
    // the output is created, so that it is not emptied for nothing.
    if (!platform::input_unchanged(job.origfile, m.orig_stream.fd()))
        platform::fatal_error("file %s changed during the run", job.origfile.c_str());
    open_input(m.diff1, job.diff_file_1.c_str(), "couldn't open difference file %s");
    open_input(m.diff2, job.diff_file_2.c_str(), "couldn't open difference file %s");
    if (job.outfile) {
        // An output that is one of the difference files would empty it while
        // it is read, and then be deleted with it.
        const std::string& outfile = *job.outfile;
        if (platform::same_file(outfile, job.diff_file_1) || platform::same_file(outfile, job.diff_file_2))
            platform::fatal_error("couldn't create output file %s", outfile.c_str());
        if (!m.out_stream.create(outfile))
            platform::fatal_error("couldn't create output file %s", outfile.c_str());
    } else {
        m.out_stream.attach_stdout();
    }
    m.out.stream = &m.out_stream;
    m.orig.stream = &m.orig_stream;
    m.orig.ends = job.origfile_line_ends;
    // An origfile without a counted line: the output so far, nothing, ends
    // where origfile's lines end.
    m.out.at_origfile_end = m.orig.count() == 0;
    m.cursor1.stream = &m.diff1;
    m.cursor2.stream = &m.diff2;

    m.position = 0;
    read_diff_record(m.cursor1);
    read_diff_record(m.cursor2);

    const int proximity = job.conflict_proximity;
    while (!m.cursor1.record.is_end() || !m.cursor2.record.is_end()) {
        const int64_t at1 = m.diff1.tell();
        const int64_t at2 = m.diff2.tell();
        int start = 0, length = 0;
        if (changes_conflict(m.cursor1, m.cursor2, start, length, proximity)) {
            write_conflict_block(m, job, start, length);
            outcome.conflicts = true;
        } else {
            const DiffRecord& r1 = m.cursor1.record;
            const DiffRecord& r2 = m.cursor2.record;
            if (!r1.is_end() && (r1.base_line < r2.base_line || r2.is_end()))
                apply_change(m, m.cursor1);
            else if (!r2.is_end() && (r2.base_line < r1.base_line || r1.is_end()))
                apply_change(m, m.cursor2);
        }
        // Every pass reads on in at least one difference file, which ends
        // the loop in time. A damaged file (a negative count, say) could
        // make a pass read nothing and the loop write the same block forever.
        if (m.diff1.tell() == at1 && m.diff2.tell() == at2)
            platform::fatal_error("format error in difference file");
    }

    copy_orig(m, m.cursor1.record.base_line - m.position);
    copy_origfile_rest(m.orig, m.out);
    read_diff_record(m.cursor1);
    read_diff_record(m.cursor2);

    // A change while the merge read origfile leaves an output that is not
    // the merge of either version: said so, instead of a success.
    if (!platform::input_unchanged(job.origfile, m.orig_stream.fd()))
        platform::fatal_error("file %s changed during the run", job.origfile.c_str());
    bool ok = m.orig_stream.close();
    ok = m.diff1.close() && ok;
    ok = m.diff2.close() && ok;
    ok = m.out_stream.close() && ok;
    if (!ok)
        platform::fatal_error("output failed, disk probably full");

    if (!job.keep_diff_files) {
        platform::delete_file(job.diff_file_1.c_str());
        platform::delete_file(job.diff_file_2.c_str());
    }
    if (show)
        progress.show_status("");
    return outcome;
}

} // namespace merge

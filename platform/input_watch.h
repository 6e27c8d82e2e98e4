// The files a run reads, watched for changes while the run goes on.
//
// origfile is read by both comparisons and again by the merge, and each
// modified file twice by its comparison (once for its line table, once for
// the lines it inserts). The parts of a result fit together only when every
// read saw the same file: a side truncated between its two reads, or an
// origfile shortened under the merge, would otherwise give a merge with
// lines missing, reported as a success. The driver names the inputs once;
// each read of one then checks the file it has open against what the run
// saw under that name first: the same device and inode, size and
// modification time. A file replaced by a rename while it is open is still
// the file that read sees, so only the next open notices the change.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Watches the files at these paths from now on, forgetting earlier ones.
// Nothing is watched before the first call.
void watch_inputs(const std::vector<std::string>& paths);
// Forgets every watched path (for stages run more than once in a process).
void stop_watching_inputs();

// False when path is a watched input and the regular file open as fd is not
// the one first seen under that name, or has changed since. The first call
// for a name records its file. Paths not watched, and files that are not
// regular files, always give true. Safe to call from any thread.
bool input_unchanged(const std::string& path, int fd);

} // namespace platform

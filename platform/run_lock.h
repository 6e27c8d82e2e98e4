// Serialising runs that share one working directory.
//
// Every run writes its difference files under the same fixed names in the
// current directory, so two runs there at once would overwrite and delete
// each other's files. An advisory lock on the directory itself, held from
// just after the command line until the process ends, makes a later run wait
// for the earlier one. Locking the directory rather than the files leaves no
// lock file behind and has no window in which a file is unlinked while a
// waiting run already holds it open.
#pragma once

namespace platform {

enum class RunLock {
    HELD,        // this run holds the lock
    BUSY,        // another run holds it
    UNAVAILABLE, // the directory cannot be locked here; runs are not serialised
};

// Takes the lock without waiting. Once HELD or UNAVAILABLE, the answer stays.
RunLock try_lock_run_directory();

// Waits until the lock is held, or the directory turns out not to be
// lockable. A signal during the wait is acted on through poll_break.
void wait_for_run_directory();

// True once this run may treat the difference files as its own: it holds the
// lock, or locking is not possible here. Safe to call from a signal handler.
bool run_directory_owned();

} // namespace platform

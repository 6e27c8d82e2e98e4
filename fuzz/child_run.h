// What the fuzz targets share: a private working directory, the input split
// into files, and a run of one stage in a forked child.
//
// A stage ends a failed run through the error exit, which ends the whole
// process; in the child that is one outcome among others. The child's
// coverage counters are shared back with the fuzzer's process, so that the
// fuzzer still sees which paths an input reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// Parts of an input are separated by this text; the last part takes the
// rest, separators included, and missing parts are empty.
inline constexpr std::string_view PART_SEPARATOR = "~~~~";

std::vector<std::string> split_input(const uint8_t* data, std::size_t size, std::size_t parts);

// Creates a fresh directory under $TMPDIR (or /tmp), makes it the current
// directory and returns its path. Called once, from LLVMFuzzerInitialize.
std::string enter_private_directory(const char* label);

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// The error line exactly as the error exit writes it on standard error.
std::string error_line(const std::string& message);

struct ChildOutcome {
    bool hung = false;    // stopped by its alarm
    int exit_status = -1; // when it exited
    int signal = 0;       // when a signal ended it
    std::string err;      // what it wrote on standard error
};

// A child body that finds a fault reports it on standard error and ends
// with this status.
inline constexpr int ORACLE_FAILED = 70;

// The stage as a child runs it: it reads its inputs from the files the
// fuzzer wrote in the private directory, and its result is the child's exit
// status unless the stage ends the child first.
using Stage = int (*)(int64_t parameter);

// Forks the process that runs the stage, once, from LLVMFuzzerInitialize:
// while the fuzzer's process is still small, so that forking a fresh child
// of it for every input costs little.
void start_stage_server(Stage stage);

// Runs the stage in a fresh child with an alarm of alarm_seconds and a file
// size limit of max_file_bytes. Standard error is captured, standard output
// goes to /dev/null.
ChildOutcome run_stage(int64_t parameter, unsigned alarm_seconds, uint64_t max_file_bytes);

// Prints what went wrong and what the child wrote, then aborts, so that the
// fuzzer keeps the input as a crash.
[[noreturn]] void fail(const std::string& what, const ChildOutcome& outcome);

// The usual verdict: a hang, a signal, an oracle failure or an unexpected
// status fails; status 1 must carry one of allowed_errors (whole error
// lines), any status in clean_statuses must come with nothing on standard
// error.
void expect_normal_end(const ChildOutcome& outcome, const std::vector<int>& clean_statuses,
                       const std::vector<std::string>& allowed_errors);

} // namespace fuzzsupport

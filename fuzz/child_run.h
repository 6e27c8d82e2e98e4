// What the fuzz targets share: a private working directory, the input split
// into parts, a run of the stages on those parts in this process, and, to
// check that such a run ends as the program's would, the program itself on
// the same parts written as files, in a forked child.
//
// A stage that fails raises the run error. In this process that is one
// outcome among others; in the child the program turns it into its error
// exit, which ends the child. The child's coverage counters are shared back
// with the fuzzer's process, so that the fuzzer still sees which paths an
// input reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

// What runs in a forked child: it reads its inputs from the files the
// target wrote in the private directory and returns its result, raises the
// run error or ends the process itself.
using Stage = int (*)(int64_t parameter);

// What one run of a stage gave: the stage's result, or status 1 with the
// message of the run error it raised.
struct StageOutcome {
    int status = 0;
    std::string message;
};

// Runs body in this process, with the state a run leaves behind (the poll
// counters) set back as at the start of a process. A run error becomes
// status 1 with its message.
StageOutcome run_in_process(const std::function<int()>& body);

// The whole program on the command line args (args[0] the program's name),
// as main runs it: it ends the process.
[[noreturn]] void run_program(const std::vector<std::string>& args);

// Prints what went wrong, then aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const std::string& what, const StageOutcome& outcome);

// The in-process verdict: status 1 must carry one of allowed_messages; any
// other status must be one of clean_statuses.
void expect_normal_end(const StageOutcome& outcome, const std::vector<int>& clean_statuses,
                       const std::vector<std::string>& allowed_messages);

// True when KORVALE_FUZZ_CHECK_CHILD=1 is set: then each input also runs in
// a forked child, to show that the in-process outcome is the program's.
bool check_against_child();

// The bytes of each named file, or nothing where it does not exist.
using Files = std::map<std::string, std::optional<std::string>>;
Files snapshot(const std::vector<std::string>& names);

// Fails unless the child ended as the run in this process did: the same
// status, on standard error the error line of the same message (nothing for
// a clean end), and the same bytes in the files of here_files.
void expect_same_in_child(const StageOutcome& here, const Files& here_files, const ChildOutcome& child);

// Forks the process that runs the stage in children, once, from
// LLVMFuzzerInitialize (a run error ends such a child through the error
// exit):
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

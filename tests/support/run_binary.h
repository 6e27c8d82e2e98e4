// Running the built korvale binary in a scratch directory, the way a user
// does, and capturing everything a user can see.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void make_dir(const std::string& name) const;
    // Every regular file below the directory, by relative path, with its bytes.
    std::map<std::string, std::string> files() const;

  private:
    std::string path_;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // standard output bytes
    std::string err; // standard error bytes
};

// Path of the korvale binary under test.
std::string korvale_binary();

// Starts korvale with args in dir (its working directory), standard input
// from /dev/null and standard output and error on the given descriptors, and
// returns its process id. SIGPIPE is set back to its default in the child,
// so that the program has to ignore it itself. in_child, when given, runs in
// the child just before the program starts (to set a limit, or to move into
// a subdirectory or another mount namespace); it must not return on failure
// but end the child with _exit.
int spawn_korvale(const TempDir& dir, const std::vector<std::string>& args, int out_fd, int err_fd,
                  const std::function<void()>& in_child = {});

// Reads out_fd and err_fd to their end and waits for pid. A run still going
// after timeout_seconds is killed, and timed_out says so. Closes both fds.
RunResult collect_run(int pid, int out_fd, int err_fd, double timeout_seconds, bool& timed_out);

// Runs korvale with args in dir (its working directory), standard input from
// /dev/null, standard output and error captured through pipes.
RunResult run_korvale(const TempDir& dir, const std::vector<std::string>& args);

// Joins lines with CR LF after each (the form of every line the program writes).
std::string crlf_lines(const std::vector<std::string>& lines);

// The error line exactly as the program prints it on standard error.
std::string error_line(const std::string& message);

} // namespace testsupport

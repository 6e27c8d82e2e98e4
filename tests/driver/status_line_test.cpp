#include "driver/error_exit.h"
#include "driver/status_line.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// What show_status draws on a terminal for text: the cursor hidden, the line
// blanked from its start, the text, the cursor back at the line's start and
// shown again.
std::string drawn(const std::string& text)
{
    return "\x1b[?25l\r\x1b[K" + text + "\r\x1b[?25h";
}

// Everything written to the other end of fd until every copy of that end is
// closed: read to the end, not until a quiet spell, so that a writer the
// scheduler holds back loses nothing. A pseudo-terminal's master reports
// the end as EIO once the data before it is read.
std::string read_to_end(int fd)
{
    std::string bytes;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return bytes;
        }
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(buf, static_cast<std::size_t>(got));
    }
}

// Puts a descriptor in the place of fd for the object's lifetime.
class Redirect {
  public:
    Redirect(int fd, int replacement) : fd_(fd), saved_(dup(fd))
    {
        if (saved_ < 0 || dup2(replacement, fd) < 0)
            throw std::runtime_error("cannot redirect descriptor");
    }
    ~Redirect()
    {
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int fd_;
    int saved_;
};

// A pseudo-terminal in raw mode, so that the bytes written to its slave
// reach the master unchanged.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        close_slave();
        close(master);
    }
    // Closes this process's copy of the slave; once every other copy is
    // closed too, what was written to it can be read to the end.
    void close_slave()
    {
        if (slave >= 0)
            close(slave);
        slave = -1;
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// Calls show_status for each text with standard error on a new terminal
// and standard output on a pipe; returns what reached each.
struct Seen {
    std::string terminal;
    std::string stdout_bytes;
};

Seen show_on_terminal(const std::vector<std::string>& texts)
{
    Pty pty;
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        throw std::runtime_error("pipe failed");
    {
        Redirect err(2, pty.slave);
        Redirect out(1, out_pipe[1]);
        for (const std::string& text : texts)
            driver::show_status(text);
    }
    close(out_pipe[1]);
    pty.close_slave();
    Seen seen{read_to_end(pty.master), read_to_end(out_pipe[0])};
    close(out_pipe[0]);
    return seen;
}

} // namespace

TEST(StatusLine, DrawsOnATerminalOnlyWhenTheTextChanges)
{
    driver::show_status("");
    const std::string hundred(100, 'x');
    const std::string shown(hundred, 0, 79);
    struct Row {
        std::vector<std::string> texts;
        std::string expected;
        std::string status_after;
    };
    const std::vector<Row> rows = {
        {{"Reading file a.txt"}, drawn("Reading file a.txt"), "Reading file a.txt"},
        {{"Reading file a.txt"}, "", "Reading file a.txt"},
        {{"Comparing files a and b", "Comparing files a and b"},
         drawn("Comparing files a and b"),
         "Comparing files a and b"},
        {{""}, drawn(""), ""},
        {{""}, "", ""},
        // Only the first 79 characters are kept, so the same long text again
        // differs from the stored one and is drawn again.
        {{hundred}, drawn(shown), shown},
        {{hundred}, drawn(shown), shown},
        {{shown}, "", shown},
        {{"Merging files", ""}, drawn("Merging files") + drawn(""), ""},
    };
    for (const Row& row : rows) {
        Seen seen = show_on_terminal(row.texts);
        EXPECT_EQ(seen.terminal, row.expected) << row.texts.front();
        EXPECT_EQ(seen.stdout_bytes, "") << row.texts.front();
        EXPECT_EQ(driver::current_status(), row.status_after) << row.texts.front();
    }
}

TEST(StatusLine, DrawsNothingWhenStandardErrorIsNoTerminal)
{
    driver::show_status("");
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    {
        Redirect err(2, err_pipe[1]);
        driver::show_status("Reading file a.txt");
    }
    close(err_pipe[1]);
    EXPECT_EQ(read_to_end(err_pipe[0]), "");
    close(err_pipe[0]);
    // The text is kept all the same: shown again on a terminal, it is the
    // same text and draws nothing.
    EXPECT_EQ(driver::current_status(), "Reading file a.txt");
    EXPECT_EQ(show_on_terminal({"Reading file a.txt"}).terminal, "");
    EXPECT_EQ(show_on_terminal({""}).terminal, drawn(""));
}

TEST(StatusLine, FatalErrorClearsTheLineBeforeItsMessage)
{
    Pty pty;
    testsupport::TempDir dir; // where the error exit looks for difference files
    driver::show_status("");
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0)
                _exit(2);
            dup2(pty.slave, 2);
            driver::show_status("Comparing files a and b");
            driver::error_exit("couldn't open file a%d", false);
        },
        ::testing::ExitedWithCode(1), "");
    pty.close_slave();
    EXPECT_EQ(read_to_end(pty.master), drawn("Comparing files a and b") + drawn("") +
                                              "\r\nKORVALE error: couldn't open file a%d.\r\n\a");
}

namespace {

// The status texts a run drew on its terminal, in order, each once.
std::vector<std::string> statuses_drawn(const std::string& terminal)
{
    std::vector<std::string> texts;
    const std::string open = "\x1b[?25l\r\x1b[K";
    const std::string close = "\r\x1b[?25h";
    for (std::size_t at = terminal.find(open); at != std::string::npos; at = terminal.find(open, at)) {
        at += open.size();
        const std::size_t end = terminal.find(close, at);
        if (end == std::string::npos)
            break;
        texts.push_back(terminal.substr(at, end - at));
        at = end;
    }
    return texts;
}

std::string numbered_text(int lines, const std::string& changed_line, int changed_at)
{
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += (i == changed_at ? changed_line
                                 : "a line long enough for the file to be large " + std::to_string(i)) +
                "\r\n";
    return text;
}

} // namespace

// A whole run draws its steps in a fixed order, whichever way the second
// comparison is computed (large files have it searched ahead on a worker),
// and an error clears the line before its message.
TEST(StatusLine, ARunShowsItsStepsInOrder)
{
    struct Row {
        const char* what;
        int lines;
        int two_lines; // file2's length
        std::vector<std::string> args;
        std::vector<std::string> expected;
        std::string tail; // what the terminal holds after the last status
    };
    const std::vector<std::string> steps = {
        "Reading file o.txt",
        "Reading file one.txt",
        "",
        "Comparing files o.txt and one.txt",
        "",
        "Reading file o.txt",
        "Reading file two.txt",
        "",
        "Comparing files o.txt and two.txt",
        "",
        "Merging files",
        "",
    };
    // A missing file2 is found where it is opened, a too long one once it
    // is read; either error clears the line.
    std::vector<std::string> missing(steps.begin(), steps.begin() + 6);
    missing.push_back("");
    std::vector<std::string> too_long(steps.begin(), steps.begin() + 7);
    too_long.push_back("");
    const std::vector<Row> rows = {
        {"small files", 40, 40, {"o.txt", "one.txt", "two.txt", "out.txt"}, steps, ""},
        {"large files", 16000, 16000, {"o.txt", "one.txt", "two.txt", "out.txt"}, steps, ""},
        {"large files, file2 missing",
         16000,
         16000,
         {"o.txt", "one.txt", "gone.txt", "out.txt"},
         missing,
         "\r\nKORVALE error: couldn't open file gone.txt.\r\n\a"},
        {"large files, file2 too long",
         16000,
         16400,
         {"o.txt", "one.txt", "two.txt", "out.txt"},
         too_long,
         "\r\nKORVALE error: more than 16301 lines in file two.txt.\r\n\a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        dir.write("o.txt", numbered_text(row.lines, "", 0));
        dir.write("one.txt", numbered_text(row.lines, "first", 3));
        dir.write("two.txt", numbered_text(row.two_lines, "second", row.lines - 3));
        Pty pty;
        int out_pipe[2];
        ASSERT_EQ(pipe(out_pipe), 0);
        const int pid = testsupport::spawn_korvale(dir, row.args, out_pipe[1], pty.slave);
        close(out_pipe[1]);
        pty.close_slave();
        // The terminal ends when the run has ended and closed it.
        const std::string terminal = read_to_end(pty.master);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(out_pipe[0]);
        EXPECT_EQ(WEXITSTATUS(status), row.tail.empty() ? 0 : 1);
        EXPECT_EQ(statuses_drawn(terminal), row.expected);
        const std::size_t last = terminal.rfind("\r\x1b[?25h");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(terminal.substr(last + 7), row.tail);
    }
}

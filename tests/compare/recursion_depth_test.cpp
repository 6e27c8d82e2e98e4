// The search recurses on the two halves of a box around its middle snake, so
// its depth grows with the logarithm of the files' length. A run on the
// largest files must therefore fit a small stack; a recursion that went one
// level per line would need megabytes for 16301 lines.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int run_with_stack(const testsupport::TempDir& dir, rlim_t stack_bytes, const std::vector<std::string>& args)
{
    const std::string binary = testsupport::korvale_binary();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {stack_bytes, stack_bytes};
        int null = open("/dev/null", O_RDWR);
        if (setrlimit(RLIMIT_STACK, &limit) != 0 || chdir(dir.path().c_str()) != 0)
            _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string lines(int count, const std::string& prefix, int period)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(period ? i % period : i) + "\n";
    return text;
}

} // namespace

TEST(RecursionDepth, LargestFilesFitASmallStack)
{
    struct Row {
        const char* what;
        std::string orig, modified;
    };
    const std::vector<Row> rows = {
        {"nothing in common", lines(16301, "o", 0), lines(16301, "m", 0)},
        {"alternating lines", lines(16301, "x", 2), lines(16300, "x", 2).insert(0, "x1\n")},
        {"all lines equal, one side shorter", lines(16301, "s", 1), lines(8000, "s", 1)},
    };
    testsupport::TempDir dir;
    for (const Row& row : rows) {
        dir.write("orig", row.orig);
        dir.write("mod", row.modified);
        EXPECT_EQ(run_with_stack(dir, 192 * 1024, {"orig", "mod", "mod", "out"}), 0) << row.what;
        EXPECT_FALSE(dir.exists("KORVALE1.@@@")) << row.what;
    }
}

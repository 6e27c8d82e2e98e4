// What counts as a changed input: each way a file can differ from the one
// the run saw first under its name, and what is never watched.
#include "platform/input_watch.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::TempDir;

namespace {

// Opens path, asks whether it is unchanged, closes it.
bool unchanged(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    const bool same = platform::input_unchanged(path, fd);
    close(fd);
    return same;
}

// Sets the modification time to a second after the one it has, as a write
// a moment later would.
void touch_later(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot touch " + path);
}

} // namespace

TEST(InputWatch, EveryKindOfChangeIsSeenAndNothingElse)
{
    struct Row {
        const char* what;
        std::function<void(const TempDir&)> change;
        bool unchanged;
    };
    const std::vector<Row> rows = {
        {"read again as it was", [](const TempDir&) {}, true},
        {"appended to", [](const TempDir& d) { d.write("f", "abc\ndef\nmore\n"); }, false},
        {"truncated", [](const TempDir& d) { d.write("f", "abc\n"); }, false},
        {"rewritten at the same size, a moment later",
         [](const TempDir& d) {
             d.write("f", "ABC\nDEF\n");
             touch_later(d.file("f"));
         },
         false},
        {"replaced by a rename",
         [](const TempDir& d) {
             d.write("g", "abc\ndef\n");
             if (std::rename(d.file("g").c_str(), d.file("f").c_str()) != 0)
                 throw std::runtime_error("rename failed");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("f", "abc\ndef\n");
        platform::watch_inputs({dir.file("f")});
        EXPECT_TRUE(unchanged(dir.file("f"))) << "the first look records the file";
        row.change(dir);
        EXPECT_EQ(unchanged(dir.file("f")), row.unchanged);
        platform::stop_watching_inputs();
    }
}

TEST(InputWatch, OnlyWatchedRegularFilesAreChecked)
{
    TempDir dir;
    dir.write("f", "abc\n");
    dir.write("other", "abc\n");
    platform::watch_inputs({dir.file("f"), "/dev/null"});
    EXPECT_TRUE(unchanged(dir.file("f")));
    EXPECT_TRUE(unchanged(dir.file("other")));
    dir.write("other", "changed\n");
    EXPECT_TRUE(unchanged(dir.file("other"))) << "a file the run does not read is not watched";
    EXPECT_TRUE(unchanged("/dev/null"));
    EXPECT_TRUE(unchanged("/dev/null")) << "a device is read as it is";

    // Watching anew forgets what was seen: the next run's inputs are new.
    dir.write("f", "abc\ndef\n");
    platform::watch_inputs({dir.file("f")});
    EXPECT_TRUE(unchanged(dir.file("f")));
    platform::stop_watching_inputs();
    dir.write("f", "x\n");
    EXPECT_TRUE(unchanged(dir.file("f")));
}

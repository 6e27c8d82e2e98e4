#include "platform/input_watch.h"

#include <mutex>
#include <sys/stat.h>

namespace platform {

namespace {

struct WatchedInput {
    std::string path;
    bool seen = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};

// The background comparison reads origfile and file2 on its own thread.
std::mutex g_mutex;
std::vector<WatchedInput> g_inputs;

bool same_stamp(const WatchedInput& w, const struct stat& st)
{
    return w.device == st.st_dev && w.inode == st.st_ino && w.size == st.st_size &&
           w.modified.tv_sec == st.st_mtim.tv_sec && w.modified.tv_nsec == st.st_mtim.tv_nsec;
}

} // namespace

void watch_inputs(const std::vector<std::string>& paths)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_inputs.clear();
    for (const std::string& path : paths) {
        WatchedInput w;
        w.path = path;
        g_inputs.push_back(w);
    }
}

void stop_watching_inputs()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_inputs.clear();
}

bool input_unchanged(const std::string& path, int fd)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    struct stat st;
    bool stated = false;
    bool unchanged = true;
    // One file can be watched under several slots (file1 the same name as
    // origfile); each entry of the name is checked.
    for (WatchedInput& w : g_inputs) {
        if (w.path != path)
            continue;
        if (!stated) {
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return true;
            stated = true;
        }
        if (!w.seen) {
            w.seen = true;
            w.device = st.st_dev;
            w.inode = st.st_ino;
            w.size = st.st_size;
            w.modified = st.st_mtim;
        } else if (!same_stamp(w, st)) {
            unchanged = false;
        }
    }
    return unchanged;
}

} // namespace platform

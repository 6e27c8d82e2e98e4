// The floor of a merge that finds nothing to search: has the three inputs
// whole in memory and writes the first one to the output, nothing else. The
// benchmark times it beside korvale, which on equal inputs does just this
// plus the scanning, hashing and comparing.
//
//     floor origfile file1 file2 outfile
//
// Each input is mapped whole with its pages populated at once: the cheapest
// way found to hold all of a file's bytes. Reading into allocated memory
// costs a page fault for every 4 KiB page touched, which on long-lines
// (14 MiB together) took four times as long as the mapping. Linked like
// korvale (statically where korvale is), so that both start the same way.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, const char* path)
{
    std::fprintf(stderr, "floor: %s: %s: %s\n", what, path, std::strerror(errno));
    std::exit(2);
}

struct Whole {
    const char* bytes = nullptr;
    std::size_t size = 0;
};

Whole map_whole(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open", path);
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail("cannot stat", path);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        fail("not a regular file", path);
    }
    Whole w;
    w.size = static_cast<std::size_t>(st.st_size);
    if (w.size > 0) {
        void* p = mmap(nullptr, w.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED)
            fail("cannot map", path);
        w.bytes = static_cast<const char*>(p);
    }
    close(fd);
    return w;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor origfile file1 file2 outfile\n");
        return 2;
    }
    const Whole orig = map_whole(argv[1]);
    map_whole(argv[2]);
    map_whole(argv[3]);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        fail("cannot create", argv[4]);
    std::size_t done = 0;
    while (done < orig.size) {
        const ssize_t put = write(out, orig.bytes + done, orig.size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            fail("cannot write", argv[4]);
        done += static_cast<std::size_t>(put);
    }
    if (close(out) != 0)
        fail("cannot close", argv[4]);
    return 0;
}

// The floor of a merge that finds nothing to search: has the three inputs
// whole in memory and writes the first one to the output, nothing else. The
// benchmark times it beside korvale, which on equal inputs does just this
// plus the scanning, hashing and comparing.
//
//     floor [--read] origfile file1 file2 outfile
//
// Each input is mapped whole with its pages populated at once: the cheapest
// way found to hold all of a file's bytes. Reading into allocated memory
// costs a page fault for every 4 KiB page touched, which on long-lines
// (14 MiB together) took four times as long as the mapping. Linked like
// korvale (statically where korvale is), so that both start the same way.
//
// With --read, each input is read instead into memory of the process's own,
// the way korvale holds its inputs (a mapping can change under the run when
// its file does): one region of address space for the three, 2 MiB pages
// for each 2 MiB of it that an input fills a third of, the pages made
// present in one call before a read of the whole file. The difference
// between the two modes is what holding the bytes safely costs.
#include <cerrno>
#include <cstdint>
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

// A descriptor of the regular file at path, its status in st.
int open_regular(const char* path, struct stat& st)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open", path);
    if (fstat(fd, &st) != 0)
        fail("cannot stat", path);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        fail("not a regular file", path);
    }
    return fd;
}

Whole map_whole(const char* path)
{
    struct stat st;
    const int fd = open_regular(path, st);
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

constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t PAGE = 4096;
// Room for the three inputs of the largest size korvale reads.
constexpr std::size_t REGION_BYTES = std::size_t{128} << 20;

std::size_t round_up(std::size_t n, std::size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

struct Region {
    char* base = nullptr;
    std::size_t used = 0;
};

Region reserve_region()
{
    void* map = mmap(nullptr, REGION_BYTES + LARGE_PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        fail("cannot reserve memory", "-");
    Region r;
    const auto at = reinterpret_cast<std::uintptr_t>(map);
    r.base = static_cast<char*>(map) + (round_up(at, LARGE_PAGE) - at);
    return r;
}

Whole read_whole(const char* path, Region& region)
{
    struct stat st;
    const int fd = open_regular(path, st);
    // One byte more than the size, so that the read that finds the end has
    // room.
    const std::size_t room = round_up(static_cast<std::size_t>(st.st_size) + 1, PAGE);
    if (room > REGION_BYTES - region.used) {
        errno = ENOMEM;
        fail("no room for", path);
    }
    char* block = region.base + region.used;
    for (std::size_t unit = region.used / LARGE_PAGE * LARGE_PAGE; unit < region.used + room;
         unit += LARGE_PAGE) {
        const std::size_t start = unit > region.used ? unit : region.used;
        const std::size_t end =
            unit + LARGE_PAGE < region.used + room ? unit + LARGE_PAGE : region.used + room;
        if (end - start >= LARGE_PAGE / 3)
            madvise(region.base + unit, LARGE_PAGE, MADV_HUGEPAGE);
    }
    madvise(block, room, MADV_POPULATE_WRITE);
    region.used += room;
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = read(fd, block + size, room - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read", path);
        size += static_cast<std::size_t>(got);
        if (got == 0 || size == room)
            break;
    }
    close(fd);
    return Whole{block, size};
}

} // namespace

int main(int argc, char** argv)
{
    const bool read_mode = argc == 6 && std::strcmp(argv[1], "--read") == 0;
    if (read_mode) {
        --argc;
        ++argv;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor [--read] origfile file1 file2 outfile\n");
        return 2;
    }
    Whole orig;
    if (read_mode) {
        Region region = reserve_region();
        orig = read_whole(argv[1], region);
        read_whole(argv[2], region);
        read_whole(argv[3], region);
    } else {
        orig = map_whole(argv[1]);
        map_whole(argv[2]);
        map_whole(argv[3]);
    }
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

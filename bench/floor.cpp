// The floor of a merge that finds nothing to search: reads the three
// inputs whole and writes the first one to the output, nothing else. The
// benchmark times it beside korvale, which on equal inputs does just this
// plus the scanning, hashing and comparing.
//
//     floor origfile file1 file2 outfile
//
// Linked like korvale (statically where korvale is), so that both start
// the same way.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const char* path)
{
    std::fprintf(stderr, "floor: %s: %s: %s\n", what, path, std::strerror(errno));
    std::exit(2);
}

// The whole file at path, read with one buffer sized by fstat.
std::vector<char> read_whole(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open", path);
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail("cannot stat", path);
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read", path);
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor origfile file1 file2 outfile\n");
        return 2;
    }
    const std::vector<char> orig = read_whole(argv[1]);
    const std::vector<char> first = read_whole(argv[2]);
    const std::vector<char> second = read_whole(argv[3]);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        fail("cannot create", argv[4]);
    std::size_t done = 0;
    while (done < orig.size()) {
        const ssize_t put = write(out, orig.data() + done, orig.size() - done);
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

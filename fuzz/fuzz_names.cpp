// File-name completion on arbitrary arguments, in a small directory tree.
// Input: origfile, PART_SEPARATOR, the argument to complete.
//
// Checks on every input:
// - the result does not depend on what the classification cache holds, and
//   the same question gets the same answer;
// - an empty argument stays empty;
// - the result is made of the argument's parts, origfile's name and
//   extension, and at most a few separators, so it is never longer than
//   both texts together and three characters;
// - a wildcard path is never a directory;
// - a path without wildcards, leading blanks or "." and ".." components,
//   that has a name or an extension, is classified as the host sees it;
// - an argument without wildcards or leading blanks that names an existing
//   file comes back unchanged;
// - an argument that names a directory comes back as a name in it ending
//   in origfile's name and extension, in that directory as the host sees
//   it;
// - completion adds no "\", which on the host is no separator.
#include "driver/file_names.h"
#include "platform/stream.h"

#include "child_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tree, with the current directory in "cwd":
//   a/                       (beside cwd, for "..\a")
//   cwd/here.txt, cwd/noext, cwd/a.b.c, cwd/x., cwd/c:x, cwd/with space.txt
//   cwd/sub/f.txt, cwd/new/n.txt, cwd/old.dir/x
//   cwd/empty/               (nothing but "." and "..")
//   cwd/onlydirs/inner/      (subdirectories only)
//   cwd/hid/.hidden          (a hidden file only)
void make_tree()
{
    for (const char* dir : {"a", "cwd", "cwd/sub", "cwd/new", "cwd/old.dir", "cwd/empty", "cwd/onlydirs",
                            "cwd/onlydirs/inner", "cwd/hid"})
        if (mkdir(dir, 0755) != 0) {
            std::perror(dir);
            std::abort();
        }
    for (const char* file :
         {"cwd/here.txt", "cwd/noext", "cwd/a.b.c", "cwd/x.", "cwd/c:x", "cwd/with space.txt",
          "cwd/sub/f.txt", "cwd/new/n.txt", "cwd/old.dir/x", "cwd/hid/.hidden"})
        fuzzsupport::write_file(file, "x\r\n");
    if (chdir("cwd") != 0) {
        std::perror("cwd");
        std::abort();
    }
}

[[noreturn]] void fail(const std::string& what, const std::string& origfile, const std::string& argument,
                       const std::string& result)
{
    std::fprintf(stderr,
                 "\n==== korvale fuzz failure: %s\n==== origfile \"%s\", argument \"%s\", result \"%s\"\n",
                 what.c_str(), origfile.c_str(), argument.c_str(), result.c_str());
    std::abort();
}

// The tree is the whole world of these runs: a path that starts at the root
// or climbs out of the tree would make results depend on what other
// processes do in shared directories.
bool stays_in_tree(const std::string& path)
{
    const std::string host = platform::host_path(path);
    if (!host.empty() && host[0] == '/')
        return false;
    int depth = 1; // cwd lies one level below the tree's top
    std::size_t from = 0;
    while (from <= host.size()) {
        std::size_t slash = host.find('/', from);
        if (slash == std::string::npos)
            slash = host.size();
        const std::string part = host.substr(from, slash - from);
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth < 0)
            return false;
        from = slash + 1;
    }
    return true;
}

bool has_dot_component(const std::string& path)
{
    const std::string host = "/" + platform::host_path(path) + "/";
    return host.find("/./") != std::string::npos || host.find("/../") != std::string::npos;
}

// How the host sees a path: missing, a file or a directory.
driver::PathClass host_class(const std::string& path)
{
    struct stat st;
    if (stat(platform::host_path(path).c_str(), &st) != 0)
        return driver::PATH_MISSING;
    return S_ISDIR(st.st_mode) ? driver::PATH_DIRECTORY : driver::PATH_FILE;
}

std::string resolve_fresh(const std::string& origfile, const std::string& argument)
{
    driver::reset_classification_cache();
    return driver::resolve_file_argument(origfile, argument);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-names");
    make_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<std::string> parts = fuzzsupport::split_input(data, size, 2);
    const std::string& origfile = parts[0];
    const std::string& argument = parts[1];
    // Arguments come from the command line, which holds no NUL byte.
    if (origfile.find('\0') != std::string::npos || argument.find('\0') != std::string::npos)
        return 0;
    if (!stays_in_tree(argument))
        return 0;

    const std::string result = resolve_fresh(origfile, argument);
    if (driver::resolve_file_argument(origfile, argument) != result)
        fail("asked twice in a row, the second answer differs", origfile, argument, result);
    driver::reset_classification_cache();
    driver::classify_path("sub");
    if (driver::resolve_file_argument(origfile, argument) != result)
        fail("the answer depends on the path classified before", origfile, argument, result);

    if (argument.empty() && !result.empty())
        fail("an empty argument was completed", origfile, argument, result);
    if (result.size() > argument.size() + origfile.size() + 3)
        fail("the result is longer than its parts", origfile, argument, result);
    if (argument.empty())
        return 0;

    driver::reset_classification_cache();
    const driver::PathClass kind = driver::classify_path(argument);
    if (driver::classify_path(argument) != kind)
        fail("classified twice, the second answer differs", origfile, argument, result);
    const driver::PathParts parts_of_argument = driver::split_path(argument);
    const bool leading_blank = argument[0] == ' ' || argument[0] == '\t';
    if ((parts_of_argument.flags & driver::HAS_WILDCARDS) && kind == driver::PATH_DIRECTORY)
        fail("a wildcard path was classified as a directory", origfile, argument, result);
    if (argument.find_first_of("*?") == std::string::npos && !has_dot_component(argument) && !leading_blank &&
        (parts_of_argument.flags & (driver::HAS_NAME | driver::HAS_EXTENSION)) &&
        kind != host_class(argument))
        fail("classified otherwise than the host sees it", origfile, argument, result);

    if (argument.find_first_of("*?") == std::string::npos && !leading_blank &&
        host_class(argument) == driver::PATH_FILE && result != argument)
        fail("the name of an existing file was changed", origfile, argument, result);
    // On the host "\" is no separator, so completion never adds one.
    if (std::count(result.begin(), result.end(), '\\') > std::count(argument.begin(), argument.end(), '\\'))
        fail("completion added a \\", origfile, argument, result);
    if (kind == driver::PATH_DIRECTORY) {
        const driver::PathParts o = driver::split_path(origfile);
        const std::string tail = o.name + o.ext;
        if (result.size() < tail.size() ||
            result.compare(result.size() - tail.size(), tail.size(), tail) != 0)
            fail("a directory was not completed with origfile's name", origfile, argument, result);
        // The completed name lies in that directory as the host sees it.
        const std::string dir = result.substr(0, result.size() - tail.size());
        struct stat named, completed;
        if (!leading_blank && !(parts_of_argument.flags & driver::HAS_DRIVE) &&
            stat(platform::host_path(argument).c_str(), &named) == 0 &&
            (stat(dir.empty() ? "." : platform::host_path(dir).c_str(), &completed) != 0 ||
             named.st_ino != completed.st_ino || named.st_dev != completed.st_dev))
            fail("a directory was completed with a name outside it", origfile, argument, result);
    }
    return 0;
}

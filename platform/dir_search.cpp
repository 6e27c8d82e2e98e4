/*
 * Finds the first entry that fits a path's last component: by one stat when it has no wildcard,
 * else by reading the directory and testing each name, then its attribute against the mask. Paths
 * pass through host_path before they reach the system. Steps above the root, and the root's own
 * "." and "..", count as no match. The file comparisons go by device and inode, so a failed stat
 * means not the same.
 */
#include "platform/dir_search.h"

#include "platform/stream.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool has_wildcards(const std::string& s)
{
    return s.find_first_of("*?") != std::string::npos;
}

// "?" matches one character or nothing at the end of the part; "*" matches
// the rest of the part.
bool match_part(const std::string& pattern, const std::string& part)
{
    std::size_t j = 0;
    for (char p : pattern) {
        // The pattern after a star is not looked at, so "a*z" accepts "abc".
        if (p == '*')
            return true;
        if (p == '?') {
            if (j < part.size())
                ++j;
            continue;
        }
        if (j >= part.size() || part[j] != p)
            return false;
        ++j;
    }
    return j == part.size();
}

// "a.tar.gz" gives "a.tar" and "gz"; "name" and "name." both give an empty extension.
void split_at_last_dot(const std::string& s, std::string& base, std::string& ext)
{
    std::size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        base = s;
        ext.clear();
    } else {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

bool is_root(const std::string& dir)
{
    // Resolving first makes "/usr/.." or a link to "/" count as the root; a path that cannot be
    // resolved does not.
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved))
        return false;
    return std::string(resolved) == "/";
}

int attribute_of(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? static_cast<int>(ATTR_DIRECTORY) : 0;
}

bool mask_admits(int attr, unsigned mask)
{
    // FIND_FILES (0x07) lacks the 0x10 bit and so turns directories away; 0x17 admits both kinds.
    return !(attr & static_cast<int>(ATTR_DIRECTORY)) || (mask & ATTR_DIRECTORY);
}

} // namespace

bool wildcard_match_83(const std::string& pattern, const std::string& name)
{
    std::string pbase, pext, nbase, next;
    split_at_last_dot(pattern, pbase, pext);
    if (name == "." || name == "..") {
        nbase = name;
        next.clear();
    } else {
        split_at_last_dot(name, nbase, next);
    }
    // Both parts must match, so "*" alone finds only names with an empty extension, while "*.*"
    // finds all.
    return match_part(pbase, nbase) && match_part(pext, next);
}

int find_first(const std::string& path, unsigned mask)
{
    std::string host = host_path(path);
    // A drive prefix goes to the host as it stands, but a bare drive names
    // no entry.
    std::size_t after_drive = host.size() >= 2 && host[1] == ':' ? 2 : 0;
    std::size_t slash = host.rfind('/');
    std::size_t comp_start = slash == std::string::npos ? 0 : slash + 1;
    std::string component = host.substr(comp_start);
    if (component.empty() || host.size() == after_drive)
        return -1;
    std::string dir = comp_start == 0 ? "." : host.substr(0, comp_start);

    // A ".." that leads up out of a root names nothing (the host would
    // resolve "/.." to "/"); "." within a path still names its directory.
    std::string walked = host[0] == '/' ? "/" : ".";
    // Tests each ".." against the directory reached so far: in "/a/../../b" the first returns to
    // "/", and the second is refused there.
    for (std::size_t at = 0; at < comp_start;) {
        std::size_t next = host.find('/', at);
        if (next == std::string::npos || next > comp_start)
            next = comp_start;
        const std::string part = host.substr(at, next - at);
        if (!part.empty()) {
            if (part == ".." && is_root(walked))
                return -1;
            walked += "/" + part;
        }
        at = next + 1;
    }

    struct stat st;
    if (!has_wildcards(component)) {
        if (component == "." || component == "..") {
            if (is_root(dir))
                return -1;
        }
        // stat follows links, so a link to a directory is reported as a directory.
        if (stat(host.c_str(), &st) != 0)
            return -1;
        int attr = attribute_of(st);
        return mask_admits(attr, mask) ? attr : -1;
    }

    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return -1;
    bool root = is_root(dir);
    std::string prefix = dir.back() == '/' ? dir : dir + "/";
    while (struct dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (root && (name == "." || name == ".."))
            continue;
        if (!wildcard_match_83(component, name))
            continue;
        // An entry that cannot be examined, such as a dangling link, is passed over and the search
        // goes on.
        if (stat((prefix + name).c_str(), &st) != 0)
            continue;
        int attr = attribute_of(st);
        // The first match is in readdir's order, which is not sorted.
        if (mask_admits(attr, mask))
            return attr;
    }
    return -1;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(host_path(a).c_str(), &sa) != 0 || stat(host_path(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool stdout_is_same_file(const std::string& path)
{
    struct stat out, st;
    // A pipe or terminal on standard output gives false before path is examined.
    if (fstat(1, &out) != 0 || !S_ISREG(out.st_mode) || stat(host_path(path).c_str(), &st) != 0)
        return false;
    return out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

void delete_file(const char* path)
{
    unlink(host_path(path).c_str());
}

} // namespace platform

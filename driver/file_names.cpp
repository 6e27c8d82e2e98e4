#include "driver/file_names.h"

#include "platform/dir_search.h"

namespace driver {

namespace {

std::string g_last_path;
PathClass g_last_result = PATH_UNKNOWN;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// True when the text ends in a "." or ".." component: one that stands at the
// start or right after a separator.
bool ends_in_dot_component(const std::string& text)
{
    std::size_t n = text.size();
    if (n >= 1 && text[n - 1] == '.' && (n == 1 || is_separator(text[n - 2])))
        return true;
    return n >= 2 && text[n - 1] == '.' && text[n - 2] == '.' && (n == 2 || is_separator(text[n - 3]));
}

} // namespace

PathParts split_path(const std::string& path)
{
    PathParts parts;
    // Every character is part of the name, leading blanks included: a host
    // name may begin with one, and skipping it would name another file.
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = rest.substr(0, 2);
        rest.erase(0, 2);
    }
    if (ends_in_dot_component(rest)) {
        parts.dir = rest;
    } else {
        std::size_t sep = rest.find_last_of("\\/");
        std::size_t name_start = sep == std::string::npos ? 0 : sep + 1;
        parts.dir = rest.substr(0, name_start);
        std::size_t dot = rest.rfind('.');
        std::size_t ext_start = dot != std::string::npos && dot >= name_start ? dot : rest.size();
        parts.name = rest.substr(name_start, ext_start - name_start);
        parts.ext = rest.substr(ext_start);
    }
    if ((parts.name + parts.ext).find_first_of("*?") != std::string::npos)
        parts.flags |= HAS_WILDCARDS;
    if (!parts.ext.empty())
        parts.flags |= HAS_EXTENSION;
    if (!parts.name.empty())
        parts.flags |= HAS_NAME;
    if (!parts.dir.empty())
        parts.flags |= HAS_DIRECTORY;
    if (!parts.drive.empty())
        parts.flags |= HAS_DRIVE;
    return parts;
}

std::string join_path(const std::string& drive, const std::string& dir, const std::string& name,
                      const std::string& ext)
{
    std::string path;
    if (!drive.empty()) {
        path += drive[0];
        path += ':';
    }
    // A separator the program adds is "/", which names a directory on the
    // host; one the text already ends in is kept as it stands.
    if (!dir.empty()) {
        path += dir;
        if (!is_separator(dir.back()))
            path += '/';
    }
    path += name;
    if (!ext.empty()) {
        if (ext[0] != '.')
            path += '.';
        path += ext;
    }
    return path;
}

PathClass classify_path(const std::string& path)
{
    if (path == g_last_path)
        return g_last_result;
    g_last_path = path;
    PathParts parts = split_path(path);
    PathClass result = PATH_MISSING;
    if (parts.flags & HAS_WILDCARDS) {
        result = platform::find_first(path, platform::FIND_FILES) >= 0 ? PATH_FILE : PATH_MISSING;
    } else {
        int attr = platform::find_first(path, platform::FIND_FILES_AND_DIRS);
        if (attr >= 0) {
            result = (attr & platform::ATTR_DIRECTORY) ? PATH_DIRECTORY : PATH_FILE;
        } else if (!(parts.flags & (HAS_NAME | HAS_EXTENSION))) {
            // A bare drive, a trailing separator, "." or "..": a directory
            // when it holds at least one file.
            std::string all = join_path(parts.drive, parts.dir, "*", ".*");
            if (platform::find_first(all, platform::FIND_FILES) >= 0)
                result = PATH_DIRECTORY;
        }
    }
    g_last_result = result;
    return result;
}

std::string derive_file_name(const std::string& origfile, const std::string& pattern)
{
    PathParts p = split_path(pattern);
    PathParts o = split_path(origfile);
    std::string result;
    if (p.flags & HAS_DRIVE)
        result += p.drive;
    if (p.flags & HAS_DIRECTORY)
        result += p.dir;
    if (!result.empty() && result.back() == '.')
        result += '/';
    if (p.flags & HAS_NAME)
        result += (p.name == "*" || p.name == "?") ? o.name : p.name;
    if (p.flags & HAS_EXTENSION)
        result += (p.ext == ".*" || p.ext == ".?") ? o.ext : p.ext;
    return result;
}

std::string resolve_file_argument(const std::string& origfile, const std::string& argument)
{
    // An empty argument names no file; completing it could turn it into
    // origfile's own name and silently drop one side's changes.
    if (argument.empty())
        return argument;
    std::string pattern = argument;
    if (classify_path(pattern) == PATH_DIRECTORY) {
        PathParts parts = split_path(pattern);
        std::string dir = parts.dir;
        if (dir == ".\\") {
            dir.clear();
        } else if (!dir.empty() && dir.back() == '.' && !(dir.size() >= 2 && dir[dir.size() - 2] == '.')) {
            dir.pop_back();
        }
        dir += parts.name + parts.ext;
        if (!dir.empty() && !is_separator(dir.back()))
            dir += '/';
        pattern = join_path(parts.drive, dir, "*", ".*");
    }
    return derive_file_name(origfile, pattern);
}

void reset_classification_cache()
{
    g_last_path.clear();
    g_last_result = PATH_UNKNOWN;
}

} // namespace driver

// Completion of file1, file2 and outfile from origfile: a directory stands
// for origfile's name in it, "*" or "?" as the name for origfile's name, and
// ".*" or ".?" as the extension for origfile's extension.
#pragma once

#include <string>

namespace driver {

enum PathFlags : unsigned {
    HAS_WILDCARDS = 1,
    HAS_EXTENSION = 2,
    HAS_NAME = 4,
    HAS_DIRECTORY = 8,
    HAS_DRIVE = 16,
};

struct PathParts {
    std::string drive; // letter and colon
    std::string dir;   // through the last separator, or a final "." / ".." component
    std::string name;
    std::string ext; // begins with the dot
    unsigned flags = 0;
};

enum PathClass { PATH_UNKNOWN = 0, PATH_MISSING = 1, PATH_FILE = 2, PATH_DIRECTORY = 3 };

// Names are not cut to 8.3 parts and keep their leading blanks: the host
// keeps long names and names that begin with a blank, and a cut or trimmed
// name would open a different file than the one the user named.
PathParts split_path(const std::string& path);
std::string join_path(const std::string& drive, const std::string& dir, const std::string& name,
                      const std::string& ext);
// Classifies through the directory search; the last path asked about and its
// result are cached, so the same path twice in a row searches once.
PathClass classify_path(const std::string& path);
std::string derive_file_name(const std::string& origfile, const std::string& pattern);
std::string resolve_file_argument(const std::string& origfile, const std::string& argument);

// Forgets the cached classification (tests run several fixtures in one process).
void reset_classification_cache();

} // namespace driver

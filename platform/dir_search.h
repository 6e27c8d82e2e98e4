// Directory search with the outcomes of the classic "find first" call that
// file-name completion relies on.
#pragma once

#include <string>

namespace platform {

// Attribute masks: files only, or files and directories.
inline constexpr unsigned FIND_FILES = 0x07;
inline constexpr unsigned FIND_FILES_AND_DIRS = 0x17;
inline constexpr unsigned ATTR_DIRECTORY = 0x10;

// Looks for the last component of path (which may hold "*" and "?") in the
// directory the rest of the path names. Returns the attribute of the first
// match (ATTR_DIRECTORY set for a directory), or -1 when nothing matches.
// - an empty last component (empty path, bare "x:", trailing separator)
//   matches nothing;
// - every directory but the root holds "." and "..";
// - FIND_FILES never finds a directory; hidden files are found;
// - "*" and "?" match in the 8.3 sense, on the part of a name before its
//   last dot and the part after it.
int find_first(const std::string& path, unsigned mask);

// 8.3-style match of one name against one pattern, exposed for tests.
bool wildcard_match_83(const std::string& pattern, const std::string& name);

// True when both paths exist and name the same file (device and inode),
// through whatever names or links.
bool same_file(const std::string& a, const std::string& b);

// True when standard output is a regular file and path names that same file
// (device and inode), through whatever names or links.
bool stdout_is_same_file(const std::string& path);

// Removes a file; the result is ignored by every caller.
void delete_file(const char* path);

} // namespace platform

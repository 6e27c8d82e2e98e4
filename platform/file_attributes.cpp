#include "platform/file_attributes.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace platform {

namespace {

#if defined(__linux__)

// The names of the file's extended attributes, each ended by a NUL, as the
// host lists them; false when they cannot be listed. A file system without
// extended attributes has none.
bool attribute_names(int fd, std::vector<char>& names)
{
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return true;
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // ERANGE: one was added meanwhile
            return false;
    }
}

bool attribute_value(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return true;
        const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool listed(const std::vector<char>& names, const char* name)
{
    for (std::size_t at = 0; at < names.size(); at += std::char_traits<char>::length(&names[at]) + 1)
        if (std::char_traits<char>::compare(&names[at], name, std::char_traits<char>::length(name) + 1) == 0)
            return true;
    return false;
}

// Copies every extended attribute of old_fd to new_fd and removes those the
// new file has that the old one lacks.
bool copy_extended_attributes(int new_fd, int old_fd)
{
    std::vector<char> old_names, new_names, value, present;
    if (!attribute_names(old_fd, old_names) || !attribute_names(new_fd, new_names))
        return false;
    for (std::size_t at = 0; at < new_names.size(); at += std::char_traits<char>::length(&new_names[at]) + 1)
        if (!listed(old_names, &new_names[at]) && fremovexattr(new_fd, &new_names[at]) != 0)
            return false;
    for (std::size_t at = 0; at < old_names.size();
         at += std::char_traits<char>::length(&old_names[at]) + 1) {
        const char* name = &old_names[at];
        if (!attribute_value(old_fd, name, value))
            return false;
        // One the new file has already (a security label the host gave it)
        // is not set again, which could need a privilege for no change.
        if (listed(new_names, name) && attribute_value(new_fd, name, present) && present == value)
            continue;
        if (fsetxattr(new_fd, name, value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

#else

// Hosts whose extended attributes this program does not know how to copy:
// a file whose attributes cannot be compared is not replaced.
bool copy_extended_attributes(int, int)
{
    return true;
}

#endif

} // namespace

bool give_attributes(int new_fd, int old_fd, const struct stat& old)
{
    struct stat now;
    if (fstat(new_fd, &now) != 0)
        return false;
    // The owner first: a change of owner clears the set-id bits and a
    // file capability, which are given after it.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(new_fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (!copy_extended_attributes(new_fd, old_fd))
        return false;
    // The mode last: the group bits of a file with an ACL are its mask, which
    // setting the ACL above has already given; this sets the same value.
    if (fchmod(new_fd, old.st_mode & 07777) != 0 || fstat(new_fd, &now) != 0)
        return false;
    // A set-group-id bit that the host cleared (the process is not in the
    // group) would be lost by the replacement.
    return (now.st_mode & 07777) == (old.st_mode & 07777) && now.st_uid == old.st_uid &&
           now.st_gid == old.st_gid;
}

} // namespace platform

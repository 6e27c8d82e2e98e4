// Giving a new file everything an existing one has but its bytes: owner and
// group, permission and set-id bits, ACLs and the other extended attributes.
#pragma once

#include <sys/stat.h>

namespace platform {

// Makes the file open at new_fd (a file of this process, just made, with no
// other name) carry the attributes of the file open at old_fd, whose status
// is old. True only when all of them were given: the owner and group as
// they are (where the process may set them), every extended attribute of
// the old file (a POSIX ACL is one) and none it lacks (as a default ACL of
// the directory would give a new file), and the mode bits, set-id bits
// included. False when any of them could not be given; the new file is then
// of no use as a replacement.
bool give_attributes(int new_fd, int old_fd, const struct stat& old);

} // namespace platform

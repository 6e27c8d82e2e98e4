// One comparison: origfile against one modified file, written as a
// difference file.
#pragma once

#include <string>

namespace compare {

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path);

} // namespace compare

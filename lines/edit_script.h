// A comparison's result: the changes that turn origfile into the modified
// file, in increasing line order.
#pragma once

#include <vector>

namespace lines {

// origfile lines base_line + 1 .. base_line + deleted are replaced by the
// modified file's lines first_inserted .. first_inserted + inserted - 1.
// Each record's base_line is greater than the previous record's base_line +
// deleted, and no record is empty.
struct EditRecord {
    int base_line = 0;
    int deleted = 0;
    int inserted = 0;
    int first_inserted = 1;
    bool operator==(const EditRecord&) const = default;
};

struct EditScript {
    std::vector<EditRecord> records;
    int origfile_lines = 0; // the end record's base_line
    bool operator==(const EditScript&) const = default;
};

} // namespace lines

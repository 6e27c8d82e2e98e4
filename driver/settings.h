// The run's settings: read by the command line, handed down as values.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

inline constexpr int16_t DEFAULT_CONFLICT_PROXIMITY = 5;
inline constexpr int16_t MAX_CONFLICT_PROXIMITY = 32767;

// Names of the two difference files, in the current directory.
inline constexpr const char* DIFF_FILE_1 = "KORVALE1.@@@";
inline constexpr const char* DIFF_FILE_2 = "KORVALE2.@@@";

enum FileSlot { ORIGFILE = 0, FILE1 = 1, FILE2 = 2, OUTFILE = 3 };

struct FileSlots {
    std::string names[4];
    // Goes on counting past four, so that too many names can be reported.
    int16_t count = 0;
    bool has_outfile() const { return count == 4; }
};

struct Settings {
    FileSlots files;
    int16_t conflict_proximity = DEFAULT_CONFLICT_PROXIMITY;
    bool keep_diff_files = false; // -k

    // Sets the keep flag, and tells the signal handler about it, which may
    // end the run anywhere.
    void set_keep_diff_files(bool keep);
};

} // namespace driver

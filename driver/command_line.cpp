/*
 * Reads the arguments into the caller's Settings and answers help and version requests by writing
 * to standard output and exiting. parse_command_line looks for such a request in the first
 * argument alone, then walks the arguments as options or file names and checks the number of names
 * at the end. The boxes are string constants; help_box_text puts the banner into a copy, which
 * print_help_box writes.
 */
#include "driver/command_line.h"

#include "driver/file_names.h"
#include "driver/settings.h"
#include "platform/run_error.h"
#include "platform/stream.h"

#include <cstdlib>
#include <cstring>

namespace driver {

// clang-format off
// The boxes are drawn with the double-line glyphs in UTF-8 (three bytes
// each). Every line is 79 characters wide and ends in LF, the last one too.
#define KV_TOP "\xE2\x95\x94" KV_RULE "\xE2\x95\x97"
// KV_BOTTOM brings its own line end and KV_TOP does not, so a box adds KV_EOL after KV_TOP itself.
#define KV_BOTTOM "\xE2\x95\x9A" KV_RULE "\xE2\x95\x9D" KV_EOL
// Eleven rows of seven glyphs make 77 columns, the same as the content between two bars.
#define KV_RULE \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90" \
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"
#define KV_EOL "\n"
#define KV_BAR "\xE2\x95\x91"

// Each inner line is a bar, 77 characters of content padded with blanks, a bar.
#define KV_LINE(text) KV_BAR text KV_BAR KV_EOL
#define KV_EMPTY KV_LINE("                                                                             ")

// help_box_text overwrites the first KV_EMPTY with the banner, so a blank line has to stay
// directly under the top rule in both boxes.
const char* const INTRO_BOX =
    KV_TOP KV_EOL
    KV_EMPTY
    KV_EMPTY
    KV_LINE(" KORVALE merges two sets of changes to an ASCII file into a single file.     ")
    KV_LINE(" E.g. if two programmers have modified a program independently, KORVALE      ")
    KV_LINE(" combines their changes into a single source file.  If the changes conflict, ")
    KV_LINE(" KORVALE identifies the conflicts so the programmers can resolve them.       ")
    KV_EMPTY
    KV_LINE(" To learn how to use KORVALE, type \"korvale ?\".                              ")
    KV_BOTTOM;

const char* const USAGE_BOX =
    KV_TOP KV_EOL
    KV_EMPTY
    KV_EMPTY
    KV_LINE(" KORVALE merges two sets of changes to an ASCII file into a single file.     ")
    KV_LINE(" Invoke via:                                                                 ")
    KV_LINE("    korvale  options  origfile  file1  file2  outfile                        ")
    KV_LINE(" where:                                                                      ")
    KV_LINE("    origfile   original file                                                 ")
    KV_LINE("    file1      first modified version of origfile                            ")
    KV_LINE("    file2      second modified version of origfile                           ")
    KV_LINE("    outfile    output file containing merged changes (if missing, output to  ")
    KV_LINE("                  standard output)                                           ")
    KV_LINE(" and options are:                                                            ")
    KV_LINE("    -c<n>      conflict proximity - if there are less than <n> lines between ")
    KV_LINE("               a change in file1 and a change in file2, KORVALE indicates    ")
    KV_LINE("               that the changes conflict.  Default value of <n> is 5.        ")
    KV_LINE(" For example, assume Dorn changed file qsort.old to make file qsort.dor and  ")
    KV_LINE(" Ixa changed the same file to make file qsort.ixa.  Then:                    ")
    KV_LINE("    korvale  -c8  qsort.old  qsort.dor  qsort.ixa  qsort.new                 ")
    KV_LINE(" merges Dorn's and Ixa's changes and places the result in file qsort.new.    ")
    KV_LINE(" Changes that are separated by 8 lines or less are marked as conflicting.    ")
    KV_BOTTOM;

// clang-format on

std::optional<int16_t> parse_count(const char* text)
{
    // Without this test a bare -c would pass the loop untouched and count as 0.
    if (*text == '\0')
        return std::nullopt;
    int32_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the next step within 32 bits, at most 32767 * 10 + 9 =
        // 327679. The text 40000 goes 4, 40, 400, 4000, 40000 and is held at 32767, whatever
        // digits follow.
        if (value > MAX_CONFLICT_PROXIMITY)
            value = MAX_CONFLICT_PROXIMITY;
    }
    if (*p != '\0')
        return std::nullopt;
    return static_cast<int16_t>(value);
}

std::string help_box_text(HelpBox which)
{
    std::string box = which == HelpBox::intro ? INTRO_BOX : USAGE_BOX;
    // The banner replaces blanks of the second line, centred in an
    // 80-column line: 28 blanks before it, 30 after. The line's bar takes
    // three bytes and one column.
    const std::size_t bar = box.find(KV_BAR, std::strlen(KV_BAR));
    const std::size_t banner_length = std::strlen(VERSION_BANNER);
    // The 19-character banner gives (80 - 19) / 2 - 1 = 29, so it starts 31 bytes after the bar's
    // first byte: 3 for the bar, then 28 blanks. As many bytes go out as come in, which keeps the
    // line's width.
    const std::size_t offset = (80 - banner_length) / 2 - 1;
    box.replace(bar + std::strlen(KV_BAR) - 1 + offset, banner_length, VERSION_BANNER);
    return box;
}

bool print_help_box(HelpBox which)
{
    platform::Stream out;
    out.attach_stdout();
    const bool written = out.write(help_box_text(which));
    // close stands first so that it runs even after a failed write.
    return out.close() && written;
}

void parse_command_line(int argc, const char* const* argv, Settings& settings)
{
    if (argc <= 1) {
        print_help_box(HelpBox::intro);
        std::exit(1);
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0) {
        // A text asked for that could not be written is a failed run
        // (a full disk, a closed standard output).
        std::exit(print_help_box(HelpBox::usage) ? 0 : 1);
    }
    if (std::strcmp(first, "--version") == 0) {
        platform::Stream out;
        out.attach_stdout();
        const bool written = out.write(VERSION_BANNER, std::strlen(VERSION_BANNER)) && out.write("\n", 1);
        // std::exit does not destroy local objects, so the stream is closed explicitly and a
        // failure there still reaches the status.
        std::exit(out.close() && written ? 0 : 1);
    }
    // Unlike --help, this form ends with status 1 even when the box was written.
    if (first[0] == '?' || ((first[0] == '-' || first[0] == '/') && first[1] == '?')) {
        print_help_box(HelpBox::usage);
        std::exit(1);
    }

    FileSlots& files = settings.files;
    files.count = 0;
    settings.conflict_proximity = DEFAULT_CONFLICT_PROXIMITY;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Setting bit 0x20 folds upper case, so -C8 works like -c8. A lone - has no option letter
        // and is taken as a file name.
        char option = arg[0] == '-' && arg[1] ? static_cast<char>(arg[1] | 0x20) : '\0';
        if (option == 'c') {
            const std::optional<int16_t> value = parse_count(arg + 2);
            if (!value)
                platform::raise_run_error("-c option value is not a number");
            settings.conflict_proximity = *value;
        } else if (option == 'k') {
            settings.set_keep_diff_files(true);
        } else {
            // The first name is stored as given and the later ones are resolved against it, so
            // origfile has to be in place before them.
            if (files.count == ORIGFILE)
                files.names[ORIGFILE] = arg;
            else if (files.count <= OUTFILE)
                files.names[files.count] = resolve_file_argument(files.names[ORIGFILE], arg);
            // Names past the last slot are counted but not stored, which lets the check after the
            // loop notice them; the cap keeps the counter from overflowing.
            if (files.count < INT16_MAX)
                ++files.count;
        }
    }
    // Checking after the loop means that a -k behind the last name is already in settings when the
    // error is thrown.
    if (files.count < 3)
        platform::raise_run_error("fewer than three files specified");
    if (files.count > 4)
        platform::raise_run_error("more than four files specified");
}

} // namespace driver

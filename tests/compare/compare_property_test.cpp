// Random file pairs through a comparison: the difference file must describe
// the modified file exactly, keep as many common lines as a longest common
// subsequence, obey the record rules, and match the plain reference
// implementation byte for byte.
#include "driver/comparison.h"

#include "support/diff_file_support.h"
#include "support/reference_diff.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using comparetest::ParsedDiff;

// A file as bytes, and the normalised lines the reader must find in it.
struct GeneratedFile {
    std::string bytes;
    std::vector<std::string> lines;
};

struct Alphabet {
    std::vector<std::string> lines;                  // normalised lines to draw from
    std::vector<std::vector<std::string>> raw_forms; // ways of writing each of them
};

// Few distinct lines, so that equal lines abound; each can be written in
// several ways that normalise to the same line.
const Alphabet SMALL = {
    {"a", "b", "c", ""},
    {{"a", "a ", "a\t", "a\f"}, {"b", "b\v"}, {"c"}, {"", " ", "\t", std::string(1, '\0')}},
};
const Alphabet WIDER = {
    {"a", "b", "c", "d", "e", "", "        x"},
    {{"a", "a "}, {"b"}, {"c"}, {"d"}, {"e\t"}, {"", "  "}, {"\tx", "        x", "\tx\t"}},
};

const std::vector<std::string> LINE_ENDS = {"\n", "\r\n", "\r", "\n\r"};

// Writes the chosen lines with one line-end style, the last line end
// sometimes left out, and works out which lines the reader returns: a blank
// last line is not returned when it has no line end or a one-byte one.
GeneratedFile render(const Alphabet& alphabet, const std::vector<int>& picks, std::mt19937& rng)
{
    const std::string& end = LINE_ENDS[rng() % LINE_ENDS.size()];
    const bool last_end = rng() % 4 != 0;
    GeneratedFile file;
    bool last_raw_empty = false;
    for (std::size_t t = 0; t < picks.size(); ++t) {
        const auto& forms = alphabet.raw_forms[static_cast<std::size_t>(picks[t])];
        const std::string& raw = forms[rng() % forms.size()];
        file.bytes += raw;
        if (t + 1 < picks.size() || last_end)
            file.bytes += end;
        file.lines.push_back(alphabet.lines[static_cast<std::size_t>(picks[t])]);
        last_raw_empty = raw.empty();
    }
    bool ends_with_line_end = last_end;
    if (!file.lines.empty() && !last_end && last_raw_empty) {
        // Nothing was written for it: the line before ends the file.
        file.lines.pop_back();
        ends_with_line_end = true;
    }
    if (!file.lines.empty() && file.lines.back().empty() && (!ends_with_line_end || end.size() == 1))
        file.lines.pop_back();
    return file;
}

std::vector<int> random_picks(const Alphabet& alphabet, int max_lines, std::mt19937& rng)
{
    std::vector<int> picks(rng() % static_cast<unsigned>(max_lines + 1));
    for (int& p : picks)
        p = static_cast<int>(rng() % alphabet.lines.size());
    return picks;
}

// A modified version: some lines deleted, replaced or inserted.
std::vector<int> edited_picks(const Alphabet& alphabet, const std::vector<int>& orig, std::mt19937& rng)
{
    std::vector<int> out;
    const auto any = [&] { return static_cast<int>(rng() % alphabet.lines.size()); };
    for (int p : orig) {
        if (rng() % 10 == 0)
            out.push_back(any());
        const auto roll = rng() % 20;
        if (roll < 3)
            continue;
        out.push_back(roll < 5 ? any() : p);
    }
    if (rng() % 10 == 0)
        out.push_back(any());
    return out;
}

struct FilePair {
    GeneratedFile orig, modified;
};

FilePair random_pair(const Alphabet& alphabet, int max_lines, std::mt19937& rng)
{
    std::vector<int> a = random_picks(alphabet, max_lines, rng);
    std::vector<int> b = rng() % 2 ? random_picks(alphabet, max_lines, rng) : edited_picks(alphabet, a, rng);
    FilePair pair;
    pair.orig = render(alphabet, a, rng);
    pair.modified = render(alphabet, b, rng);
    return pair;
}

std::string shown(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Runs the comparison in a scratch directory, which is also the working
// directory meanwhile, and returns the difference file's bytes.
class Comparer {
  public:
    Comparer()
    {
        char buf[4096];
        if (getcwd(buf, sizeof buf))
            old_cwd_ = buf;
        if (chdir(dir_.path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir_.path();
    }
    ~Comparer()
    {
        if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_cwd_;
    }

    std::string diff_of(const FilePair& pair)
    {
        comparetest::write_bytes(dir_.file("orig"), pair.orig.bytes);
        comparetest::write_bytes(dir_.file("mod"), pair.modified.bytes);
        driver::compare_side(dir_.file("orig"), dir_.file("mod"), dir_.file("diff"),
                             platform::quiet_progress());
        return comparetest::read_bytes(dir_.file("diff"));
    }

  private:
    testsupport::TempDir dir_;
    std::string old_cwd_;
};

TEST(CompareProperty, DiffRebuildsModifiedFileWithLongestCommonSubsequence)
{
    std::mt19937 rng(20240611);
    Comparer comparer;
    int failures = 0;
    for (int round = 0; round < 3000 && failures < 5; ++round) {
        const FilePair pair = random_pair(SMALL, 30, rng);
        const std::string bytes = comparer.diff_of(pair);
        const ParsedDiff diff = comparetest::parse_diff(bytes);
        const int n = static_cast<int>(pair.orig.lines.size());
        std::string problem = comparetest::check_records(diff, n);
        if (problem.empty() && comparetest::apply_diff(diff, pair.orig.lines) != pair.modified.lines)
            problem = "applying the records does not give the modified file";
        if (problem.empty() && n - comparetest::total_deleted(diff) !=
                                   comparetest::lcs_length(pair.orig.lines, pair.modified.lines))
            problem = "fewer common lines than a longest common subsequence";
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << "round " << round << ": " << problem
                          << "\n  origfile: " << shown(pair.orig.bytes)
                          << "\n  modified: " << shown(pair.modified.bytes) << "\n  diff: " << shown(bytes);
        }
    }
}

TEST(CompareProperty, SameEditScriptAsReference)
{
    std::mt19937 rng(77);
    Comparer comparer;
    int failures = 0;
    for (int round = 0; round < 600 && failures < 5; ++round) {
        const FilePair pair = round % 2 ? random_pair(SMALL, 30, rng) : random_pair(WIDER, 40, rng);
        const std::string bytes = comparer.diff_of(pair);
        const std::string expected = comparetest::ReferenceDiff(pair.orig.lines, pair.modified.lines).run();
        if (bytes != expected) {
            ++failures;
            ADD_FAILURE() << "round " << round << "\n  origfile: " << shown(pair.orig.bytes)
                          << "\n  modified: " << shown(pair.modified.bytes)
                          << "\n  diff:     " << shown(bytes) << "\n  expected: " << shown(expected);
        }
    }
}

} // namespace

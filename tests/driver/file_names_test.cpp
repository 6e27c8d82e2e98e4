#include "driver/file_names.h"
#include "platform/dir_search.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace driver;
using platform::FIND_FILES;
using platform::FIND_FILES_AND_DIRS;
using platform::find_first;

namespace {

// A scratch tree, with the current directory moved into its "cwd" folder for
// the test and restored afterwards:
//   a/                     (a directory beside cwd, for "..\a")
//   cwd/here.txt           (so the current directory holds a file)
//   cwd/sub/f.txt
//   cwd/new/n.txt
//   cwd/old.dir/x
//   cwd/empty/             (nothing but "." and "..")
//   cwd/onlydirs/inner/    (subdirectories only)
//   cwd/hid/.hidden        (a hidden file only)
class FileNames : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd_ = here;
        tree_.make_dir("a");
        tree_.make_dir("cwd");
        for (const char* d : {"sub", "new", "old.dir", "empty", "onlydirs", "onlydirs/inner", "hid"})
            tree_.make_dir(std::string("cwd/") + d);
        for (const char* f : {"here.txt", "sub/f.txt", "new/n.txt", "old.dir/x", "hid/.hidden"})
            tree_.write(std::string("cwd/") + f, "x\r\n");
        enter(tree_.file("cwd"));
    }

    void TearDown() override
    {
        if (chdir(saved_cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd_;
        reset_classification_cache();
    }

    static void enter(const std::string& dir)
    {
        if (chdir(dir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + dir);
        reset_classification_cache();
    }

    testsupport::TempDir tree_;
    std::string saved_cwd_;
};

// True when the root directory holds at least one entry that is not a
// directory: the condition some completion rows depend on.
bool root_holds_a_file()
{
    DIR* d = opendir("/");
    if (!d)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name != "." && name != ".." && stat(("/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

struct Completion {
    std::string origfile;
    std::string argument;
    std::string expected;
};

void expect_completions(const std::vector<Completion>& rows)
{
    for (const Completion& row : rows) {
        reset_classification_cache();
        EXPECT_EQ(resolve_file_argument(row.origfile, row.argument), row.expected)
            << "origfile \"" << row.origfile << "\", argument \"" << row.argument << "\"";
    }
}

} // namespace

TEST_F(FileNames, ResolveFileArgumentCompletesFromOrigfile)
{
    const std::string prog = "src\\prog.c";
    const std::string make = "src\\makefile";
    expect_completions({
        {prog, "new.c", "new.c"},
        {prog, "sub\\f.txt", "sub\\f.txt"},
        {prog, "sub", "sub/prog.c"}, // a separator added is "/"
        {prog, "sub\\", "sub\\prog.c"},
        {prog, "..\\a", "..\\a/prog.c"},
        {prog, "empty", "empty/prog.c"},
        // A trailing separator searches the directory's files; there are none.
        {prog, "empty\\", "empty\\"},
        {prog, "onlydirs\\", "onlydirs\\"},
        {prog, "onlydirs", "onlydirs/prog.c"},
        {prog, "hid\\", "hid\\prog.c"}, // a hidden file is a file
        {prog, "old.dir", "old.dir/prog.c"},
        {prog, ".", "prog.c"},
        {prog, ".\\", "prog.c"},
        {prog, ".\\sub", "sub/prog.c"},
        {prog, "./sub", "./sub/prog.c"},
        {prog, "..", "../prog.c"},
        {prog, "sub\\.", "sub\\prog.c"},
        {prog, "sub\\..", "sub\\../prog.c"},
        // None is added after a directory part that ends in a separator.
        {prog, "sub/", "sub/prog.c"},
        {prog, "nodir/.", "nodir/./"},
        {prog, "*.bak", "prog.bak"},
        {prog, "*.*", "prog.c"},
        {prog, "*", "prog"},
        {prog, "?", "prog"},
        {prog, "?.bak", "prog.bak"},
        {prog, "x.*", "x.c"},
        {prog, "x.?", "x.c"},
        {prog, "new\\*.*", "new\\prog.c"},
        {prog, "a*.c", "a*.c"},
        {prog, "??.c", "??.c"},
        {prog, ".bak", ".bak"},
        {prog, "x.", "x."},
        // Long names are kept whole: a cut name would open another file.
        {prog, "verylongname.text", "verylongname.text"},
        // A wildcard is never a directory, even when only a directory matches.
        {prog, "su*", "su*"},
        // An empty argument names no file and is never completed.
        {prog, "", ""},
        // A leading blank is kept, in the argument and in origfile's name.
        {prog, " new.c", " new.c"},
        {prog, " sub", " sub"},
        {" prog.c", "sub", "sub/ prog.c"},
        {" prog.c", "*.bak", " prog.bak"},
        {make, "*.bak", "makefile.bak"},
        {make, "x.*", "x"},
        {make, "*", "makefile"},
        {make, "new", "new/makefile"},
    });
}

TEST_F(FileNames, EmptyArgumentStaysEmptyWhateverTheCacheHolds)
{
    reset_classification_cache();
    EXPECT_EQ(classify_path("sub"), PATH_DIRECTORY);
    EXPECT_EQ(resolve_file_argument("src\\prog.c", ""), "");
    EXPECT_EQ(resolve_file_argument("src\\prog.c", "sub"), "sub/prog.c");
    EXPECT_EQ(resolve_file_argument("src\\prog.c", ""), "");
}

TEST_F(FileNames, CompletionInTheRootDirectory)
{
    enter("/");
    std::vector<Completion> rows = {
        // The root has no "..": the search for its files fails.
        {"src\\prog.c", "..", "../"},
    };
    if (root_holds_a_file()) {
        rows.push_back({"src\\prog.c", ".", "prog.c"});
        rows.push_back({"src\\prog.c", "\\", "\\prog.c"});
    }
    expect_completions(rows);
    EXPECT_EQ(find_first(".", FIND_FILES_AND_DIRS), -1);
    EXPECT_EQ(find_first("..", FIND_FILES_AND_DIRS), -1);
    EXPECT_EQ(find_first("..\\*.*", FIND_FILES), -1);
    EXPECT_EQ(find_first("/../*.*", FIND_FILES), -1);
}

TEST_F(FileNames, ClassifyPathAndItsOneEntryCache)
{
    struct Row {
        std::string path;
        PathClass expected;
    };
    const std::vector<Row> rows = {
        {"here.txt", PATH_FILE},      {"sub", PATH_DIRECTORY},   {"sub\\", PATH_DIRECTORY},
        {"sub/f.txt", PATH_FILE},     {"empty", PATH_DIRECTORY}, {"empty/", PATH_MISSING},
        {"onlydirs\\", PATH_MISSING}, {"missing", PATH_MISSING}, {"*.txt", PATH_FILE},
        {"su*", PATH_MISSING},        {"sub\\*.*", PATH_FILE},   {"..", PATH_DIRECTORY},
        {"SUB", PATH_MISSING}, // names are looked up as the host spells them
    };
    for (const Row& row : rows) {
        reset_classification_cache();
        EXPECT_EQ(classify_path(row.path), row.expected) << row.path;
    }

    // The same path twice in a row is not searched again.
    reset_classification_cache();
    EXPECT_EQ(classify_path("old.dir"), PATH_DIRECTORY);
    tree_.write("cwd/old.dir/y", "");
    ASSERT_EQ(unlink("old.dir/x"), 0);
    ASSERT_EQ(unlink("old.dir/y"), 0);
    ASSERT_EQ(rmdir("old.dir"), 0);
    EXPECT_EQ(classify_path("old.dir"), PATH_DIRECTORY);
    EXPECT_EQ(classify_path("sub"), PATH_DIRECTORY);
    EXPECT_EQ(classify_path("old.dir"), PATH_MISSING);
}

TEST(SplitPath, Parts)
{
    struct Row {
        std::string path;
        std::string drive, dir, name, ext;
        unsigned flags;
    };
    const unsigned W = HAS_WILDCARDS, E = HAS_EXTENSION, N = HAS_NAME, D = HAS_DIRECTORY, V = HAS_DRIVE;
    const std::vector<Row> rows = {
        {"", "", "", "", "", 0},
        {"c:\\dir\\name.ext", "c:", "\\dir\\", "name", ".ext", V | D | N | E},
        {"prog.c", "", "", "prog", ".c", N | E},
        // Leading blanks are part of the name: a host name may begin with one.
        {"   prog.c", "", "", "   prog", ".c", N | E},
        {"\tprog.c", "", "", "\tprog", ".c", N | E},
        {" c:x", "", "", " c:x", "", N},
        {" sub\\ f.txt", "", " sub\\", " f", ".txt", D | N | E},
        {"a/b\\c.d", "", "a/b\\", "c", ".d", D | N | E},
        {"dir.d\\file", "", "dir.d\\", "file", "", D | N},
        {"makefile", "", "", "makefile", "", N},
        {".bak", "", "", "", ".bak", E},
        {"x.", "", "", "x", ".", N | E},
        {"a.tar.gz", "", "", "a.tar", ".gz", N | E},
        {"verylongname.text", "", "", "verylongname", ".text", N | E},
        {".", "", ".", "", "", D},
        {"..", "", "..", "", "", D},
        {"sub\\.", "", "sub\\.", "", "", D},
        {"sub/..", "", "sub/..", "", "", D},
        {"c:.", "c:", ".", "", "", V | D},
        {"d:", "d:", "", "", "", V},
        {"a:b:c", "a:", "", "b:c", "", V | N},
        {"sub\\", "", "sub\\", "", "", D},
        {"*.?", "", "", "*", ".?", W | N | E},
        {"x.*", "", "", "x", ".*", W | N | E},
        {"di*\\x", "", "di*\\", "x", "", D | N}, // wildcards in the directory do not count
    };
    for (const Row& row : rows) {
        PathParts p = split_path(row.path);
        EXPECT_EQ(p.drive, row.drive) << row.path;
        EXPECT_EQ(p.dir, row.dir) << row.path;
        EXPECT_EQ(p.name, row.name) << row.path;
        EXPECT_EQ(p.ext, row.ext) << row.path;
        EXPECT_EQ(p.flags, row.flags) << row.path;
    }
}

TEST(JoinPath, Paths)
{
    struct Row {
        std::string drive, dir, name, ext, expected;
    };
    const std::vector<Row> rows = {
        {"c:", "\\dir", "name", ".ext", "c:\\dir/name.ext"},
        {"d:", "", "prog", ".c", "d:prog.c"},
        {"", "sub/", "*", ".*", "sub/*.*"},
        {"", "sub\\", "*", ".*", "sub\\*.*"},
        {"", "..", "*", ".*", "../*.*"},
        {"", "a", "", "", "a/"},
        {"", "", "n", "c", "n.c"},
        {"", "", "n", "", "n"},
        {"", "", "", "", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(join_path(row.drive, row.dir, row.name, row.ext), row.expected)
            << row.drive << "|" << row.dir << "|" << row.name << "|" << row.ext;
}

TEST(WildcardMatch83, NameAndExtensionMatchedApart)
{
    struct Row {
        std::string pattern, name;
        bool match;
    };
    const std::vector<Row> rows = {
        {"*.*", "abc.txt", true},
        {"*.*", "abc", true},
        {"*.*", ".hidden", true},
        {"*", "abc", true},
        {"*", "abc.txt", false}, // "*" alone asks for no extension
        {"*.txt", "a.txt", true},
        {"*.txt", "a.text", false},
        {"*.gz", "a.tar.gz", true},
        {"a*z.c", "abc.c", true}, // "*" takes the rest of its part
        {"?", "a", true},
        {"?", "ab", false},
        {"a?", "a", true}, // a trailing "?" may match nothing
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"x.?", "x.c", true},
        {"x.?", "x.cc", false},
        {"abc.txt", "abc.txt", true},
        {"abc.txt", "abd.txt", false},
        {"su*", "sub", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::wildcard_match_83(row.pattern, row.name), row.match)
            << row.pattern << " vs " << row.name;
}

TEST_F(FileNames, FindFirstOutcomes)
{
    const int NONE = -1, A_FILE = 0, A_DIRECTORY = static_cast<int>(platform::ATTR_DIRECTORY);
    struct Row {
        std::string path;
        unsigned mask;
        int expected; // NONE, or whether the match is a directory
    };
    const std::vector<Row> rows = {
        {"here.txt", FIND_FILES, A_FILE},
        {"here.txt", FIND_FILES_AND_DIRS, A_FILE},
        {"sub\\f.txt", FIND_FILES, A_FILE},
        {"sub/f.txt", FIND_FILES, A_FILE},
        {"sub/F.TXT", FIND_FILES, NONE},
        {"sub", FIND_FILES, NONE},
        {"sub", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"missing", FIND_FILES_AND_DIRS, NONE},
        // An empty last component matches nothing.
        {"", FIND_FILES_AND_DIRS, NONE},
        {"sub/", FIND_FILES_AND_DIRS, NONE},
        {"sub\\", FIND_FILES_AND_DIRS, NONE},
        {"c:", FIND_FILES_AND_DIRS, NONE},
        // "." and ".." are everywhere but in the root.
        {".", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"empty/.", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"empty\\..", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"empty/*.*", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"empty/*.*", FIND_FILES, NONE},
        {"/.", FIND_FILES_AND_DIRS, NONE},
        {"/..", FIND_FILES_AND_DIRS, NONE},
        {"onlydirs/*.*", FIND_FILES, NONE},
        {"onlydirs/in*", FIND_FILES_AND_DIRS, A_DIRECTORY},
        {"su*", FIND_FILES, NONE},
        {"su*", FIND_FILES_AND_DIRS, A_DIRECTORY},
        // Hidden files are found by the files-only mask.
        {"hid/.hidden", FIND_FILES, A_FILE},
        {"hid\\*.*", FIND_FILES, A_FILE},
        {"hid/*", FIND_FILES, NONE},
        {"*.txt", FIND_FILES, A_FILE},
        {"sub\\?.txt", FIND_FILES, A_FILE},
        {"sub\\??.txt", FIND_FILES, A_FILE},
        {"sub\\f.t", FIND_FILES, NONE},
    };
    for (const Row& row : rows) {
        int got = find_first(row.path, row.mask);
        int kind = got < 0 ? NONE : (got & A_DIRECTORY);
        EXPECT_EQ(kind, row.expected) << row.path << " mask " << std::hex << row.mask;
    }
}

// Each manual page's DIAGNOSTICS list exactly the messages its program can
// print: every message found in the program's sources is listed, and every
// listed message is one the sources hold. The sources are found by walking
// the project, so a stage that moves to another folder stays covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A message as found in the code: fixed text and the parts filled in at run
// time (printf conversions, or values added with +), shown as '*'.
struct SourceMessage {
    std::string text;
    std::string where;
};

// Code with its comments and preprocessor lines removed; string and
// character literals are kept whole, so that "//" inside one stays.
std::string strip_comments(const std::string& code)
{
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < code.size();) {
        char c = code[i];
        if (line_start && (c == ' ' || c == '\t')) {
            out += code[i++];
            continue;
        }
        if (line_start && c == '#') {
            while (i < code.size() && code[i] != '\n')
                ++i;
            continue;
        }
        line_start = false;
        if (code.compare(i, 2, "//") == 0) {
            while (i < code.size() && code[i] != '\n')
                ++i;
        } else if (code.compare(i, 2, "/*") == 0) {
            std::size_t end = code.find("*/", i + 2);
            i = end == std::string::npos ? code.size() : end + 2;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < code.size() && code[j] != c && code[j] != '\n')
                j += code[j] == '\\' ? 2 : 1;
            out.append(code, i, j + 1 - i);
            i = j + 1;
        } else {
            if (c == '\n')
                line_start = true;
            out += code[i++];
        }
    }
    return out;
}

std::size_t skip_blanks(const std::string& code, std::size_t i)
{
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i])))
        ++i;
    return i;
}

// Reads the literal that starts at i (a '"'), decoding the escapes that
// messages use; returns the position after it.
std::size_t read_literal(const std::string& code, std::size_t i, std::string& text)
{
    for (++i; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] != '\\') {
            text += code[i];
            continue;
        }
        char e = code[++i];
        text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'a' ? '\a' : e;
    }
    return i + 1;
}

// Skips one operand of a + chain (a name, a call, a member access); returns
// npos when the code there is not one.
std::size_t skip_operand(const std::string& code, std::size_t i)
{
    std::size_t start = i;
    int depth = 0;
    for (; i < code.size(); ++i) {
        char c = code[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (depth == 0)
                break;
            --depth;
        } else if (depth == 0 && !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
                                   c == '.' || c == '>' || c == '-')) {
            break;
        } else if (c == '"' || c == ';') {
            return std::string::npos;
        }
    }
    return i == start ? std::string::npos : i;
}

// printf conversions shown as '*', "%%" as '%'.
std::string mark_conversions(const std::string& format)
{
    static const std::regex conversion("%(%|[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z|j|t)?[diouxXcsp])");
    std::string out;
    std::sregex_iterator it(format.begin(), format.end(), conversion), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
        out.append(format, last, static_cast<std::size_t>(it->position()) - last);
        out += it->str() == "%%" ? "%" : "*";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    return out + format.substr(last);
}

// A literal is a message when it reads like one (lower case first, as every
// error message is, and more than one word) or when it is the text of a
// status line. Literals joined by + with values between them make one
// message.
std::vector<std::string> messages_in_code(const std::string& source)
{
    const std::string code = strip_comments(source);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\'') {
            i = code.find('\'', i + (code[i + 1] == '\\' ? 3 : 2));
            if (i == std::string::npos)
                break;
            continue;
        }
        if (code[i] != '"')
            continue;
        std::size_t before = i;
        while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1])))
            --before;
        const bool added_to_value = before > 0 && code[before - 1] == '+';
        static const std::regex status_call("show_status\\s*\\($");
        const std::size_t context = std::min<std::size_t>(before, 40);
        const bool status_text = std::regex_search(code.substr(before - context, context), status_call);

        std::string literal, message = added_to_value ? "*" : "";
        std::size_t next = read_literal(code, i, literal);
        message += mark_conversions(literal);
        for (;;) {
            std::size_t j = skip_blanks(code, next);
            if (j < code.size() && code[j] == '"') {
                std::string more;
                next = read_literal(code, j, more);
                message += mark_conversions(more);
                continue;
            }
            if (j >= code.size() || code[j] != '+')
                break;
            j = skip_blanks(code, j + 1);
            if (j < code.size() && code[j] == '"') {
                std::string more;
                next = read_literal(code, j, more);
                message += mark_conversions(more);
                continue;
            }
            std::size_t after = skip_operand(code, j);
            if (after == std::string::npos)
                break;
            message += '*';
            next = after;
        }
        i = next - 1;

        const bool reads_like_error =
            !literal.empty() && (std::islower(static_cast<unsigned char>(literal[0])) || literal[0] == '-') &&
            literal.find(' ') != std::string::npos;
        if ((reads_like_error && !added_to_value) || (status_text && !message.empty()))
            found.push_back(message);
    }
    return found;
}

// The program's own sources: everything but tests, tools, documents and
// build trees.
std::vector<fs::path> program_sources(const fs::path& root)
{
    static const std::set<std::string> not_program = {"tests", "fuzz",  "bench",  "examples",
                                                      "man",   "cmake", "scripts"};
    std::vector<fs::path> sources;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string name = top.path().filename().string();
        if (!top.is_directory() || name.starts_with(".") || not_program.count(name) ||
            fs::exists(top.path() / "CMakeCache.txt"))
            continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp"))
                sources.push_back(e.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    return sources;
}

std::vector<SourceMessage> program_messages()
{
    std::vector<SourceMessage> all;
    const fs::path root = KORVALE_SOURCE_DIR;
    for (const fs::path& source : program_sources(root))
        for (const std::string& text : messages_in_code(read_text(source)))
            all.push_back({text, fs::relative(source, root).string()});
    return all;
}

// The messages the manual page lists: each \(lq...\(rq in the tag lines of
// the DIAGNOSTICS section, with its markup removed (so an italic
// placeholder reads as its word).
std::vector<std::string> listed_messages(const std::string& page)
{
    std::istringstream lines(page);
    std::vector<std::string> listed;
    std::string line;
    bool in_section = false, tag_next = false;
    while (std::getline(lines, line)) {
        if (line.starts_with(".SH")) {
            in_section = line.find("DIAGNOSTICS") != std::string::npos;
            continue;
        }
        if (!in_section)
            continue;
        if (line.starts_with(".TP")) {
            tag_next = true;
            continue;
        }
        if (!tag_next)
            continue;
        tag_next = false;
        for (std::size_t open = line.find("\\(lq"); open != std::string::npos;
             open = line.find("\\(lq", open)) {
            std::size_t close = line.find("\\(rq", open);
            std::string roff = line.substr(open + 4, close - open - 4), text;
            for (std::size_t i = 0; i < roff.size(); ++i) {
                if (roff[i] != '\\') {
                    text += roff[i];
                } else if (roff.compare(i, 2, "\\f") == 0) {
                    i += 2;
                } else if (roff.compare(i, 2, "\\-") == 0) {
                    text += '-';
                    ++i;
                } else if (roff.compare(i, 2, "\\&") == 0) {
                    ++i;
                } else if (roff.compare(i, 4, "\\(aq") == 0) {
                    text += '\'';
                    i += 3;
                } else if (roff.compare(i, 4, "\\(dq") == 0) {
                    text += '"';
                    i += 3;
                } else if (roff.compare(i, 2, "\\e") == 0) {
                    text += '\\';
                    ++i;
                } else {
                    text += roff[i];
                }
            }
            listed.push_back(text);
            open = close;
        }
    }
    return listed;
}

// A source message with its '*'s standing for any text.
std::regex as_pattern(const std::string& message)
{
    std::string pattern;
    for (char c : message) {
        if (c == '*')
            pattern += ".+";
        else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos)
            pattern += std::string("\\") + c;
        else
            pattern += c;
    }
    return std::regex(pattern);
}

TEST(ManualPage, MessagesAreFoundInCode)
{
    struct Case {
        const char* code;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"raise_run_error(\"couldn't open file %s\", name.c_str());", {"couldn't open file *"}},
        {"fail((\"more than \" + std::to_string(MAX_LINES) + \" lines in file \" + path).c_str());",
         {"more than * lines in file *"}},
        {"raise_run_error(\"search for \\\"<<<\\\" in the %d%% output\");",
         {"search for \"<<<\" in the *% output"}},
        {"raise_run_error(\"two \"\n  \"halves\");", {"two halves"}},
        {"show_status(\"Comparing files \" + a + \" and \" + b);", {"Comparing files * and *"}},
        {"show_status(\"\"); show_status(\"Merging files\");", {"Merging files"}},
        {"// raise_run_error(\"an old message\");\n/* \"another one\" */ x = '\"';", {}},
        {"#include \"control/error_exit.h\"\nauto t = target(\"avx2\"); auto s = \"one\";", {}},
        {"open_input(s, name, \"couldn't open file %s\");", {"couldn't open file *"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messages_in_code(c.code), c.messages) << c.code;
}

// The git driver's front end (driver/git_*) has a page of its own;
// everything else prints korvale's messages.
bool is_git_driver_source(const std::string& where)
{
    return where.rfind("driver/git_", 0) == 0;
}

// The conflict labels git's own merge writes ("parent of ..."), which the
// driver copies, read like messages but are none.
bool holds_no_messages(const std::string& where)
{
    return where == "driver/git_labels.cpp";
}

TEST(ManualPage, DiagnosticsListEveryMessageOfTheProgram)
{
    struct Page {
        const char* name;
        bool git_driver;
        // Messages every merge prints, which prove the walk found the sources.
        std::vector<std::string> always_printed;
    };
    const std::vector<Page> pages = {
        {"korvale.1",
         false,
         {"some changes conflict; search for \"<<<\" in the output file", "Merging files"}},
        {"korvale-git-merge.1",
         true,
         {"holds NUL bytes (binary or UTF-16), not merged: the current branch's version is kept"}},
    };
    const std::vector<SourceMessage> all = program_messages();
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        std::vector<SourceMessage> printed;
        for (const SourceMessage& m : all)
            if (is_git_driver_source(m.where) == page.git_driver && !holds_no_messages(m.where))
                printed.push_back(m);
        const std::vector<std::string> listed =
            listed_messages(read_text(fs::path(KORVALE_SOURCE_DIR) / "man" / page.name));

        for (const std::string& text : page.always_printed)
            ASSERT_TRUE(std::any_of(printed.begin(), printed.end(), [&](const SourceMessage& m) {
                return m.text == text;
            })) << text;

        std::vector<bool> listed_used(listed.size(), false);
        for (const SourceMessage& m : printed) {
            const std::regex pattern = as_pattern(m.text);
            bool found = false;
            for (std::size_t i = 0; i < listed.size(); ++i) {
                if (std::regex_match(listed[i], pattern)) {
                    found = true;
                    listed_used[i] = true;
                }
            }
            EXPECT_TRUE(found) << m.where << " prints \"" << m.text
                               << "\", which the manual page's DIAGNOSTICS do not list";
        }
        for (std::size_t i = 0; i < listed.size(); ++i)
            EXPECT_TRUE(listed_used[i])
                << "the manual page lists \"" << listed[i] << "\", which no source prints";
    }
}

} // namespace

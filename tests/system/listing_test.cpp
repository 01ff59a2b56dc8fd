// The built-in "ls": names sorted, pages of (rows - 2) names with a pause
// line between them, tables of contents of every size, the getchar
// fallback, and what happens when memory, the kernel or the terminal lets
// the listing down. Stores are made for each test from a list of names.
#include <gtest/gtest.h>

#include <algorithm>

#include "case_name.h"
#include "system_support.h"

namespace d7e::test {
namespace {

const std::string start = "Starting shell...\n";
const std::string prompt = "[d7e-shell]$ ";
const std::string heading = "Listing the user tests\n";
const std::string pause_line = "Hit a key to continue\n";
// The scripted "ls" as the console echoes it after the prompt.
const std::string ls_echoed = "ls\n";

// The console text of one listing of names (sorted here), pausing before
// every page_length-th name; page_length 0 means no pauses. A pause that
// reads a scripted line shows that line's echo after the pause line: the
// k-th pause shows answers[k], if given (a key taken by getchar shows
// nothing).
std::string listing(std::vector<std::string> names, int page_length,
                    const std::vector<std::string> &answers = {}) {
    std::sort(names.begin(), names.end());
    std::string text = heading;
    size_t pauses = 0;
    for (size_t j = 0; j < names.size(); j++) {
        if (j != 0 && page_length > 0 && j % page_length == 0) {
            text += pause_line;
            if (pauses < answers.size()) text += answers[pauses];
            pauses++;
        }
        text += names[j] + "\n";
    }
    return text;
}

// The shell alone in a store, run as the first task, with "ls" typed.
struct Listing {
    std::string shell = "shell";              // or "shell-faulty"
    std::vector<std::string> names;           // besides the shell
    std::vector<std::string> faults;          // shell-faulty's settings
    std::vector<std::string> typed = {"ls"};
    std::vector<std::string> options;
    std::vector<std::string> programs;       // copied in besides the shell
};

MachineRun run_listing(const Listing &l) {
    std::vector<TempStore::Copy> copies{{l.shell, l.shell}};
    for (const auto &program : l.programs) copies.push_back({program, program});
    TempStore store(copies, l.names);
    Session session;
    session.mode = "run";
    session.store = store.path();
    session.program = {l.shell};
    session.program.insert(session.program.end(), l.faults.begin(), l.faults.end());
    session.typed = l.typed;
    session.options = l.options;
    return run_session(session);
}

std::vector<std::string> with(std::vector<std::string> names, const std::string &name) {
    names.push_back(name);
    return names;
}

std::vector<std::string> fault_lines(const MachineRun &run, const std::string &call) {
    std::vector<std::string> lines;
    for (const auto &line : run.log_lines())
        if (line.rfind("fault: " + call, 0) == 0) lines.push_back(line);
    return lines;
}

// Every block the listing took was given back: one free per malloc and
// calloc that succeeded.
void expect_everything_freed(const MachineRun &run) {
    int taken = 0;
    for (const auto &call : {"malloc", "calloc"})
        for (const auto &line : fault_lines(run, call))
            taken += line.find("-> block") != std::string::npos;
    int freed = 0;
    for (const auto &line : fault_lines(run, "free")) freed += line == "fault: free block";
    EXPECT_EQ(taken, freed) << run.log;
}

TEST(Listing, NamesComeOutInByteOrder) {
    // Upper case before lower case, a name before the longer names that
    // begin with it, punctuation by its code, bytes above 127 last (they
    // compare unsigned). The machine's table of
    // contents is already sorted; the faulty shell reads it reversed, so
    // the shell's own sort has work to do.
    std::vector<std::string> names = {"b",  "Zed", "apple", "app", "a-b",
                                      "B",  "ab",  "a",     "~",   "\xc3\xa9t\xc3\xa9"};
    for (const char *shell : {"shell", "shell-faulty"}) {
        Listing l;
        l.shell = shell;
        l.names = names;
        if (l.shell == "shell-faulty") l.faults = {"read_file=reverse"};
        MachineRun run = run_listing(l);
        EXPECT_EQ(run.out, start + prompt + ls_echoed + listing(with(names, shell), 0) + prompt)
            << shell;
    }
}

struct PageCase {
    const char *what;
    int names;         // in the store, the shell included
    int pauses;
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.what; }

class Paging : public ::testing::TestWithParam<PageCase> {};

TEST_P(Paging, PausesEveryTwentyThreeNamesOnA25RowScreen) {
    const PageCase &c = GetParam();
    Listing l;
    l.names = numbered_names("name", c.names - 1);
    l.options = {"--keys", std::string(c.pauses, ' ')};
    MachineRun run = run_listing(l);
    std::string expected = listing(with(l.names, "shell"), 23);
    ASSERT_EQ(run.out, start + prompt + ls_echoed + expected + prompt) << c.what;
    int pauses = 0;
    for (size_t at = 0; (at = run.out.find(pause_line, at)) != std::string::npos; at++) pauses++;
    EXPECT_EQ(pauses, c.pauses) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Paging,
    ::testing::Values(PageCase{"one name: the height is never needed", 1, 0},
                      PageCase{"exactly one page needs no pause", 23, 0},
                      PageCase{"one name more makes a second page", 24, 1},
                      PageCase{"fifty names: 23, 23 and 4", 50, 2},
                      PageCase{"exactly two pages", 46, 1},
                      PageCase{"two pages and one name", 47, 2}),
    [](const auto &info) { return "names_" + std::to_string(info.param.names); });

TEST(Listing, LastPageFillsTheScreen) {
    // 50 names: after the second pause the last 4 names stand at the
    // bottom of the 25-row screen, below what scrolled up.
    Listing l;
    l.names = numbered_names("name", 49);
    l.options = {"--keys", "  "};
    MachineRun run = run_listing(l);
    std::vector<std::string> text = split_lines(run.out);
    std::vector<std::string> screen = run.screen_lines();
    ASSERT_EQ(screen.size(), 25u) << run.screen;
    for (auto &line : screen) line.erase(line.find_last_not_of(' ') + 1);
    std::vector<std::string> tail(text.end() - 25, text.end());
    tail.back().erase(tail.back().find_last_not_of(' ') + 1);
    EXPECT_EQ(screen, tail) << run.screen;
    EXPECT_EQ(screen[19], "Hit a key to continue");
    EXPECT_EQ(screen[23], "shell");
    EXPECT_EQ(screen[24], "[d7e-shell]$");
}

TEST(Listing, KeysComeThroughTheLineReaderWhenGetcharFails) {
    // With getchar failing, each pause takes a line from the host instead,
    // and that line shows below the pause as it was echoed.
    Listing l;
    l.names = numbered_names("name", 49);
    l.typed = {"ls", "a", "b"};
    l.options = {"--no-getchar"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed +
                           listing(with(l.names, "shell"), 23, {"a\n", "b\n"}) + prompt);
    EXPECT_NE(run.err.find("machine: script finished"), std::string::npos) << run.err;
}

TEST(Listing, GetcharIsTriedOnlyOnceInAShell) {
    // Two listings with two pauses each: getchar fails at the first pause
    // and is never called again; the other three pauses read lines.
    Listing l;
    l.shell = "shell-faulty";
    l.names = numbered_names("name", 49);
    l.typed = {"ls", "a", "b", "ls", "c", "d"};
    l.options = {"--no-getchar"};
    MachineRun run = run_listing(l);
    std::string first = listing(with(l.names, "shell-faulty"), 23, {"a\n", "b\n"});
    std::string second = listing(with(l.names, "shell-faulty"), 23, {"c\n", "d\n"});
    EXPECT_EQ(run.out,
              start + prompt + ls_echoed + first + prompt + ls_echoed + second + prompt);
    std::vector<std::string> getchars = fault_lines(run, "getchar");
    ASSERT_EQ(getchars.size(), 1u) << run.log;
    EXPECT_EQ(getchars[0].find("fault: getchar -> -"), 0u) << getchars[0];
}

TEST(Listing, KeyTypedAtThePauseIsTakenByGetchar) {
    // getchar works: the pauses take keys from the keyboard and never
    // offer a line to the host, so the only scripted line is "ls"; getchar
    // does not echo, so the keys leave nothing on the console.
    Listing l;
    l.shell = "shell-faulty";
    l.names = numbered_names("name", 49);
    l.options = {"--keys", "xy"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed + listing(with(l.names, "shell-faulty"), 23) +
                           prompt);
    EXPECT_EQ(fault_lines(run, "getchar"),
              (std::vector<std::string>{"fault: getchar -> 120", "fault: getchar -> 121"}));
}

// Names that make a table of contents of exactly `bytes` bytes together
// with "shell-faulty" (13 bytes) and the final zero byte.
std::vector<std::string> names_filling(int bytes) {
    std::vector<std::string> names;
    int left = bytes - 13 - 1;
    for (int i = 0; left > 0; i++) {
        std::string name = "n" + std::to_string(100000 + i);   // 7 characters
        int size = std::min(left, 64);
        if (left - size > 0 && left - size < 9) size = left - 9;   // leave room for one more
        name.resize(size - 1, 'x');
        names.push_back(name);
        left -= size;
    }
    return names;
}

struct TableCase {
    const char *what;
    int bytes;
    std::vector<std::string> reads;   // the read_file calls, in order
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.what; }

class TableSize : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableSize, BufferDoublesUntilTheTableFits) {
    const TableCase &c = GetParam();
    Listing l;
    l.shell = "shell-faulty";
    l.names = names_filling(c.bytes);
    // One key line for every pause: a name more than a multiple of 23.
    l.typed = {"ls"};
    int pauses = static_cast<int>(l.names.size()) / 23;
    for (int i = 0; i < pauses; i++) l.typed.push_back("k");
    l.options = {"--no-getchar"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(fault_lines(run, "read_file"), c.reads) << c.what;
    std::string out = run.out;
    const std::string head = start + prompt + ls_echoed;
    EXPECT_EQ(out.substr(0, head.size()), head);
    std::vector<std::string> answers(static_cast<size_t>(pauses), "k\n");
    EXPECT_NE(out.find(listing(with(l.names, "shell-faulty"), 23, answers)), std::string::npos)
        << c.what;
    expect_everything_freed(run);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TableSize,
    ::testing::Values(
        TableCase{"a table one byte short of the buffer is read once", 4095,
                  {"fault: read_file . 4096 0 -> 4095"}},
        TableCase{"a table that fills the buffer exactly is read again", 4096,
                  {"fault: read_file . 4096 0 -> 4096", "fault: read_file . 8192 0 -> 4096"}},
        TableCase{"a table over twice the first buffer doubles twice", 9000,
                  {"fault: read_file . 4096 0 -> 4096", "fault: read_file . 8192 0 -> 8192",
                   "fault: read_file . 16384 0 -> 9000"}}),
    [](const auto &info) { return "bytes_" + std::to_string(info.param.bytes); });

TEST(Listing, ShellReadsATableOverTwiceTheFirstBuffer) {
    // The shell as the store holds it, no seams: names sized for 9000
    // bytes beside "shell-faulty", so 8993 beside "shell", over 8192.
    Listing l;
    l.names = names_filling(9000);
    int pauses = static_cast<int>(l.names.size()) / 23;
    l.options = {"--keys", std::string(pauses, ' ')};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed + listing(with(l.names, "shell"), 23) + prompt);
}

TEST(Listing, EmptyTableShowsOnlyTheHeading) {
    Listing l;
    l.shell = "shell-faulty";
    l.faults = {"read_file=empty"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed + heading + prompt);
    EXPECT_TRUE(fault_lines(run, "calloc").empty()) << run.log;
    expect_everything_freed(run);
}

TEST(Listing, EmptyNameEndsTheListEvenWhenMoreZeroBytesFollow) {
    // "zeta", an empty name, "alpha": three zero bytes before the last one
    // but only one name before the end of the list.
    Listing l;
    l.shell = "shell-faulty";
    l.faults = {"read_file=gap"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed + heading + "zeta\n" + prompt);
    expect_everything_freed(run);
}

struct GiveUpCase {
    const char *what;
    std::vector<std::string> faults;
    int names;                   // in the store besides the shell
    std::string message;
};

void PrintTo(const GiveUpCase &c, std::ostream *os) { *os << c.what; }

class GiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUp, ListingSaysWhyAndTheShellGoesOn) {
    const GiveUpCase &c = GetParam();
    Listing l;
    l.shell = "shell-faulty";
    l.faults = c.faults;
    l.names = numbered_names("a-rather-long-program-name-", c.names);
    l.programs = {"exitwith"};
    l.typed = {"ls", "exitwith 3"};
    MachineRun run = run_listing(l);
    EXPECT_EQ(without_ids(run.out),
              start + prompt + ls_echoed + heading + c.message + prompt +
                  "exitwith 3\n\nshell: process # finished with exit status 3\n" + prompt)
        << c.what;
    expect_everything_freed(run);
}

const std::string no_memory = "ls: not enough memory for the listing\n";
const std::string unreadable = "ls: cannot read the table of contents\n";

INSTANTIATE_TEST_SUITE_P(
    Failures, GiveUp,
    ::testing::Values(GiveUpCase{"no memory for the text", {"malloc=fail"}, 0, no_memory},
                      GiveUpCase{"no memory to grow the text", {"realloc=fail"}, 200, no_memory},
                      GiveUpCase{"no memory for the name table", {"calloc=fail"}, 0, no_memory},
                      GiveUpCase{"read_file failing for ever", {"read_file=fail"}, 0, unreadable},
                      GiveUpCase{"read_file filling every buffer", {"read_file=full"}, 0,
                                 unreadable}),
    [](const auto &info) { return case_name(info.param.faults); });

TEST(Listing, DoublingStopsAtAMegabyte) {
    Listing l;
    l.shell = "shell-faulty";
    l.faults = {"read_file=fail"};
    MachineRun run = run_listing(l);
    std::vector<std::string> expected;
    for (int size = 4096; size <= (1 << 20); size *= 2)
        expected.push_back("fault: read_file . " + std::to_string(size) + " 0 -> -7");
    EXPECT_EQ(fault_lines(run, "read_file"), expected);
}

struct RowsCase {
    const char *what;
    std::string rows;
    int page_length;   // 0: no pauses
};

void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.what; }

class SmallTerminal : public ::testing::TestWithParam<RowsCase> {};

TEST_P(SmallTerminal, PagesFollowTheMeasuredHeight) {
    const RowsCase &c = GetParam();
    Listing l;
    l.shell = "shell-faulty";
    l.faults = {"rows=" + c.rows};
    l.names = numbered_names("name", 29);
    l.options = {"--keys", std::string(40, ' ')};
    MachineRun run = run_listing(l);
    EXPECT_EQ(run.out, start + prompt + ls_echoed +
                           listing(with(l.names, "shell-faulty"), c.page_length) + prompt)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Heights, SmallTerminal,
    ::testing::Values(RowsCase{"no row at all: no pauses", "0", 0},
                      RowsCase{"one row: no pauses", "1", 0},
                      RowsCase{"two rows: no pauses", "2", 0},
                      RowsCase{"three rows: one name a page", "3", 1},
                      RowsCase{"five rows: three names a page", "5", 3},
                      RowsCase{"a terminal that accepts every row is measured to a bound", "all",
                               998}),
    [](const auto &info) { return "rows_" + info.param.rows; });

}  // namespace
}  // namespace d7e::test

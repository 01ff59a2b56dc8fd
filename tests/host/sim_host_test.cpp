// The simulation host's commands against a small fake guest memory: log
// lines (and the log file), verdicts, failure marks, offered lines, and
// commands with pointers that do not point at readable or writable memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d7e/host_commands.h"
#include "host/sim_host.h"
#include "case_name.h"

namespace d7e {
namespace {

// Guest memory made of a few regions, each readable and maybe writable.
class FakeMemory : public GuestMemory {
public:
    // Regions are searched in the order they were mapped and overlaps are not checked, so if two
    // covered the same address the earlier one would win. The text is copied by its full length,
    // so zero bytes inside it are kept.
    void map(uint32_t base, std::string bytes, bool writable) {
        regions_.push_back({base, std::vector<uint8_t>(bytes.begin(), bytes.end()), writable});
    }
    // An unreadable range fails the test but does not end it: EXPECT_TRUE is used because
    // ASSERT_TRUE cannot return from a function that gives a value. The bytes after the first
    // unreadable one then come back as zeros.
    std::string bytes(uint32_t base, size_t n) const {
        std::vector<uint8_t> out(n);
        EXPECT_TRUE(read(base, out));
        return std::string(out.begin(), out.end());
    }

    // On failure, out keeps the bytes copied before the unreadable address. With a 64-bit size_t
    // the sum addr + i does not wrap: two bytes past 0xfffffffe is 0x100000000, which lies in no
    // region, rather than address 0.
    bool read(uint32_t addr, std::span<uint8_t> out) const override {
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t *p = at(addr + i, false);
            if (!p) return false;
            out[i] = *p;
        }
        return true;
    }
    bool write(uint32_t addr, std::span<const uint8_t> in) override {
        // The whole range is checked before a byte is changed, so a refused write leaves memory as
        // it was. The refused offers rely on this: at kBuffer + 15 the first byte is writable and
        // the next is not mapped.
        for (size_t i = 0; i < in.size(); ++i)
            if (!at(addr + i, true)) return false;
        // One lookup serves both reads and writes and returns a const pointer. Casting the const
        // away is allowed here because regions_ itself is not const in this method.
        for (size_t i = 0; i < in.size(); ++i) *const_cast<uint8_t *>(at(addr + i, true)) = in[i];
        return true;
    }
    std::optional<std::string> read_string(uint32_t addr, size_t max_len) const override {
        std::string s;
        // The address is kept in 64 bits, so a text running off the top of the 32-bit space meets
        // unmapped memory instead of going on from address 0.
        for (uint64_t a = addr;; ++a) {
            const uint8_t *p = at(a, false);
            if (!p) return std::nullopt;
            if (*p == 0) return s;
            // The zero is looked for before the length is checked, so a text of exactly max_len
            // bytes is accepted. With max_len 3, "abc" and its zero is returned, while "abcd"
            // gives nullopt at the 'd'.
            if (s.size() == max_len) return std::nullopt;
            s.push_back(static_cast<char>(*p));
        }
    }

private:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;
        bool writable;
    };
    // Gives null both for an address in no region and for a write to a read-only region, so
    // callers need just one test. Each byte is looked up separately, which lets a range run across
    // two regions that touch.
    const uint8_t *at(uint64_t addr, bool for_write) const {
        for (const auto &r : regions_)
            if (addr >= r.base && addr < r.base + r.bytes.size() && (!for_write || r.writable))
                return &r.bytes[addr - r.base];
        return nullptr;
    }
    std::vector<Region> regions_;
};

// These bases lie 16 MiB apart. Texts are laid out upwards from kText and must stay below kBuffer
// in total, or they would run into the writable buffer.
constexpr uint32_t kText = 0x01000000;    // read-only strings
constexpr uint32_t kBuffer = 0x02000000;  // a writable 16-byte buffer filled with '#'
constexpr uint32_t kUnmapped = 0x03000000;

class SimHostTest : public ::testing::Test {
protected:
    // Each test starts with a fresh buffer of '#', a filler that the offered lines do not contain,
    // so a comparison of all 16 bytes shows exactly which ones the host wrote.
    void SetUp() override { memory.map(kBuffer, std::string(16, '#'), true); }

    // Puts a zero-terminated text into read-only memory and gives its address.
    uint32_t text(const std::string &s) {
        uint32_t addr = next_text_;
        // The zero is added as a one-character string because appending the literal "\0" would add
        // nothing. It also has to be there because texts lie back to back: without it, reading one
        // text would run on into the next.
        memory.map(addr, s + std::string(1, '\0'), false);
        // Moves past the text and its zero: after "ls" the next text starts 3 bytes higher, so no
        // two texts overlap.
        next_text_ += static_cast<uint32_t>(s.size() + 1);
        return addr;
    }

    FakeMemory memory;

private:
    uint32_t next_text_ = kText;
};

// The process id keeps test processes that run at the same time apart, and the stem keeps the
// tests within one process apart.
std::filesystem::path temp_file(const char *stem) {
    return std::filesystem::temp_directory_path() /
           (std::string(stem) + "-" + std::to_string(getpid()) + ".txt");
}

// Binary mode leaves line ends as they are, so contents and sizes compare byte for byte. A file
// that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(SimHostTest, LogLinesAreWrittenToTheFileAsTheyArrive) {
    auto path = temp_file("d7e-simhost-log");
    {
        // The inner block destroys the host before the file is removed below, while the checks
        // inside it read the file with the host still alive.
        SimHost host({.scripted_lines = {}, .log_file = path});
        host.command(D7E_HOST_LOG, text("(^_^)_runplain: START__TYPE_COMPLETE"), 0, memory);
        EXPECT_EQ(read_file(path), "(^_^)_runplain: START__TYPE_COMPLETE\n")
            << "a line must be in the file while the machine still runs";
        // A control character inside a text must come out as an escape: the newline as backslash
        // and n, the bell as \x07. The only real newline is the one the log adds, so four commands
        // give four lines, the empty text among them.
        host.command(D7E_HOST_LOG, text("ends in a newline\n"), 0, memory);
        host.command(D7E_HOST_LOG, text("bell\a and \r"), 0, memory);
        host.command(D7E_HOST_LOG, text(""), 0, memory);
        EXPECT_EQ(host.log().lines(), 4u);
        EXPECT_EQ(read_file(path), "(^_^)_runplain: START__TYPE_COMPLETE\n"
                                   "ends in a newline\\n\n"
                                   "bell\\x07 and \\r\n"
                                   "\n")
            << "each entry must stay one line of the file";
    }
    std::filesystem::remove(path);
}

TEST_F(SimHostTest, TextsThatCannotBeReadAreIgnored) {
    auto path = temp_file("d7e-simhost-unreadable");
    {
        SimHost host({.scripted_lines = {}, .log_file = path});
        // This region ends without a zero, so reading the text runs into unmapped memory.
        memory.map(0x04000000, "no zero byte at all", false);
        const uint32_t unterminated = 0x04000000;
        // This text does have its zero, but at 4097 bytes it is one over the longest accepted
        // line. The 4096-byte text further down tests the other side of that boundary.
        memory.map(0x05000000, std::string(4097, 'x') + std::string(1, '\0'), false);
        const uint32_t too_long = 0x05000000;
        // Besides the three prepared addresses, 0 stands for a null pointer and 0xfffffffe for a
        // text that starts two bytes below the top of the address space.
        for (uint32_t addr : {kUnmapped, unterminated, too_long, 0u, 0xfffffffeu})
            host.command(D7E_HOST_LOG, addr, 0, memory);
        EXPECT_EQ(host.log().lines(), 0u);
        EXPECT_EQ(read_file(path), "");
        host.command(D7E_HOST_LOG, text(std::string(4096, 'y')), 0, memory);
        EXPECT_EQ(host.log().lines(), 1u);
        EXPECT_EQ(read_file(path), std::string(4096, 'y') + "\n") << "a 4096-byte line is still a line";
    }
    std::filesystem::remove(path);
}

TEST_F(SimHostTest, TheLogFileStopsAtItsLimitAndSaysSoOnce) {
    auto path = temp_file("d7e-simhost-limit");
    const uint64_t limit = 10000;
    const std::string notice = truncation_line("host log", limit);
    {
        SimHost host({.scripted_lines = {}, .log_file = path, .log_limit = limit});
        // The same text is logged 50 times, 50000 bytes in all against a limit of 10000, so the
        // file is sure to reach its limit.
        uint32_t line = text(std::string(999, 'z'));   // 1000 bytes in the file with its newline
        for (int i = 0; i < 50; ++i) host.command(D7E_HOST_LOG, line, 0, memory);
        std::string file = read_file(path);
        EXPECT_LE(file.size(), limit) << "the file must never pass its limit";
        // Whole lines up to the limit less the notice's room, then the notice.
        size_t whole = (limit - notice.size()) / 1000;
        // For a notice of 1 to 1000 bytes, whole is 9: (10000 - notice) / 1000 rounds down to 9.
        // The file then holds nine lines and one notice, and 41 of the 50 lines are dropped.
        // Comparing the full text also shows that no line is cut in the middle and that the notice
        // is not repeated.
        EXPECT_EQ(file, [&] {
            std::string expected;
            for (size_t i = 0; i < whole; ++i) expected += std::string(999, 'z') + "\n";
            return expected + notice;
        }());
        // lines() counts what arrived, including the lines that did not reach the file; dropped()
        // counts just those.
        EXPECT_EQ(host.log().lines(), 50u);
        EXPECT_EQ(host.log().dropped(), 50u - whole);
        EXPECT_EQ(host.summary(), (std::vector<std::string>{
            "machine: host log truncated at 10000 bytes: " + std::to_string(50 - whole) +
            " lines not written"}));
    }
    std::filesystem::remove(path);
}

TEST_F(SimHostTest, WithoutALogFileLinesAreOnlyCounted) {
    // About 4 MB of text passes through here, far more than the limit of the test above, yet with
    // no file none of it counts as truncated and the summary stays empty.
    SimHost host({});
    uint32_t line = text(std::string(4096, 'q'));
    for (int i = 0; i < 1000; ++i) host.command(D7E_HOST_LOG, line, 0, memory);
    EXPECT_EQ(host.log().lines(), 1000u);
    EXPECT_FALSE(host.log().truncated()) << "no file, nothing to truncate";
    EXPECT_TRUE(host.summary().empty());
}

TEST_F(SimHostTest, UnknownCodesChangeNothing) {
    // A scripted line is waiting, and the commands below pass a valid buffer and length. If one of
    // these codes were taken for an offer, the buffer would no longer be all '#'.
    SimHost host({.scripted_lines = {"ls"}});
    for (uint32_t code : {0u, 0x0d7e0001u, 0x0d7e0004u, 0x0d7e8006u, 0x12345678u, 0x0d7e0002u | 0x100u}) {
        EXPECT_EQ(host.command(code, kBuffer, 16, memory), SimHost::Result::Continue) << std::hex << code;
    }
    EXPECT_EQ(host.log().lines(), 0u);
    EXPECT_TRUE(host.verdicts().empty());
    EXPECT_EQ(host.failure_marks(), 0u);
    EXPECT_EQ(memory.bytes(kBuffer, 16), std::string(16, '#'));
    EXPECT_TRUE(host.summary().empty());
}

// The text in what appears in failure messages and is also turned into the name of the test case,
// so it has to differ between the cases of a suite.
struct VerdictCase {
    const char *what;
    uint32_t word;
    bool passed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerdictCase; without it a failing case would be printed as raw bytes. The stream is set back to
// decimal because the caller goes on using it.
void PrintTo(const VerdictCase &c, std::ostream *os) {
    *os << "verdict word 0x" << std::hex << c.word << std::dec << (c.passed ? " passes" : " fails");
}

// SimHostTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SimHostVerdict : public SimHostTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(SimHostVerdict, OnlyOneIsAPass) {
    SimHost host({});
    host.command(D7E_HOST_TEST_END, text("guardcheck:"), GetParam().word, memory);
    EXPECT_EQ(host.verdicts().passed(), GetParam().passed ? 1u : 0u) << GetParam().what;
    EXPECT_EQ(host.verdicts().failed(), GetParam().passed ? 0u : 1u) << GetParam().what;
    if (GetParam().passed) return;
    // This has to be an ASSERT, because indexing an empty list in the lines below would be
    // undefined behaviour.
    ASSERT_EQ(host.verdicts().failures().size(), 1u);
    EXPECT_EQ(host.verdicts().failures()[0].label, "guardcheck:");
    EXPECT_EQ(host.verdicts().failures()[0].word, GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimHostVerdict, ::testing::Values(
    VerdictCase{"1 is a pass", 1, true},
    VerdictCase{"0 is a fail", 0, false},
    VerdictCase{"2 is a broken report, counted as a fail", 2, false},
    VerdictCase{"all ones is a broken report, counted as a fail", 0xffffffffu, false}),
    [](const auto &info) { return test::case_name(info.param.what); });

TEST_F(SimHostTest, AVerdictWithAnUnreadableLabelStillCounts) {
    SimHost host({});
    // The label pointer leads nowhere, but the verdict word arrives as a plain argument and can
    // still be counted. The failure is then kept under kUnreadableLabel.
    host.command(D7E_HOST_TEST_END, kUnmapped, 0, memory);
    EXPECT_EQ(host.verdicts().failed(), 1u);
    ASSERT_EQ(host.verdicts().failures().size(), 1u);
    EXPECT_EQ(host.verdicts().failures()[0].label, kUnreadableLabel);
    EXPECT_FALSE(host.verdicts().failures()[0].passed);
}

TEST_F(SimHostTest, SummaryCountsVerdictsNamesFailuresAndCountsMarks) {
    SimHost host({});
    host.command(D7E_HOST_TEST_END, text("helloline:"), 1, memory);
    host.command(D7E_HOST_TEST_END, text("guardcheck:"), 0, memory);
    host.command(D7E_HOST_TEST_END, text("runplain:"), 1, memory);
    // A word that is neither 0 nor 1 is counted as a fail, and its value is shown in the summary:
    // 7 here, while the plain 0 of guardcheck gets no such note.
    host.command(D7E_HOST_TEST_END, text("odd:"), 7, memory);
    host.command(D7E_HOST_FAIL_MARK, 0, 0, memory);
    // A mark carries no data: an unmapped pointer and a value of 99 count just like the zeros
    // above.
    host.command(D7E_HOST_FAIL_MARK, kUnmapped, 99, memory);
    EXPECT_EQ(host.failure_marks(), 2u);
    EXPECT_EQ(host.summary(), (std::vector<std::string>{
        "machine: verdicts: 2 pass, 2 fail",
        "machine: FAIL guardcheck:",
        "machine: FAIL odd: (verdict word 7)",
        "machine: failure marks: 2"}));
}

TEST_F(SimHostTest, SummaryOfMarksAloneHasNoVerdictLine) {
    SimHost host({});
    host.command(D7E_HOST_FAIL_MARK, 0, 0, memory);
    EXPECT_EQ(host.summary(), (std::vector<std::string>{"machine: failure marks: 1"}));
}

TEST_F(SimHostTest, ManyVerdictsAreCountedAndTheFirstFailuresNamed) {
    SimHost host({});
    uint32_t pass = text("fine:"), fail = text(std::string(4000, 'f') + ":");
    // Going 5000 over the number of failures kept makes both halves visible: the counts still
    // cover them all, while the list of labels stops at kFailuresKept.
    const uint64_t failures = kFailuresKept + 5000;
    for (uint64_t i = 0; i < failures; ++i) {
        host.command(D7E_HOST_TEST_END, pass, 1, memory);
        host.command(D7E_HOST_TEST_END, fail, 0, memory);
    }
    EXPECT_EQ(host.verdicts().failures().size(), kFailuresKept) << "labels kept must be bounded";
    auto summary = host.summary();
    // The two extra lines are the counts at the front and the "more failed verdicts" line at the
    // back.
    ASSERT_EQ(summary.size(), kFailuresKept + 2);
    EXPECT_EQ(summary.front(), "machine: verdicts: " + std::to_string(failures) + " pass, " +
                                   std::to_string(failures) + " fail");
    EXPECT_EQ(summary[1], "machine: FAIL " + std::string(4000, 'f') + ":");
    EXPECT_EQ(summary.back(), "machine: and 5000 more failed verdicts");
}

TEST_F(SimHostTest, FailureMarksPastTwoToTheThirtyFirstStillShow) {
    SimHost host({});
    // That is 2147483658 marks, too many for a signed 32-bit count, which would turn negative.
    // Each mark is a command of its own, so the loop makes over two billion calls.
    const uint64_t marks = (uint64_t(1) << 31) + 10;
    for (uint64_t i = 0; i < marks; ++i) host.command(D7E_HOST_FAIL_MARK, 0, 0, memory);
    EXPECT_EQ(host.failure_marks(), marks);
    EXPECT_EQ(host.summary(),
              (std::vector<std::string>{"machine: failure marks: " + std::to_string(marks)}));
}

TEST(Counter, StopsAtItsLargestValueInsteadOfWrapping) {
    Counter c;
    EXPECT_FALSE(c) << "a new count is zero";
    // One below the largest value is not yet saturated; the next add() reaches it exactly. A
    // wrapping count would then go to 0 and on to 12345 with the two calls after that.
    c.add(UINT64_MAX - 1);
    EXPECT_FALSE(c.saturated());
    c.add();
    EXPECT_TRUE(c.saturated());
    c.add();
    c.add(12345);
    EXPECT_EQ(c.value(), UINT64_MAX) << "a saturated count must stay at its largest value";
    EXPECT_TRUE(c);
}

// The length is signed here and cast to the unsigned argument of the command. The strings are
// std::string because buffer_after has a zero byte in the middle or at the end.
struct OfferCase {
    const char *what;
    std::string line;
    int32_t len;
    std::string buffer_after;   // all 16 bytes
};

void PrintTo(const OfferCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(c.line) << " offered with length " << c.len;
}

class SimHostOffer : public SimHostTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(SimHostOffer, WritesTheLineCutToFitWithItsZero) {
    const OfferCase &c = GetParam();
    SimHost host({.scripted_lines = {c.line}});
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, kBuffer, static_cast<uint32_t>(c.len), memory),
              SimHost::Result::Continue);
    EXPECT_EQ(memory.bytes(kBuffer, 16), c.buffer_after) << c.what;
    // What the host reports for echoing must match guest memory, not the script: "suiterun -long"
    // offered with length 4 puts "sui" and a zero into the buffer, and delivered_line() is "sui".
    EXPECT_EQ(host.delivered_line(), c.buffer_after.substr(0, c.buffer_after.find('\0')))
        << c.what << ": the line to echo is the one written, without its zero";
}

using namespace std::string_literals;
// The s suffix keeps the whole literal, zeros included; without it the expected text would end at
// the first zero. Each expected buffer has to be exactly 16 bytes long.
INSTANTIATE_TEST_SUITE_P(Cases, SimHostOffer, ::testing::Values(
    OfferCase{"a short line and its zero; the rest is untouched", "ls", 16, "ls\0#############"s},
    OfferCase{"a line that fills the buffer with its zero", "abcdefghijklmno", 16, "abcdefghijklmno\0"s},
    OfferCase{"a line one byte too long is cut", "abcdefghijklmnop", 16, "abcdefghijklmno\0"s},
    OfferCase{"a long line is cut to len - 1 bytes", "suiterun -long", 4, "sui\0############"s},
    OfferCase{"a two-byte buffer takes one character", "ls", 2, "l\0##############"s},
    OfferCase{"an empty line is typed as Enter", "", 16, "\n\0##############"s}),
    [](const auto &info) { return test::case_name(info.param.what); });

struct RefusedOffer {
    const char *what;
    uint32_t buf;
    int32_t len;
};

void PrintTo(const RefusedOffer &c, std::ostream *os) {
    *os << "an offer of length " << c.len << " at 0x" << std::hex << c.buf << std::dec;
}

class SimHostRefusedOffer : public SimHostTest, public ::testing::WithParamInterface<RefusedOffer> {};

TEST_P(SimHostRefusedOffer, LeavesMemoryAloneAndKeepsTheLine) {
    const RefusedOffer &c = GetParam();
    SimHost host({.scripted_lines = {"ls"}});
    // Mapped for every case, so that one of them can point at it. Its bytes are checked afterwards
    // in each case.
    memory.map(0x06000000, "read-only", false);
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, c.buf, static_cast<uint32_t>(c.len), memory),
              SimHost::Result::Continue);
    EXPECT_EQ(memory.bytes(kBuffer, 16), std::string(16, '#')) << c.what;
    EXPECT_EQ(memory.bytes(0x06000000, 9), "read-only") << c.what;
    EXPECT_EQ(host.delivered_line(), "") << c.what << ": nothing delivered, nothing to echo";
    // A second, valid offer proves that the refused one did not use up the line.
    host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory);
    EXPECT_EQ(memory.bytes(kBuffer, 3), "ls"s + '\0') << c.what << ": the line must wait for the next offer";
}

// The negative lengths reach the host as large unsigned words, -5 as 0xfffffffb, and must not be
// taken for huge buffers. Length 1 has room for the zero alone. In the last case just the first
// byte of the buffer is mapped, and even that one must keep its '#'.
INSTANTIATE_TEST_SUITE_P(Cases, SimHostRefusedOffer, ::testing::Values(
    RefusedOffer{"length 0", kBuffer, 0},
    RefusedOffer{"a negative length", kBuffer, -5},
    RefusedOffer{"the most negative length", kBuffer, INT32_MIN},
    RefusedOffer{"length 1 cannot hold a character", kBuffer, 1},
    RefusedOffer{"an unmapped buffer", kUnmapped, 16},
    RefusedOffer{"a read-only buffer", 0x06000000, 16},
    RefusedOffer{"a buffer whose end is unmapped", kBuffer + 15, 16}),
    [](const auto &info) { return test::case_name(info.param.what); });

TEST_F(SimHostTest, LinesAreOfferedInOrderThenTheBufferIsLeftAlone) {
    SimHost host({.scripted_lines = {"first", "second"}});
    host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory);
    EXPECT_EQ(memory.bytes(kBuffer, 6), "first"s + '\0');
    host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory);
    EXPECT_EQ(memory.bytes(kBuffer, 7), "second"s + '\0');
    EXPECT_EQ(host.delivered_line(), "second");
    host.command(D7E_HOST_FAIL_MARK, 0, 0, memory);
    EXPECT_EQ(host.delivered_line(), "") << "a later command that delivers no line leaves none to echo";
    // Clearing the buffer makes a write by the next offer visible, such as "second" again or the
    // newline that an empty line is typed as.
    memory.write(kBuffer, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory), SimHost::Result::Continue)
        << "without stop_when_script_used_up the run goes on";
    EXPECT_EQ(memory.bytes(kBuffer, 16), std::string(16, '\0')) << "no line left: untouched";
    EXPECT_EQ(host.delivered_line(), "");
}

TEST_F(SimHostTest, AnExhaustedScriptStopsTheRunWhenAskedTo) {
    SimHost host({.scripted_lines = {"ls"}, .log_file = {}, .stop_when_script_used_up = true});
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory), SimHost::Result::Continue);
    // Cleared so that the checks below can tell an untouched buffer from one still holding "ls".
    // Delivering the last line returns Continue; it is the first offer with nothing left that ends
    // the script.
    memory.write(kBuffer, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory), SimHost::Result::ScriptFinished);
    EXPECT_EQ(memory.bytes(kBuffer, 16), std::string(16, '\0'));
    EXPECT_EQ(host.command(D7E_HOST_OFFER_LINE, kBuffer, 16, memory), SimHost::Result::ScriptFinished)
        << "every later offer finds the script used up too";
}

TEST(SimHostSettings, AnUnwritableLogFileIsAHostError) {
    // The constructor itself has to throw, before a command is given. The braces sit inside its
    // parentheses, so their commas do not split the arguments of the macro.
    EXPECT_THROW(SimHost({.scripted_lines = {}, .log_file = "/nonexistent-dir/log"}), std::runtime_error);
}

}  // namespace
}  // namespace d7e

// --keys texts: keys, escapes, waits, malformed texts and delivery by tick.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "devices/key_schedule.h"

namespace d7e {
namespace {

using Keys = std::vector<std::pair<uint64_t, uint8_t>>;   // (due tick, code)

// Everything the schedule holds, read back through its public interface.
Keys drain(KeySchedule schedule) {
    // The schedule is taken by value, so draining it leaves the caller's copy as it was.
    Keys out;
    Keyboard keyboard;
    // Jumps straight from one due tick to the next and empties the keyboard after each delivery,
    // so the keys taken belong to that tick. The loop ends only because deliver removes the keys
    // it pushes from the schedule.
    while (auto due = schedule.next_due()) {
        schedule.deliver(*due, keyboard);
        while (keyboard.has_key()) out.emplace_back(*due, keyboard.take());
    }
    return out;
}

struct ParseCase {
    const char *what;
    std::string text;
    Keys keys;
};

void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(c.text) << " gives " << c.keys.size() << (c.keys.size() == 1 ? " key" : " keys");
}

class KeyScheduleParse : public ::testing::TestWithParam<ParseCase> {};

// Comparing the whole list checks codes, ticks and order together. The assertion comes first
// because the schedule is dereferenced afterwards.
TEST_P(KeyScheduleParse, GivesTheKeysAndTheirTicks) {
    std::string error;
    auto schedule = KeySchedule::parse(GetParam().text, error);
    ASSERT_TRUE(schedule) << GetParam().what << ": " << error;
    EXPECT_EQ(drain(*schedule), GetParam().keys) << GetParam().what;
}

// The doubled backslashes are C++ escapes: the parser receives a single backslash and a letter.
// Ticks are running sums, so in "a{10}b{5}c" the c is due at 10 + 5 = 15. "{010}" must give 10
// where an octal reading would give 8, and the byte 0xe9 must arrive as 233, not as a negative
// char.
INSTANTIATE_TEST_SUITE_P(Cases, KeyScheduleParse, ::testing::Values(
    ParseCase{"an empty text has no keys", "", {}},
    ParseCase{"plain keys are all due at tick 0", "ls", {{0, 'l'}, {0, 's'}}},
    ParseCase{"every escape gives its key", "\\n\\r\\t\\b\\e\\\\\\{",
              {{0, '\n'}, {0, '\r'}, {0, '\t'}, {0, '\b'}, {0, 27}, {0, '\\'}, {0, '{'}}},
    ParseCase{"a wait delays the keys after it", "a{10}b", {{0, 'a'}, {10, 'b'}}},
    ParseCase{"waits add up", "a{10}b{5}c", {{0, 'a'}, {10, 'b'}, {15, 'c'}}},
    ParseCase{"neighbouring waits add up", "{3}{4}x", {{7, 'x'}}},
    ParseCase{"a wait of zero changes nothing", "a{0}b", {{0, 'a'}, {0, 'b'}}},
    ParseCase{"a closing brace alone is a key", "}", {{0, '}'}}},
    ParseCase{"a trailing wait adds no key", "q{100}", {{0, 'q'}}},
    ParseCase{"leading zeros are read in decimal", "{010}z", {{10, 'z'}}},
    ParseCase{"bytes above 127 are keys too", "\xe9", {{0, 0xe9}}}),
    [](const auto &info) { return test::case_name(info.param.what); });

struct MalformedCase {
    const char *what;
    std::string text;
};

void PrintTo(const MalformedCase &c, std::ostream *os) { *os << ::testing::PrintToString(c.text); }

class KeyScheduleMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The error text starts empty, so a message found afterwards must come from parse.
TEST_P(KeyScheduleMalformed, IsRefusedWithAMessage) {
    std::string error;
    EXPECT_FALSE(KeySchedule::parse(GetParam().text, error)) << GetParam().what;
    EXPECT_NE(error, "") << GetParam().what << ": the refusal must say why";
}

// Several of these would slip through a lenient number reader such as strtoull, which skips
// leading blanks, takes a minus sign and stops quietly at the a in "1a". The last wait has 23
// digits, more than 64 bits can hold.
INSTANTIATE_TEST_SUITE_P(Cases, KeyScheduleMalformed, ::testing::Values(
    MalformedCase{"a backslash at the end", "ab\\"},
    MalformedCase{"an unknown escape", "\\q"},
    MalformedCase{"an opening brace without a close", "a{12"},
    MalformedCase{"an opening brace at the end", "{"},
    MalformedCase{"an empty wait", "{}"},
    MalformedCase{"a wait that is not a number", "{1a}"},
    MalformedCase{"a negative wait", "{-1}"},
    MalformedCase{"a wait with blanks", "{ 5}"},
    MalformedCase{"a wait beyond any run", "{99999999999999999999999}"}),
    [](const auto &info) { return test::case_name(info.param.what); });

// The first text ends in a wait with no key behind it. That wait must be remembered, so b is due
// at 10 and c at 15.
TEST(KeyScheduleAppend, ContinuesFromTheLastWait) {
    std::string error;
    auto schedule = KeySchedule::parse("a{10}", error);
    ASSERT_TRUE(schedule) << error;
    ASSERT_TRUE(schedule->append("b{5}c", error)) << error;
    EXPECT_EQ(drain(*schedule), (Keys{{0, 'a'}, {10, 'b'}, {15, 'c'}}));
}

// The appended text is well formed up to its last brace, so the parser has seen x, a wait of 20
// and y before it refuses. The b must still be due at 10, not at 30.
TEST(KeyScheduleAppend, AMalformedTextChangesNothing) {
    std::string error;
    auto schedule = KeySchedule::parse("a{10}", error);
    ASSERT_TRUE(schedule) << error;
    EXPECT_FALSE(schedule->append("x{20}y{", error));
    ASSERT_TRUE(schedule->append("b", error)) << error;
    EXPECT_EQ(drain(*schedule), (Keys{{0, 'a'}, {10, 'b'}}))
        << "neither the keys nor the waits of the refused text may remain";
}

// No key is taken between deliveries, so pending counts everything pushed so far. The keys c and d
// are due at 10 and 20, and the delivery at 25 must push both, in that order.
TEST(KeyScheduleDeliver, PushesOnlyTheKeysThatAreDue) {
    std::string error;
    auto schedule = KeySchedule::parse("ab{10}c{10}d", error);
    ASSERT_TRUE(schedule) << error;
    Keyboard keyboard;
    // A due tick of 0 is a value, distinct from the nullopt that an exhausted schedule gives
    // below.
    EXPECT_EQ(schedule->next_due(), 0u);
    schedule->deliver(0, keyboard);
    EXPECT_EQ(keyboard.pending(), 2u);
    EXPECT_EQ(schedule->next_due(), 10u);
    schedule->deliver(9, keyboard);
    EXPECT_EQ(keyboard.pending(), 2u) << "a key due at tick 10 must wait until tick 10";
    schedule->deliver(25, keyboard);
    EXPECT_EQ(keyboard.pending(), 4u) << "a late delivery pushes every key that fell due";
    EXPECT_TRUE(schedule->done());
    EXPECT_EQ(schedule->next_due(), std::nullopt);
    std::string typed;
    while (keyboard.has_key()) typed.push_back(static_cast<char>(keyboard.take()));
    EXPECT_EQ(typed, "abcd");
}

}  // namespace
}  // namespace d7e

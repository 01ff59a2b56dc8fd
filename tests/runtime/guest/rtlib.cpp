// Guest check of the character classes, number parsing and the string and
// memory helpers.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <simhooks.h>
#include <string.h>
#include <syscall.h>

#include "check.h"

// Runs six groups of checks one after another and returns what check::finish gives. The parsing,
// comparison and register checks walk tables of named rows, call the runtime's function and pass
// the result with the expected value to check, so a mismatch is tied to its row. The character
// classes, memcpy and zero_fill are swept over ranges against a simple model computed alongside,
// with one verdict per sweep. The external routine declared here serves the last group: it takes a
// function address and three argument words, and 0 is the expected answer.
extern "C" int keeps_registers(void *fn, unsigned a0, unsigned a1, unsigned a2);

namespace {

// One number to parse. want_end is checked for the atoi rows as well, although atoi itself reports
// no end.
struct parse_case {
    const char *name;
    const char *text;
    int base;          // -1: through atoi
    int want;
    int want_end;      // offset of the character that ended the number
};

// Some rows pin results that differ from a standard strtol: a lone "-" or "0x" counts as consumed,
// where the standard would end at 0 or 1. Overflow is expected to wrap, so 4294967297, which is 2
// to the 32 plus 1, gives 1.
constexpr parse_case parse_cases[] = {
    {"atoi skips blanks and stops at letters", "  -42abc", -1, -42, 5},
    {"atoi takes a plus sign", "+7", -1, 7, 2},
    {"atoi of an empty string", "", -1, 0, 0},
    {"atoi wraps at 2 to the 32", "4294967297", -1, 1, 10},
    {"atoi has no 0x prefix", "0x1A", -1, 0, 1},
    {"atoi skips every space class", " \t\n\v\f\r12", -1, 12, 8},
    {"atoi of 2 to the 31 wraps negative", "2147483648", -1, INT32_MIN, 10},
    {"atoi of the smallest int", "-2147483648", -1, INT32_MIN, 11},
    {"base 0 reads 010 as octal", "010", 0, 8, 3},
    {"base 0 reads 0x10 as hexadecimal", "0x10", 0, 16, 4},
    {"base 0 reads 10 as decimal", "10", 0, 10, 2},
    {"base 0 reads 0 alone", "0", 0, 0, 1},
    {"base 16 takes 0X", "0X1f", 16, 31, 4},
    {"base 16 without prefix", "FFg", 16, 255, 2},
    {"base 16 prefix without digits", "0x", 16, 0, 2},
    {"base 16 prefix after a sign", "-0x10", 16, -16, 5},
    {"base 8 stops at 9", "79", 8, 7, 1},
    {"base 36 takes z as 35", "z", 36, 35, 1},
    {"base 36 upper case", "ZZ", 36, 35 * 36 + 35, 2},
    {"base 2", "1012", 2, 5, 3},
    {"base 10 has no prefix", "0x5", 10, 0, 1},
    {"sign alone", "-", 10, 0, 1},
    {"blanks and sign without digits", "  +", 10, 0, 3},
    {"no digits at all", "abc", 10, 0, 0},
    {"byte above 0x7f ends the number", "12\xb5", 10, 12, 2},
};

void parse_rows() {
    for (const parse_case &c : parse_cases) {
        char *end = nullptr;
        int got = c.base == -1 ? atoi(c.text) : strtol(c.text, &end, c.base);
        // Supplies the end offset for atoi rows, which ties atoi to base 10 parsing. In "  -42abc"
        // two blanks, a sign and two digits put the end at 5.
        if (c.base == -1) strtol(c.text, &end, 10);
        check::int_equal(c.name, got, c.want);
        char name[96];
        snprintf(name, sizeof name, "%s (end)", c.name);
        check::int_equal(name, end - c.text, c.want_end);
    }
    check::int_equal("strtol accepts a null end pointer", strtol("99", nullptr, 10), 99);
}

// The function under test beside its model. The lambdas in the table capture nothing, so they
// convert to the plain pointer in want.
struct class_case {
    const char *name;
    int (*test)(int);
    bool (*want)(int);
};

// Both bounds belong to the range.
bool in(int c, int low, int high) { return c >= low && c <= high; }

// The models use character codes, independent of the functions they judge. isascii is expected to
// stop at 126, and iscntrl to accept everything outside 32 to 126, negative values included.
constexpr class_case class_cases[] = {
    {"isdigit", isdigit, [](int c) { return in(c, 48, 57); }},
    {"islower", islower, [](int c) { return in(c, 97, 122); }},
    {"isupper", isupper, [](int c) { return in(c, 65, 90); }},
    {"isalpha", isalpha, [](int c) { return in(c, 97, 122) || in(c, 65, 90); }},
    {"isalnum", isalnum, [](int c) { return in(c, 97, 122) || in(c, 65, 90) || in(c, 48, 57); }},
    {"isxdigit", isxdigit, [](int c) { return in(c, 48, 57) || in(c, 65, 70) || in(c, 97, 102); }},
    {"isspace", isspace, [](int c) { return in(c, 9, 13) || c == 32; }},
    {"isprint", isprint, [](int c) { return in(c, 32, 126); }},
    {"isgraph", isgraph, [](int c) { return in(c, 33, 126); }},
    {"ispunct", ispunct, [](int c) {
         // The four gaps that digits, capitals and small letters leave within 33 to 126.
         return in(c, 33, 47) || in(c, 58, 64) || in(c, 91, 96) || in(c, 123, 126);
     }},
    {"iscntrl", iscntrl, [](int c) { return c < 32 || c > 126; }},
    {"isascii", isascii, [](int c) { return in(c, 0, 126); }},
};

// Each class over every value a sign-extended byte or an int near it can
// take; the first wrong value is named.
void class_rows() {
    for (const class_case &k : class_cases) {
        int wrong = 0;
        bool ok = true;
        // Testing ok here ends the sweep at the first mismatch, so wrong keeps the lowest failing
        // value.
        for (int c = -300; c <= 300 && ok; c++) {
            int got = k.test(c);
            // Demands exactly 1 for a match, stricter than the C standard, which allows any
            // nonzero value.
            if (got != (k.want(c) ? 1 : 0)) {
                ok = false;
                wrong = c;
            }
        }
        if (!ok) log_printf("FAIL %s: wrong for %d (gave %d)", k.name, wrong, k.test(wrong));
        check::result(k.name, ok);
    }
    bool upper_ok = true, lower_ok = true;
    for (int c = -300; c <= 300; c++) {
        upper_ok = upper_ok && toupper(c) == (in(c, 97, 122) ? c - 32 : c);
        lower_ok = lower_ok && tolower(c) == (in(c, 65, 90) ? c + 32 : c);
    }
    check::truth("toupper maps a-z only", upper_ok, "a value outside a-z changed or one inside did not");
    check::truth("tolower maps A-Z only", lower_ok, "a value outside A-Z changed or one inside did not");
    check::int_equal("toupper of a", toupper('a'), 'A');
    check::int_equal("toupper of a brace", toupper('{'), '{');
    check::int_equal("isascii of 127", isascii(127), 0);
    check::int_equal("iscntrl of 127", iscntrl(127), 1);
    check::int_equal("iscntrl of 200", iscntrl(200), 1);
    check::int_equal("isprint of 126", isprint(126), 1);
    // Where char is signed the cast yields -23, so the class function gets a negative argument.
    check::int_equal("a high byte from a string is no letter", isalpha((char)0xE9), 0);
}

struct compare_case {
    const char *name;
    const char *a;
    const char *b;
    int want;
};

// The wanted values are exact byte differences, not just signs. "\x80" against "z" gives 128 - 122
// = 6; comparing signed bytes would turn that negative.
constexpr compare_case compare_cases[] = {
    {"strcmp of equal strings", "abc", "abc", 0},
    {"strcmp of a string and its prefix", "abc", "ab", 'c'},
    {"strcmp of a prefix and the string", "ab", "abc", -'c'},
    {"strcmp of two empty strings", "", "", 0},
    {"strcmp at the first difference", "abd", "abc", 1},
    {"strcmp sorts high bytes last", "\x80", "z", 0x80 - 'z'},
    {"strcmp sorts high bytes after low ones", "a", "a\xff", -0xff},
};

void string_rows() {
    for (const compare_case &c : compare_cases) check::int_equal(c.name, strcmp(c.a, c.b), c.want);
    check::int_equal("strlen of an empty string", strlen(""), 0);
    check::int_equal("strlen", strlen("hello"), 5);
    check::int_equal("strlen counts high bytes", strlen("\xff\x80"), 2);

    // A writable array, because strtok ends each word by storing a zero in the string.
    char line[] = "  ls -l\tfoo\n";
    const char *blanks = " \t\n";
    const char *want[] = {"ls", "-l", "foo"};
    char *word = strtok(line, blanks);
    // Each pass checks the word fetched before it and then fetches the next, so after three passes
    // word holds the result of the fourth call, which must be null.
    for (const char *w : want) {
        check::text_equal("strtok word", word ? word : "(null)", w);
        word = strtok(nullptr, blanks);
    }
    check::truth("strtok after the last word", word == nullptr, "gave a word");
    check::truth("strtok once more after the end", strtok(nullptr, blanks) == nullptr, "gave a word");

    char only[] = " \t \n";
    check::truth("strtok of delimiters only", strtok(only, blanks) == nullptr, "gave a word");
    check::truth("strtok continuing after delimiters only", strtok(nullptr, blanks) == nullptr,
                 "gave a word");

    char tail[] = "a,b";
    strtok(tail, ",");
    char *b = strtok(nullptr, ",");
    check::text_equal("strtok word at the end of the string", b ? b : "(null)", "b");
    check::truth("strtok forgets the position at the end", strtok(nullptr, ",") == nullptr,
                 "gave a word");

    // The delimiter set may change between calls: the first stops at "=", the second resumes
    // behind it and stops at ";", leaving "1".
    char changing[] = "x=1;y";
    strtok(changing, "=");
    char *rest = strtok(nullptr, ";");
    check::text_equal("strtok with new delimiters", rest ? rest : "(null)", "1");
}

// memcpy against a copy through a temporary buffer, for every placement
// of two ranges in a small arena, overlapping or not.
void copy_rows() {
    // The highest index touched is 15 + 24 - 1 = 38, so the bytes beyond it show whether a copy
    // runs too far.
    unsigned char arena[48], expected[48], temp[48];
    bool ok = true;
    int bad_src = 0, bad_dst = 0, bad_n = 0;
    for (int src = 0; src < 16 && ok; src++) {
        for (int dst = 0; dst < 16 && ok; dst++) {
            for (int n = 0; n <= 24 && ok; n++) {
                // The factor 7 is odd, so the 48 bytes all differ modulo 256 and a misplaced byte
                // can't pass for the right one.
                for (int i = 0; i < 48; i++) arena[i] = expected[i] = (unsigned char)(i * 7 + 1);
                for (int i = 0; i < n; i++) temp[i] = expected[src + i];
                for (int i = 0; i < n; i++) expected[dst + i] = temp[i];
                void *r = memcpy(arena + dst, arena + src, n);
                bool same = r == arena + dst;
                // Compares the whole arena, which also catches writes outside the destination.
                for (int i = 0; i < 48; i++) same = same && arena[i] == expected[i];
                if (!same) {
                    ok = false;
                    bad_src = src, bad_dst = dst, bad_n = n;
                }
            }
        }
    }
    if (!ok) log_printf("FAIL memcpy: wrong for src %d dst %d n %d", bad_src, bad_dst, bad_n);
    check::result("memcpy over every placement, overlapping or not", ok);

    char text[16] = "0123456789";
    // Source 0 to 9 overlaps destination 3 to 12. A plain forward byte copy would read bytes it
    // had already overwritten and repeat "012".
    memcpy(text + 3, text, 10);
    text[13] = 0;
    check::text_equal("memcpy of 10 bytes to 3 above", text, "0120123456789");
}

void fill_rows() {
    unsigned char buffer[64];
    // Only the low byte of the value counts, so 0x1234 must fill with 0x34.
    void *r = memset(buffer, 0x1234, sizeof buffer);
    bool ok = r == buffer;
    for (unsigned char c : buffer) ok = ok && c == 0x34;
    check::truth("memset stores the low byte", ok, "another byte or a wrong result");

    bool zero_ok = true;
    // Four start offsets with lengths 0 to 40 vary the alignment of both ends. The last byte
    // cleared is at most 42, leaving untouched bytes after it in the 64.
    for (int offset = 0; offset < 4; offset++) {
        for (int n = 0; n <= 40; n++) {
            // Refilled for each length, or zeros from an earlier pass would hide a byte that was
            // missed.
            memset(buffer, 0xAA, sizeof buffer);
            zero_fill(buffer + offset, n);
            for (int i = 0; i < 64; i++) {
                bool inside = i >= offset && i < offset + n;
                zero_ok = zero_ok && buffer[i] == (inside ? 0 : 0xAA);
            }
        }
    }
    check::truth("zero_fill clears exactly its range", zero_ok, "a byte outside or inside is wrong");
}

// The function is held as an untyped address, so stubs with different signatures fit one table.
struct register_case {
    const char *name;
    void *fn;
    unsigned a0, a1, a2;
};

const char hook_text[] = "register check";

// Every stub shape, and the host hook, keep the registers their callers
// keep live; packet arguments reach the kernel in their listed order.
void register_rows() {
    const register_case cases[] = {
        {"a stub without arguments keeps the caller's registers", (void *)gettid, 0, 0, 0},
        {"a register-argument stub keeps the caller's registers", (void *)set_text_color, 7, 0, 0},
        {"a packet stub keeps the caller's registers", (void *)set_cursor, 0, 0, 0},
        {"the host hook keeps the caller's registers", (void *)sim_call, D7E_HOST_LOG,
         (unsigned)(uintptr_t)hook_text, 0},
    };
    for (const register_case &c : cases) check::int_equal(c.name, keeps_registers(c.fn, c.a0, c.a1, c.a2), 0);

    // Starting from -1 keeps an output that was never written from producing the expected sum.
    int row = -1, col = -1;
    check::int_equal("set_cursor on the screen returns 0", set_cursor(3, 5), 0);
    check::int_equal("get_cursor returns 0", get_cursor(&row, &col), 0);
    // Row 3 and column 5 give 3 * 100 + 5 = 305, while swapped arguments would give 503. The
    // set_cursor call two lines up must come first.
    check::int_equal("packet arguments arrive in order", row * 100 + col, 305);
    check::truth("set_cursor below the screen fails", set_cursor(10000, 0) != 0, "returned 0");
    check::int_equal("the host hook returns 0 in %eax", sim_call(D7E_HOST_LOG, (unsigned)(uintptr_t)hook_text, 0), 0);
}

}  // namespace

int main() {
    parse_rows();
    class_rows();
    string_rows();
    copy_rows();
    fill_rows();
    register_rows();
    return check::finish();
}

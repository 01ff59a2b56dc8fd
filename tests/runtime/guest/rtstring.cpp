// Guest check of the C library's string and memory functions beside the
// system's own: copies, appends, bounded comparisons, searches, moves over
// overlapping ranges and byte comparisons.
#include <stddef.h>
#include <string.h>

#include "check.h"

namespace {

// The sign of a comparison: the functions promise only the sign.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A row holds the two inputs, the byte count passed as n and the sign wanted back. The inputs may
// contain zero bytes, so their text can be longer than what a string function sees.
struct compare_case {
    const char *name;
    const char *a;
    const char *b;
    size_t n;
    int want;   // -1, 0 or 1
};

// The row with "ab\0x" and "ab\0y" tells strncmp from memcmp: the zero at index 2 ends both
// strings, so x and y are not compared and the result is 0, although n is 4. In the "\xff" row the
// bytes count as unsigned, 255 against 97, which gives 1; read as signed, -1 against 97 would give
// -1.
constexpr compare_case strncmp_cases[] = {
    {"strncmp of equal strings", "abc", "abc", 10, 0},
    {"strncmp stops after n bytes", "abcx", "abcy", 3, 0},
    {"strncmp sees a difference inside n", "abcx", "abcy", 4, -1},
    {"strncmp of n 0 is equal", "a", "b", 0, 0},
    {"strncmp stops at the terminating zero", "ab\0x", "ab\0y", 4, 0},
    {"strncmp of a prefix", "ab", "abc", 5, -1},
    {"strncmp of a string and its prefix", "abc", "ab", 5, 1},
    {"strncmp orders high bytes after low ones", "\xff", "a", 1, 1},
};

// Here n must stay within both literals, since memcmp does not stop at a zero. For "a\0b" and
// "a\0c" with n 3, the first two bytes are equal and b against c decides, giving -1.
constexpr compare_case memcmp_cases[] = {
    {"memcmp of equal bytes", "abc", "abc", 3, 0},
    {"memcmp of n 0 is equal", "a", "b", 0, 0},
    {"memcmp goes past zero bytes", "a\0b", "a\0c", 3, -1},
    {"memcmp orders bytes as unsigned", "\x80", "\x7f", 1, 1},
    {"memcmp looks only at n bytes", "abx", "aby", 2, 0},
};

void compare_rows() {
    for (const compare_case &c : strncmp_cases)
        check::int_equal(c.name, sign(strncmp(c.a, c.b, c.n)), c.want);
    for (const compare_case &c : memcmp_cases)
        check::int_equal(c.name, sign(memcmp(c.a, c.b, c.n)), c.want);
}

// One row serves both strchr and strrchr. The results are kept as offsets, because the address of
// a match is not known when the table is written.
struct search_case {
    const char *name;
    const char *text;
    int ch;
    int first;   // offset strchr finds, -1 for none
    int last;    // offset strrchr finds, -1 for none
};

// The terminating zero belongs to the string, so a search for 0 in "abc" finds offset 3 from
// either end. The functions convert c to char: 0x1e9 loses its high bits, becomes 0xe9 and matches
// at offset 1.
constexpr search_case search_cases[] = {
    {"search for a letter found twice", "abcabc", 'b', 1, 4},
    {"search for a letter found once", "abc", 'c', 2, 2},
    {"search for a letter not there", "abc", 'x', -1, -1},
    {"search for the terminating zero", "abc", 0, 3, 3},
    {"search in an empty string", "", 'a', -1, -1},
    {"search for a high byte given as int", "a\xe9z", 0xe9, 1, 1},
    {"search takes c as a byte", "a\xe9z", 0x1e9, 1, 1},
};

// The subtraction is valid only for a pointer into text, its terminating zero included; a null
// result has to be turned into -1 before it.
int offset(const char *found, const char *text) { return found ? int(found - text) : -1; }

void search_rows() {
    for (const search_case &c : search_cases) {
        check::int_equal(c.name, offset(strchr(c.text, c.ch), c.text), c.first);
        check::int_equal(c.name, offset(strrchr(c.text, c.ch), c.text), c.last);
    }
}

// Before most cases the buffer is filled with '#', so a byte that was written can be told from one
// that was left alone.
void copy_rows() {
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    check::truth("strcpy returns dst", strcpy(buffer, "hello") == buffer, "other pointer");
    check::text_equal("strcpy copies the string", buffer, "hello");
    // "hello" fills indexes 0 to 4 and its zero index 5, so index 6 is the first byte strcpy must
    // leave alone.
    check::int_equal("strcpy stops after the terminating zero", buffer[6], '#');
    check::text_equal("strcpy of an empty string", strcpy(buffer, ""), "");

    memset(buffer, '#', sizeof buffer);
    check::truth("strncpy returns dst", strncpy(buffer, "ab", 5) == buffer, "other pointer");
    check::truth("strncpy zero-fills up to n", memcmp(buffer, "ab\0\0\0#", 6) == 0,
                 "not ab, three zeros, then the untouched byte");
    memset(buffer, '#', sizeof buffer);
    strncpy(buffer, "abcdef", 3);
    // Without a terminating zero the buffer is not a string, so four bytes are compared instead of
    // text.
    check::truth("strncpy of a longer string adds no zero", memcmp(buffer, "abc#", 4) == 0,
                 "not abc and the untouched byte");
    memset(buffer, '#', sizeof buffer);
    strncpy(buffer, "abc", 0);
    check::int_equal("strncpy of n 0 writes nothing", buffer[0], '#');

    // The buffer holds only '#' here, with no zero in it. strcat looks for the terminating zero of
    // dst, so a proper string has to be put there first.
    strcpy(buffer, "ab");
    check::truth("strcat returns dst", strcat(buffer, "cd") == buffer, "other pointer");
    check::text_equal("strcat appends", buffer, "abcd");
    check::text_equal("strcat of an empty string", strcat(buffer, ""), "abcd");
    // Only the first byte is cleared; b, c and d stay behind it. If strcat left out its own zero,
    // the result would read "xycd".
    buffer[0] = 0;
    check::text_equal("strcat onto an empty string", strcat(buffer, "xy"), "xy");
}

// memmove against a copy through a temporary buffer, for every placement
// of two ranges in a small arena, overlapping or not.
void move_rows() {
    // The furthest range starts at 11 and is 20 long, so it ends at index 30. The last nine bytes
    // are never a target and show a write that runs too far.
    unsigned char arena[40], expected[40], temp[40];
    bool ok = true;
    for (int src = 0; src < 12 && ok; src++) {
        for (int dst = 0; dst < 12 && ok; dst++) {
            for (int n = 0; n <= 20 && ok; n++) {
                // The values run from 3 to 198 without wrapping, so the 40 bytes are all different
                // and a copy shifted by one cannot look right.
                for (int i = 0; i < 40; i++) arena[i] = expected[i] = (unsigned char)(i * 5 + 3);
                // The source range is read completely before expected is changed, so overlap
                // cannot disturb the wanted result.
                for (int i = 0; i < n; i++) temp[i] = expected[src + i];
                for (int i = 0; i < n; i++) expected[dst + i] = temp[i];
                // The whole arena is compared, not just the n bytes moved, so a stray write before
                // or after the destination fails too.
                ok = memmove(arena + dst, arena + src, n) == arena + dst &&
                     memcmp(arena, expected, sizeof arena) == 0;
                if (!ok) log_printf("FAIL memmove: wrong for src %d dst %d n %d", src, dst, n);
            }
        }
    }
    check::result("memmove over every placement, overlapping or not", ok);
}

}  // namespace

int main() {
    compare_rows();
    search_rows();
    copy_rows();
    move_rows();
    // In C++ a void pointer does not convert to char * by itself, so this line compiles only if
    // NULL is not defined as (void *)0.
    char *nothing = NULL;
    check::truth("NULL is a null pointer", nothing == nullptr, "not null");
    return check::finish();
}

// Guest check of the formatting engine: every conversion, the flags,
// width and precision, 64-bit arguments, the string sinks' truncation and
// the sink contract. Each row formats with snprintf and compares with the
// text it must give.
#include <format.h>
#include <stdint.h>
#include <stdio.h>

#include "check.h"

namespace {

// Formats into a buffer with a canary behind the room vsnprintf may use;
// the result must equal want, the return value its length.
void row(const char *name, const char *want, const char *fmt, ...) {
    // The buffer holds 300 bytes and vsnprintf may use 290, so at least ten bytes of '#' stay
    // behind that limit to show a write past it.
    char buffer[300];
    memset(buffer, '#', sizeof buffer);
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buffer, 290, fmt, args);
    va_end(args);
    // The order of the tests matters: buffer[n + 1] is read after n has proved equal to the length
    // of want, so a wild return value cannot index outside the buffer. For "42" n is 2, the zero
    // sits at index 2, and index 3 must still be '#'.
    bool ok = strcmp(buffer, want) == 0 && n == strlen(want) && buffer[n + 1] == '#';
    if (!ok) log_printf("FAIL %s: got \"%s\" (%d) want \"%s\"", name, buffer, n, want);
    check::result(name, ok);
}

// The r, R, n and N conversions with a radix of the caller's choice.
void radix_row(const char *name, const char *want, int radix, const char *fmt, ...) {
    char buffer[100];
    // The sink may take 99 of the 100 bytes, which keeps one for the terminating zero. The engine
    // makes no call for that zero, so it is stored by hand at sink.next once the formatting is
    // done.
    string_sink sink{buffer, 0, 99};
    va_list args;
    va_start(args, fmt);
    format_to_sink(fmt, args, radix, string_sink_put, &sink);
    va_end(args);
    *sink.next = 0;
    check::text_equal(name, buffer, want);
}

// Every sink call, as the engine made it.
struct recording {
    // Goes on counting past 16 although chars keeps the first 16, so surplus calls still show up
    // in the total.
    int calls;
    int chars[16];
};

void record(void *state, int ch) {
    recording *r = (recording *)state;
    if (r->calls < 16) r->chars[r->calls] = ch;
    r->calls++;
}

// Starts out zeroed and is not reset between formats, so a second record_format would add to the
// first one's calls. sink_rows therefore formats once and reads everything from that run.
recording recorded;

void record_format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format_to_sink(fmt, args, 0, record, &recorded);
    va_end(args);
}

// One call per character, none for the terminating zero, and a byte of
// 0x80 or above arrives sign-extended.
void sink_rows() {
    // The five calls expected are 'a', '1', '2', 'z' and the byte 0xff, whose sign-extended value
    // as an int is -1.
    record_format("a%dz\xff", 12);
    check::int_equal("sink: one call per character", recorded.calls, 5);
    check::int_equal("sink: first character", recorded.chars[0], 'a');
    // Two digits in one number: '1' * 256 + '2' is 49 * 256 + 50 = 12594, while swapped digits
    // would give 12849.
    check::int_equal("sink: digits in order", recorded.chars[1] * 256 + recorded.chars[2],
                     '1' * 256 + '2');
    check::int_equal("sink: high byte sign-extended", recorded.chars[4], -1);
}

void truncation_rows() {
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    // Size 5 has room for four characters and the zero at index 4, so index 5 is the first byte
    // that must stay '#'. The return value counts what was stored, not the eight characters the
    // full text would need.
    int n = snprintf(buffer, 5, "%s", "abcdefgh");
    check::text_equal("snprintf size 5 keeps four characters", buffer, "abcd");
    check::int_equal("snprintf size 5 returns 4", n, 4);
    check::int_equal("snprintf size 5 writes nothing past the zero", buffer[5], '#');

    // Filled afresh before the next group of checks, so that bytes left by the previous call
    // cannot satisfy them.
    memset(buffer, '#', sizeof buffer);
    n = snprintf(buffer, 1, "%d", 12345);
    check::int_equal("snprintf size 1 stores only the zero byte", buffer[0], 0);
    check::int_equal("snprintf size 1 returns 0", n, 0);
    check::int_equal("snprintf size 1 writes one byte", buffer[1], '#');

    memset(buffer, '#', sizeof buffer);
    n = snprintf(buffer, 0, "%d", 12345);
    check::int_equal("snprintf size 0 returns 0", n, 0);
    check::int_equal("snprintf size 0 stores nothing", buffer[0], '#');
    n = snprintf(buffer, -3, "%d", 12345);
    // Checks two things at once: buffer[0] must still be '#', which is 35, and n must be 0, so the
    // sum is 35000. A nonzero n moves it away from that.
    check::int_equal("snprintf negative size stores nothing", buffer[0] * 1000 + n, '#' * 1000);

    memset(buffer, '#', sizeof buffer);
    // Eight characters and the zero take exactly 9 bytes, the boundary at which nothing is cut
    // yet.
    n = snprintf(buffer, 9, "%s", "abcdefgh");
    check::text_equal("snprintf with exactly enough room", buffer, "abcdefgh");
    check::int_equal("snprintf with exactly enough room returns 8", n, 8);

    memset(buffer, '#', sizeof buffer);
    n = sprintf(buffer, "%d-%s", 42, "xy");
    check::text_equal("sprintf stores the text", buffer, "42-xy");
    check::int_equal("sprintf returns the characters stored", n, 5);
    check::int_equal("sprintf ends with one zero byte", buffer[6], '#');
    n = sprintf(buffer, "%s", "");
    // The sum is 0 just when both parts are: a char is too small to cancel a multiple of 256. The
    // buffer held "42-xy" before, so the zero byte must have been stored by this call.
    check::int_equal("sprintf of nothing returns 0", n * 256 + buffer[0], 0);
}

}  // namespace

int main() {
    // Signed, unsigned, octal and hexadecimal numbers.
    row("d of the smallest int", "-2147483648", "%d", INT32_MIN);
    row("d of zero", "0", "%d", 0);
    row("D behaves as d", "-17", "%D", -17);
    row("x of -1", "ffffffff", "%x", -1);
    row("X prints lower-case digits", "ff", "%X", 255);
    row("x prints lower-case digits", "abcdef", "%x", 0xABCDEF);
    row("u of -1", "4294967295", "%u", -1);
    row("U behaves as u", "4294967295", "%U", -1);
    row("o of 8", "10", "%o", 8);
    row("O behaves as o", "777", "%O", 0777);
    row("alternate x of 0 has no prefix", "0", "%#x", 0);
    row("alternate o of 0 has no prefix", "0", "%#o", 0);
    row("alternate o of 8", "010", "%#o", 8);
    row("alternate x of 255", "0xff", "%#x", 255);
    row("alternate d has no prefix", "10", "%#d", 10);
    // z is signed hexadecimal: -255 gives a minus sign and ff, where x would show the two's
    // complement digits ffffff01.
    row("z of a negative value", "-ff", "%z", -255);
    row("alternate Z of a negative value", "-0xff", "%#Z", -255);
    row("alternate z of 0", "0", "%#z", 0);

    // Flags, zero padding and width.
    row("blank then plus", "+5", "% +d", 5);
    // With the row above, this shows that plus wins over blank whichever comes first.
    row("plus then blank", "+5", "%+ d", 5);
    row("blank alone", " 5", "% d", 5);
    row("blank flag on a negative value", "-5", "% d", -5);
    row("plus has no effect on u", "5", "%+u", 5);
    row("plus has no effect on x", "ff", "%+x", 255);
    row("zeros with left adjust stand in front", "00042", "%-05d", 42);
    // The prefix counts towards the width: 0x and 00ff make 6 characters. In the next row the sign
    // counts the same way.
    row("alternate zero-padded x", "0x00ff", "%#06x", 255);
    row("plus zero-padded", "+0042", "%+05d", 42);
    row("width on a negative value", "  -42", "%5d", -42);
    row("left-adjusted width", "42   |", "%-5d|", 42);
    row("zero-padded negative", "-0042", "%05d", -42);
    row("width smaller than the number", "123456", "%3d", 123456);
    row("precision has no effect on numbers", "    7", "%5.3d", 7);
    row("star width", "   42", "%*d", 5, 42);
    row("negative star width left-adjusts", "1     ", "%*d", -6, 1);
    // A negative star width flips the adjustment instead of setting it: the minus flag turns left
    // adjust on, -6 turns it off again, and the 1 ends up on the right of 6 columns.
    row("negative star width toggles left adjust off", "     1", "%-*d", -6, 1);
    // Once the zero flag is read, '-' is no longer accepted as a flag. It becomes an unknown
    // conversion that prints itself, "5d" follows as plain text, and the 42 is not read.
    row("a flag after the zero is the conversion", "-5d", "%0-5d", 42);

    // Length letters: one l reads one word, two or more read two.
    row("l reads one word", "1|2", "%ld|%d", 1, 2);
    // The trailing %d proves how much ll consumed. 0x100000002 has low word 2 and high word 1;
    // reading one word would print 2 and leave the 1 for %d instead of the 7.
    row("ll reads two words", "4294967298|7", "%lld|%d", (int64_t)0x100000002LL, 7);
    row("lld of the smallest 64-bit value", "-9223372036854775808", "%lld", INT64_MIN);
    row("llu of the largest 64-bit value", "18446744073709551615", "%llu", UINT64_MAX);
    row("llx", "123456789abcdef0", "%llx", 0x123456789abcdef0ULL);
    // 64 bits make 22 octal digits, a 1 and twenty-one 7s. The next row puts the alternate form's
    // leading 0 in front of the same digits.
    row("llo of the largest value fills the buffer", "1777777777777777777777", "%llo", UINT64_MAX);
    row("alternate llo", "01777777777777777777777", "%#llo", UINT64_MAX);
    row("four l letters read two words", "-1|3", "%lllld|%d", (int64_t)-1, 3);
    row("llz of a negative value", "-100000000", "%llz", (int64_t)-0x100000000LL);
    row("ll width", "      -1", "%8lld", (int64_t)-1);

    // Characters and strings.
    row("c", "A", "%c", 'A');
    row("c takes the low byte", "A", "%c", 0x141);
    row("c ignores the width", "A", "%5c", 'A');
    row("c ignores left adjust", "A|", "%-5c|", 'A');
    row("s", "hello", "%s", "hello");
    row("s of a null pointer", "", "%s", (char *)nullptr);
    row("width on a null pointer", "     ", "%5s", (char *)nullptr);
    row("precision cuts the string", "abc", "%.3s", "abcdef");
    row("width and precision", "   abc", "%6.3s", "abcdef");
    row("left width and precision", "abc   ", "%-6.3s", "abcdef");
    row("zero flag pads strings with blanks", "   ab", "%05s", "ab");
    row("point alone is no precision", "abc", "%.s", "abc");
    row("precision 0 prints nothing", "", "%.0s", "abc");
    row("precision 0 still pads", "     ", "%5.0s", "abc");
    row("star precision", "ab", "%.*s", 2, "abc");
    row("star precision -1 is none", "abc", "%.*s", -1, "abc");
    // Of the negative star precisions tried, -1 means no limit, while -2 cuts the string to
    // nothing and leaves the 4 columns of padding.
    row("negative star precision prints none, padded", "    |", "%4.*s|", -2, "abc");
    row("negative star precision, left-adjusted", "    |", "%-4.*s|", -2, "abc");
    row("width wider than the string", "  abc", "%5s", "abc");
    row("left width wider than the string", "abc  |", "%-5s|", "abc");
    row("string longer than the width", "abcdef", "%3s", "abcdef");

    // Pointers.
    row("p of 18", "0x00000012", "%p", 18);
    row("p ignores the width", "0x00000012", "%20p", 18);
    row("p ignores left adjust", "0x00000012|", "%-p|", 18);
    row("p with the alternate flag adds no second prefix", "0xdeadbeef", "%#p", 0xdeadbeef);

    // Unknown conversions and incomplete directives.
    row("doubled percent", "%", "%%");
    // An unknown conversion prints its own character and drops the directive around it. The rows
    // ending in |%d show that it consumes no argument either.
    row("percent q", "q", "%q");
    row("percent newline", "\n", "%\n");
    row("flags and width before an unknown conversion are dropped", "y", "%-08.3y");
    row("S is no conversion", "S", "%S");
    row("i is no conversion and reads nothing", "i|5", "%i|%d", 5);
    row("h is no length: hd prints as text", "hd|5", "%hd|%d", 5);
    row("f is no conversion", "f|5", "%f|%d", 5);
    row("format ending after a percent", "a", "a%");
    row("format ending after percent minus 5", "a", "a%-5");
    row("format ending after l letters", "b", "b%ll");
    row("text around directives", "[1][two][3]", "[%d][%s][%x]", 1, "two", 3);

    // Bit fields: the base byte, single bits, fields.
    row("b of 0", "0", "%b", 0, "\10\1ONE\2TWO");
    // The descriptor's first byte is the base, here \10 for octal 10, which is 8. Entries follow,
    // each a bit number counted from 1 and a name. The value 4 sets bit 3, which no entry names,
    // so the number stands alone.
    row("b naming no set bit", "4", "%b", 4, "\10\1ONE\2TWO");
    row("b with two set bits", "5<ONE,THREE>", "%b", 5, "\12\1ONE\2TWO\3THREE");
    row("B behaves as b", "5<ONE,THREE>", "%B", 5, "\12\1ONE\2TWO\3THREE");
    // Two numbers before a name select a field, high bit first. Bits 4 to 2 of 0x1E are (0x1E >>
    // 1) & 7 = 7, printed behind the name in base 16.
    row("b in hexadecimal", "1e<FLD7>", "%b", 0x1E, "\20\4\2FLD");
    row("b bit and field", "31<ON,MID3>", "%b", 0x31, "\20\1ON\10\5MID");
    // \2\1F is the field of bits 2 to 1, which is 0 here and still printed as F0. \40 is octal for
    // 32, the top bit, which 0x80000008 has set.
    row("b field always shows", "2147483656<F0,HI>", "%b", 0x80000008, "\12\2\1F\40HI");
    row("b ignores flags and width", "5<ONE,THREE>", "%-#10b", 5, "\12\1ONE\2TWO\3THREE");
    // A blank is byte 32, the same value that serves as bit number \40 above, so a name cannot
    // contain one.
    row("b name ends at a blank", "1<AB>", "%b", 1, "\12\1AB CD");
    row("b descriptor ending inside an entry", "6", "%b", 6, "\12\2");
    row("b with a null descriptor", "6", "%b", 6, (char *)nullptr);
    row("b reads both words", "1<A>|9", "%b|%d", 1, "\12\1A", 9);
    row("b in base 2", "101<ONE,THREE>", "%b", 5, "\2\1ONE\2TWO\3THREE");
    row("b in base 2 of every bit", "11111111111111111111111111111111<TOP>", "%b", UINT32_MAX,
        "\2\40TOP");
    // The base applies to the number and to the field: 5 in base 3 is 12, and bits 3 to 1 hold the
    // same 5.
    row("b in base 3 with a field", "12<F12>", "%b", 5, "\3\3\1F");
    row("b in base 1 prints decimal", "5<ONE>", "%b", 5, "\1\1ONE");
    row("b in base 17 prints decimal", "17<ONE>", "%b", 17, "\21\1ONE");

    // Two-word decoding.
    uint32_t w0 = (0x12u << 17) | (5u << 10);
    // w0 carries 0x12 from bit 17 up and 5 from bit 10 up, both printed in hexadecimal. With a
    // width the second part takes two places, 05 or a blank and 5, and the first part fills the
    // rest.
    row("t zero-filled to 8", "00012.05", "%08t", w0, 0);
    row("t blank-filled to 8", "   12. 5", "%8t", w0, 0);
    row("t with no width", "12.5", "%t", w0, 0);
    row("alternate t", "[12.5]", "%#t", w0, 0);
    // The brackets count towards the width. Blanks go outside them, making 2 + 7 = 9 characters,
    // while the zeros of the next row go inside.
    row("alternate t blank-filled", "  [12. 5]", "%#9t", w0, 0);
    row("alternate t zero-filled", "[00012.05]", "%#010t", w0, 0);
    row("left-adjusted t", "12.5    |", "%-8t|", w0, 0);
    row("t with a two-digit second part", "   12.7f", "%8t", (0x12u << 17) | (0x7Fu << 10), 0);
    // The 99 leaves no trace in the output but must be consumed, or %d would print it instead of
    // the 3.
    row("t reads both words", "0.0|3", "%t|%d", 0, 99, 3);
    row("lt", "12345678:00abcdef", "%lt", 0x12345678, 0xABCDEF);
    row("alternate lt", "[12345678:00abcdef]", "%#lt", 0x12345678, 0xABCDEF);
    row("lt padded", "   00000001:00000002", "%20lt", 1, 2);
    row("lt left-adjusted", "00000001:00000002   |", "%-20lt|", 1, 2);
    row("lt zero flag still pads with blanks", "   00000001:00000002", "%020lt", 1, 2);

    // The caller's radix.
    row("r with radix 0 prints decimal", "-5", "%r", -5);
    row("n with radix 0 prints unsigned decimal", "4294967295", "%n", -1);
    radix_row("r in radix 8", "-10", 8, "%r", -8);
    radix_row("N in radix 16", "ff", 16, "%N", 255);
    // Radix 4 takes two bits per digit, so 64 bits give 32 digits, as many as 32 bits give in
    // radix 2.
    radix_row("N in radix 4 of the largest 64-bit value",
              "33333333333333333333333333333333", 4, "%llN", UINT64_MAX);
    radix_row("R in radix 16 of a negative 64-bit value", "-10", 16, "%llR", (int64_t)-16);
    radix_row("n in radix 2", "101", 2, "%n", 5);
    radix_row("r in radix 2 of a negative value", "-110", 2, "%r", -6);
    radix_row("N in radix 2 of the largest 32-bit value",
              "11111111111111111111111111111111", 2, "%N", UINT32_MAX);
    radix_row("n in radix 3", "12", 3, "%n", 5);
    radix_row("N in radix 3 of the largest 32-bit value", "102002022201221111210", 3, "%N",
              UINT32_MAX);
    // The fallback to decimal depends on the radix and not on the value: 5 would need three binary
    // digits. In radix 3 the largest 64-bit value would take 41 digits.
    radix_row("64-bit n in radix 2 prints decimal", "5", 2, "%lln", (uint64_t)5);
    radix_row("64-bit N in radix 3 prints decimal", "18446744073709551615", 3, "%llN",
              UINT64_MAX);
    radix_row("n in radix 1 prints decimal", "5", 1, "%n", 5);
    radix_row("n in radix 17 prints decimal", "17", 17, "%n", 17);
    radix_row("n in radix 36 prints decimal", "35", 36, "%n", 35);
    radix_row("r in a negative radix prints decimal", "-35", -7, "%r", -35);
    // Standard printf would treat the argument of %n as a pointer and store a count there. Here 7
    // is a number to print, and a store would go to address 7.
    radix_row("n stores nothing through its argument", "7", 10, "%n", 7);

    sink_rows();
    truncation_rows();
    return check::finish();
}

// The formatting engine: directive parsing and every conversion, with no
// look-ahead, no allocation and one sink call per output character. The
// string sinks and the sprintf family live in sprintf.cpp.
#include <format.h>
#include <stdint.h>

namespace {

// Turns a format and its arguments into a stream of single characters. format_to_sink passes plain
// text through; at a percent sign it collects flags, width, precision and length into a fresh
// directive, then fetches what the conversion letter needs and hands it to one of the put helpers.
// Digits are built backwards in a stack buffer by digits_of, with a base that is fixed or comes
// from usable_base. Output already sent cannot be changed, so the helpers work out leading padding
// before they send the text behind it.
constexpr char digit_table[] = "0123456789abcdef";
// A 64-bit value in base 4 fills it, and so does a 32-bit one in base 2;
// only a 64-bit value in base 2 or 3 could overflow it.
constexpr int number_buffer_size = 32;

struct directive {
    bool alternate;
    bool left;
    char sign;        // '+', ' ' or 0 for none
    char pad;         // ' ' or '0'
    int width;
    int precision;    // -1: none
    int length;       // number of 'l' letters
};

struct output {
    format_sink sink;
    void *state;
    // The cast keeps the sink's contract: byte 0xE9 arrives as -23, and an int given to %c is cut
    // to its low byte.
    void put(int ch) const { sink(state, (signed char)ch); }
    void repeat(int ch, int n) const {
        // A zero or negative count sends nothing, so callers pass width minus length unchecked.
        for (; n > 0; n--) put(ch);
    }
};

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// A base the digit table and the number buffer can both serve for a value
// of this width; any other prints in decimal.
unsigned usable_base(int base, bool wide) {
    int smallest = wide ? 4 : 2;
    return base >= smallest && base <= 16 ? (unsigned)base : 10u;
}

// Writes the digits of value into the end of buffer; returns the first.
char *digits_of(uint64_t value, unsigned base, char *buffer_end) {
    char *p = buffer_end;
    // Testing after the first digit makes zero come out as "0". No terminator is written; callers
    // stop at buffer_end.
    do {
        *--p = digit_table[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

void put_plain_number(const output &out, uint64_t value, unsigned base) {
    char buffer[number_buffer_size];
    char *end = buffer + sizeof buffer;
    for (char *p = digits_of(value, base, end); p < end; p++) out.put(*p);
}

// Must agree with digits_of, so zero counts as one digit. The base has to be at least 2 for the
// loop to end.
int digit_count(uint64_t value, unsigned base) {
    int n = 1;
    while (value >= base) {
        value /= base;
        n++;
    }
    return n;
}

// Order matters: spaces go before the sign and prefix, zeros after them. %#08x of 255 has two
// digits and a two-character prefix, so remaining is 4 and the result is 0x0000ff.
void put_number(const output &out, const directive &d, uint64_t magnitude,
                bool negative, bool is_signed, unsigned base) {
    char sign = 0;
    if (is_signed) sign = negative ? '-' : d.sign;
    const char *prefix = "";
    // Zero gets no prefix, so %#x of 0 prints just 0.
    if (d.alternate && magnitude != 0) {
        if (base == 8) prefix = "0";
        if (base == 16) prefix = "0x";
    }
    int prefix_length = prefix[0] == 0 ? 0 : prefix[1] == 0 ? 1 : 2;

    char buffer[number_buffer_size];
    char *end = buffer + sizeof buffer;
    char *first = digits_of(magnitude, base, end);
    int remaining = d.width - (int)(end - first) - (sign ? 1 : 0) - prefix_length;

    if (d.pad == ' ' && !d.left) out.repeat(' ', remaining);
    if (sign) out.put(sign);
    for (const char *p = prefix; *p; p++) out.put(*p);
    if (d.pad == '0') out.repeat('0', remaining);
    for (char *p = first; p < end; p++) out.put(*p);
    if (d.left && d.pad != '0') out.repeat(' ', remaining);
}

void put_string(const output &out, const directive &d, const char *s) {
    int precision = d.precision == -1 ? INT32_MAX : d.precision;
    if (s == nullptr) s = "";
    // Right-adjusting needs the length first. The precision is tested before the byte is read, so
    // an unterminated array is fine within its precision. %5.2s of "abc" gives three spaces and
    // "ab".
    if (d.width > 0 && !d.left) {
        int n = 0;
        while (n < precision && s[n] != 0) n++;
        out.repeat(' ', d.width - n);
    }
    int emitted = 0;
    while (emitted < precision && s[emitted] != 0) out.put(s[emitted++]);
    if (d.left) out.repeat(' ', d.width - emitted);
}

// A byte that continues a name of a bit-field descriptor.
bool is_name_byte(const char *p) { return (signed char)*p > 0x20; }

// Bits low..high (counted from 1) of value.
uint32_t field_of(uint32_t value, unsigned high, unsigned low) {
    // Keeps the shift below within 0..31 and the bit count at 1 or more.
    if (low == 0 || low > 32 || high < low) return 0;
    uint32_t shifted = value >> (low - 1);
    unsigned bits = high - low + 1;
    // Shifting 1u by 32 is undefined, hence the separate case. For 0xAB with high 8 and low 5,
    // shifted is 0xA and the mask 0xF, giving 10.
    return bits >= 32 ? shifted : shifted & ((1u << bits) - 1);
}

void put_bit_fields(const output &out, uint32_t value, const char *descriptor) {
    if (descriptor == nullptr) {
        put_plain_number(out, value, 10);
        return;
    }
    unsigned base = usable_base((unsigned char)*descriptor++, false);
    put_plain_number(out, value, base);
    if (value == 0) return;

    bool emitted = false;
    while (*descriptor != 0) {
        unsigned bit = (unsigned char)*descriptor++;
        // The byte after the first bit number decides: a name byte means a single bit, anything
        // else a field's low bit. The terminator also lands here and is caught before it is
        // stepped over.
        bool field = !is_name_byte(descriptor);
        unsigned low = 0;
        if (field) {
            if (*descriptor == 0) break;   // the descriptor ends inside an entry
            low = (unsigned char)*descriptor++;
        }
        // A field is shown even when its value is zero; a single bit only when set. The range test
        // guards the shift.
        bool shown = field || (bit >= 1 && bit <= 32 && (value >> (bit - 1)) & 1);
        if (shown) {
            out.put(emitted ? ',' : '<');
            emitted = true;
        }
        // A hidden entry's name is still walked over, so that the next turn starts at a bit
        // number.
        for (; is_name_byte(descriptor); descriptor++) {
            if (shown) out.put(*descriptor);
        }
        // The value follows the name directly: 0xAB in base 16 with field 8..5 named "HI=" prints
        // ab<HI=a>.
        if (field) put_plain_number(out, field_of(value, bit, low), base);
    }
    if (emitted) out.put('>');
}

void put_hex8(const output &out, uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) out.put(digit_table[(value >> shift) & 0xF]);
}

void put_two_words(const output &out, const directive &d, uint32_t w0, uint32_t w1) {
    if (d.length >= 1) {
        // Two groups of eight digits and a colon make 17; brackets add two.
        int field = d.alternate ? 19 : 17;
        if (!d.left) out.repeat(' ', d.width - field);
        if (d.alternate) out.put('[');
        put_hex8(out, w0);
        out.put(':');
        put_hex8(out, w1);
        if (d.alternate) out.put(']');
        if (d.left) out.repeat(' ', d.width - field);
        return;
    }
    uint32_t a = (w0 >> 17) & 0x7FF;
    uint32_t b = (w0 >> 10) & 0x7F;
    int k = digit_count(b, 16);
    // Counts the brackets, a and the dot; b's digits are left to k. With w0 0x60800, a is 3 and b
    // is 2, printed as 3.2.
    int length = (d.alternate ? 2 : 0) + digit_count(a, 16) + 1;
    bool fill = d.width > 0 && !d.left;

    // Reserves two columns for b, whose seven bits never need more, so the dots line up in a
    // column.
    if (fill && d.pad == ' ')
        for (; length + 2 < d.width; length++) out.put(' ');
    if (d.alternate) out.put('[');
    if (fill && d.pad == '0')
        for (; length + 2 < d.width; length++) out.put('0');
    put_plain_number(out, a, 16);
    out.put('.');
    // Fills the reserved column when b has one digit: %8t of 3.2 prints four spaces, "3.", a space
    // and "2".
    if (fill)
        for (; length + k < d.width; length++) out.put(d.pad);
    put_plain_number(out, b, 16);
    if (d.alternate) out.put(']');
    if (d.left)
        for (; length + k < d.width; length++) out.put(' ');
}

}  // namespace

extern "C" void format_to_sink(const char *fmt, va_list args, int radix,
                               format_sink sink, void *state) {
    const output out{sink, state};
    for (;;) {
        char c = *fmt++;
        if (c == 0) return;
        if (c != '%') {
            out.put(c);
            continue;
        }

        directive d{false, false, 0, ' ', 0, -1, 0};
        // From here on, c holds the first character not yet consumed; each later step relies on
        // that.
        for (c = *fmt++;; c = *fmt++) {
            if (c == '#') d.alternate = true;
            else if (c == '-') d.left = true;
            else if (c == '+') d.sign = '+';
            else if (c == ' ') { if (d.sign == 0) d.sign = ' '; }
            else break;
        }
        if (c == '0') {
            d.pad = '0';
            c = *fmt++;
        }
        if (c == '*') {
            int width = va_arg(args, int);
            if (width < 0) {
                d.left = !d.left;
                width = -width;
            }
            d.width = width;
            c = *fmt++;
        } else {
            for (; is_decimal(c); c = *fmt++) d.width = d.width * 10 + (c - '0');
        }
        if (c == '.') {
            c = *fmt++;
            if (c == '*') {
                // An argument of -1 equals no precision; zero or another negative value lets %s
                // print none of the string.
                d.precision = va_arg(args, int);
                c = *fmt++;
            } else if (is_decimal(c)) {
                d.precision = 0;
                for (; is_decimal(c); c = *fmt++) d.precision = d.precision * 10 + (c - '0');
            }
        }
        for (; c == 'l'; c = *fmt++) d.length++;

        bool wide = d.length >= 2;
        auto take_signed = [&]() -> int64_t {
            return wide ? va_arg(args, int64_t) : (int64_t)va_arg(args, int32_t);
        };
        // Going through uint32_t zero-extends, so %x of -1 prints eight f digits, not sixteen. The
        // size read must match what the caller passed, or later arguments shift.
        auto take_unsigned = [&]() -> uint64_t {
            return wide ? va_arg(args, uint64_t) : (uint64_t)va_arg(args, uint32_t);
        };
        auto signed_number = [&](unsigned base) {
            int64_t v = take_signed();
            // Negating as unsigned avoids overflow for the most negative value, whose magnitude
            // does not fit int64_t.
            uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
            put_number(out, d, magnitude, v < 0, true, base);
        };
        auto unsigned_number = [&](unsigned base) {
            put_number(out, d, take_unsigned(), false, false, base);
        };

        switch (c) {
        case 0:
            // The format ended inside a directive; returning here avoids reading past its
            // terminator.
            return;
        case 'd': case 'D': signed_number(10); break;
        case 'u': case 'U': unsigned_number(10); break;
        case 'o': case 'O': unsigned_number(8); break;
        case 'x': case 'X': unsigned_number(16); break;
        case 'z': case 'Z': signed_number(16); break;
        case 'r': case 'R': signed_number(usable_base(radix, wide)); break;
        case 'n': case 'N': unsigned_number(usable_base(radix, wide)); break;
        case 'p':
            out.put('0');
            out.put('x');
            d.pad = '0';
            d.width = 8;
            d.alternate = false;   // the prefix is already out
            unsigned_number(16);
            break;
        case 'c':
            out.put(va_arg(args, int));
            break;
        case 's':
            put_string(out, d, va_arg(args, const char *));
            break;
        case 'b': case 'B': {
            // Fetched in its own statement because C++ leaves the evaluation order of call
            // arguments open, and the value must be read before the descriptor.
            uint32_t value = va_arg(args, uint32_t);
            put_bit_fields(out, value, va_arg(args, const char *));
            break;
        }
        case 't': {
            // The second word is fetched even without 'l', where it is not printed, so that
            // following directives find their own arguments.
            uint32_t w0 = va_arg(args, uint32_t);
            put_two_words(out, d, w0, va_arg(args, uint32_t));
            break;
        }
        default:
            out.put(c);
            break;
        }
    }
}

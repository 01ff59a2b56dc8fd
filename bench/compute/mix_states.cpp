// The state-machine part: a comma-separated text of numbers (integers,
// decimals, numbers with exponents) and malformed tokens, generated with
// the kind of each token known, then scanned character by character by a
// state machine. The check: the scanner finds exactly the kinds generated.
#include "compute_mix.h"

namespace {

// kind_count is no kind of token: it sizes the counters and bounds the random choice, so it must
// stay last.
enum kind { integer, decimal, exponent, invalid, kind_count };
enum state { start, sign, whole, point, fraction, exp_mark, exp_sign, exp_digits, bad };

const int token_count = 64;
// The longest token is an exponent form with 5 + 1 + 5 + 1 + 1 + 5 = 18 characters, or 19 with its
// comma, so 24 per token leaves room. The extra byte holds the terminator.
char text[token_count * 24 + 1];

// Writes one to five digits and returns the position after the last, where the caller goes on
// writing. At least one digit is guaranteed, which the valid token forms depend on.
char *put_digits(char *p, uint32_t *random_state) {
    int count = 1 + (int)(mix_random(random_state) % 5);
    for (int i = 0; i < count; ++i) *p++ = (char)('0' + mix_random(random_state) % 10);
    return p;
}

// Writes one token of the given kind.
char *put_token(char *p, kind k, uint32_t *random_state) {
    uint32_t shape = mix_random(random_state);
    switch (k) {
    case integer:
        if (shape & 1) *p++ = '-';
        return put_digits(p, random_state);
    case decimal:
        p = put_digits(p, random_state);
        *p++ = '.';
        return put_digits(p, random_state);
    case exponent:
        p = put_digits(p, random_state);
        *p++ = '.';
        p = put_digits(p, random_state);
        *p++ = shape & 2 ? 'E' : 'e';
        if (shape & 4) *p++ = '-';
        return put_digits(p, random_state);
    default:
        // Each form must end in a state that kind_of calls invalid. "1.2.3" turns bad at the
        // second point, "1x2" at the letter, and "1e" at the e, since an exponent is accepted only
        // after a fraction. A lone "-" ends in sign.
        switch (shape % 4) {
        case 0:  // two decimal points
            p = put_digits(p, random_state);
            *p++ = '.';
            p = put_digits(p, random_state);
            *p++ = '.';
            return put_digits(p, random_state);
        case 1:  // a letter among the digits
            p = put_digits(p, random_state);
            *p++ = 'x';
            return put_digits(p, random_state);
        case 2:  // an exponent with no digits
            p = put_digits(p, random_state);
            *p++ = 'e';
            return p;
        default:  // a lone sign
            *p++ = '-';
            return p;
        }
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Once bad, a token stays bad until the caller resets the state at the next separator.
state next(state s, char c) {
    switch (s) {
    case start: return c == '-' ? sign : is_digit(c) ? whole : bad;
    case sign: return is_digit(c) ? whole : bad;
    case whole: return is_digit(c) ? whole : c == '.' ? point : bad;
    case point: return is_digit(c) ? fraction : bad;
    case fraction: return is_digit(c) ? fraction : c == 'e' || c == 'E' ? exp_mark : bad;
    case exp_mark: return c == '-' ? exp_sign : is_digit(c) ? exp_digits : bad;
    case exp_sign: return is_digit(c) ? exp_digits : bad;
    case exp_digits: return is_digit(c) ? exp_digits : bad;
    default: return bad;
    }
}

// Just three states are complete numbers. Stopping in point, sign, exp_mark or exp_sign means
// something was still missing, so those count as invalid.
kind kind_of(state s) {
    switch (s) {
    case whole: return integer;
    case fraction: return decimal;
    case exp_digits: return exponent;
    default: return invalid;
    }
}

}  // namespace

uint32_t mix_states(uint32_t seed, const char **failure) {
    uint32_t random_state = seed ^ 0x2545f491u;
    int generated[kind_count] = {}, scanned[kind_count] = {};
    char *p = text;
    for (int i = 0; i < token_count; ++i) {
        kind k = (kind)(mix_random(&random_state) % kind_count);
        ++generated[k];
        // The comma goes before every token but the first, so the text does not end in an empty
        // token that the scanner would count.
        if (i) *p++ = ',';
        p = put_token(p, k, &random_state);
    }
    *p = 0;

    uint16_t crc = 0xffff;
    state s = start;
    for (const char *c = text;; ++c) {
        // The terminator closes a token just as a comma does; otherwise the last one would go
        // uncounted.
        if (*c == ',' || *c == 0) {
            ++scanned[kind_of(s)];
            // The final state itself enters the CRC, so "-" and "1x2" leave different traces
            // although both are invalid.
            crc = crc16_update(crc, (uint8_t)s);
            s = start;
            if (*c == 0) break;
        } else {
            s = next(s, *c);
        }
    }
    uint32_t result = crc;
    for (int k = 0; k < kind_count; ++k) {
        if (scanned[k] != generated[k] && !*failure) *failure = "the scanner found other kinds of tokens than were written";
        result = result * 131u + (uint32_t)scanned[k];
    }
    return result;
}

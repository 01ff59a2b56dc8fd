// MT19937: 624 words of state regenerated a block at a time, each word
// tempered on the way out. Only the seeding differs from the generator of
// later reference versions (see mt19937.h).
#include "mt19937.h"

namespace {

constexpr int kShift = 397;                  // M: the word mixed into each new one
constexpr unsigned int kUpperMask = 0x80000000u;
constexpr unsigned int kLowerMask = 0x7FFFFFFFu;
constexpr unsigned int kMatrix = 0x9908B0DFu;

unsigned int twist(unsigned int upper_from, unsigned int lower_from, unsigned int far) {
    unsigned int y = (upper_from & kUpperMask) | (lower_from & kLowerMask);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

void regenerate(mt_state *mt) {
    unsigned int *w = mt->words;
    for (int k = 0; k < MT_WORDS; k++) {
        int next = (k + 1) % MT_WORDS;
        int far = (k + kShift) % MT_WORDS;
        w[k] = twist(w[k], w[next], w[far]);
    }
    mt->index = 0;
}

}  // namespace

extern "C" void mt_seed(mt_state *mt, unsigned int seed) {
    mt->words[0] = seed;
    for (int i = 1; i < MT_WORDS; i++) mt->words[i] = 69069u * mt->words[i - 1];
    mt->index = MT_WORDS;
}

extern "C" unsigned int mt_draw(mt_state *mt) {
    if (mt->index >= MT_WORDS) {
        if (mt->index == MT_UNSEEDED) mt_seed(mt, MT_DEFAULT_SEED);
        regenerate(mt);
    }
    unsigned int y = mt->words[mt->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

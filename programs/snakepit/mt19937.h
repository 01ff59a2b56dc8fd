/*
 * The Mersenne Twister MT19937 with the seeding of its first reference
 * version: word 0 is the seed and every later word is 69069 times the one
 * before it, modulo 2^32. A plain record and two functions, so that the
 * game owns one generator and a test can own as many as it likes.
 */
#ifndef SNAKEPIT_MT19937_H
#define SNAKEPIT_MT19937_H

#ifdef __cplusplus
extern "C" {
#endif

#define MT_WORDS 624
/* The index of a generator that was never seeded: the first draw seeds it
 * with MT_DEFAULT_SEED. */
#define MT_UNSEEDED (MT_WORDS + 1)
#define MT_DEFAULT_SEED 4357u

typedef struct mt_state {
    unsigned int words[MT_WORDS];
    int index;   /* next word to hand out; MT_WORDS or more: regenerate first */
} mt_state;

void mt_seed(mt_state *mt, unsigned int seed);
/* The next tempered 32-bit number. */
unsigned int mt_draw(mt_state *mt);

#ifdef __cplusplus
}
#endif

#endif

// The game's generator against the standard library's mt19937 loaded with
// the same 624-word state, and the seeding against its closed form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "mt19937.h"
#include "reference.h"
#include "snakepit.h"

namespace {

uint32_t power_mod32(uint32_t base, unsigned exponent) {
    uint32_t result = 1;
    while (exponent) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

TEST(Mt19937, SeedingFillsWordsWithPowersOf69069) {
    for (uint32_t seed : {0u, 1u, 4357u, 0xFFFFFFFFu, 0x12345678u}) {
        mt_state mt;
        mt_seed(&mt, seed);
        EXPECT_EQ(mt.index, 624) << "seed " << seed;
        for (unsigned i = 0; i < 624; i++)
            ASSERT_EQ(mt.words[i], uint32_t(seed * power_mod32(69069u, i)))
                << "word " << i << " for seed " << seed;
    }
}

TEST(Mt19937, DrawsMatchTheStandardEngineInTheSameState) {
    for (uint32_t seed : {0u, 1u, 37u, 4357u, 0xFFFFFFFFu, 0x9908B0DFu}) {
        mt_state mt;
        mt_seed(&mt, seed);
        std::mt19937 reference = pit::reference_generator(seed);
        // Three blocks and a bit: every regeneration path is crossed.
        for (int i = 0; i < 3 * 624 + 100; i++)
            ASSERT_EQ(mt_draw(&mt), uint32_t(reference())) << "draw " << i << " for seed " << seed;
    }
}

TEST(Mt19937, NeverSeededGeneratorSeedsItselfWith4357) {
    mt_state fresh = {{0}, MT_UNSEEDED};
    std::mt19937 reference = pit::reference_generator(4357);
    for (int i = 0; i < 700; i++) ASSERT_EQ(mt_draw(&fresh), uint32_t(reference())) << "draw " << i;
}

TEST(Mt19937, SeedingIsNotTheLaterMultiplierScheme) {
    // The later scheme (the standard engine's own seeding) gives other numbers.
    for (uint32_t seed : {1u, 4357u, 5489u}) {
        mt_state mt;
        mt_seed(&mt, seed);
        std::mt19937 later(seed);
        EXPECT_NE(mt_draw(&mt), uint32_t(later())) << "seed " << seed;
    }
}

TEST(FieldPosition, MapsDrawsOntoTheFieldAndRejectsTheWall) {
    struct Case {
        uint32_t r;
        int span;
        int expected;
    } cases[] = {
        {0u, 78, 1},
        {0xFFFFFFFFu / 78 - 1, 78, 1},
        {0xFFFFFFFFu / 78, 78, 2},
        {0xFFFFFFFFu / 78 * 78 - 1, 78, 78},
        {0xFFFFFFFFu / 78 * 78, 78, 0},     // would be column 79, the wall
        {0xFFFFFFFFu, 78, 0},
        {0x7FFFFFFFu, 22, 12},
        {0xFFFFFFFEu, 1, 1},
        {0xFFFFFFFFu, 1, 0},                // the one draw that overshoots a one-cell field
        {12345u, 0, 0},                     // no field at all
        {12345u, -3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(field_position(c.r, c.span), c.expected) << "r=" << c.r << " span=" << c.span;
}

}  // namespace

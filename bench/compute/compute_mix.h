// A compute mix: the kind of work small embedded processors spend their
// time on (walking and sorting linked lists, multiplying small matrices,
// scanning text with a state machine, computing CRCs), each part checking
// its own result. Plain freestanding code: it needs nothing but the
// compiler, so the same source runs in the machine and natively.
#pragma once

#include <stdint.h>

struct mix_result {
    uint32_t checksum;      // CRC-32 over every part's result, iteration by iteration
    const char *failure;    // the first self-check that failed, or null
};

// One iteration's work per part; seed varies the data from one iteration
// to the next. Each returns its result and sets *failure when its check fails.
uint32_t mix_list(uint32_t seed, const char **failure);
uint32_t mix_matrix(uint32_t seed, const char **failure);
uint32_t mix_states(uint32_t seed, const char **failure);
uint32_t mix_crc(uint32_t seed, const char **failure);

// CRCs the parts share: CRC-16 (polynomial 0x1021, bit by bit) and CRC-32
// (reflected polynomial 0xEDB88320, bit by bit and through a table).
uint16_t crc16_update(uint16_t crc, uint8_t byte);
uint32_t crc32_update(uint32_t crc, uint8_t byte);
uint32_t crc32_word(uint32_t crc, uint32_t word);
uint32_t crc32_table_update(uint32_t crc, uint8_t byte);

// A small generator the parts draw their data from.
inline uint32_t mix_random(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Runs every part `iterations` times.
mix_result compute_mix(uint32_t iterations);

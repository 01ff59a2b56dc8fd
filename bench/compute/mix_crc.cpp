// The CRC part: a buffer of pseudo-random bytes through CRC-16 and through
// CRC-32 computed two ways, bit by bit and by table, which must agree.
#include "compute_mix.h"

namespace {

const unsigned buffer_size = 256;
// Static storage, so the part needs no allocator. mix_crc rewrites the whole buffer on each call,
// while the table is kept once built.
uint8_t buffer[buffer_size];
uint32_t table[256];
bool table_ready;

void build_table() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // For n = 128 seven shifts bring c down to 1, and the eighth step turns that into
        // 0xedb88320.
        for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    table_ready = true;
}

}  // namespace

uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    // The byte enters at the top because this CRC shifts left; the reflected CRC-32 below takes it
    // at the bottom and shifts right.
    crc ^= (uint16_t)(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    return crc;
}

uint32_t crc32_update(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    return crc;
}

uint32_t crc32_word(uint32_t crc, uint32_t word) {
    // Shifting feeds the low byte first whatever the processor's byte order, which keeps checksums
    // comparable.
    for (int shift = 0; shift < 32; shift += 8) crc = crc32_update(crc, (uint8_t)(word >> shift));
    return crc;
}

uint32_t crc32_table_update(uint32_t crc, uint8_t byte) {
    if (!table_ready) build_table();
    return table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

uint32_t mix_crc(uint32_t seed, const char **failure) {
    uint32_t state = seed;
    for (unsigned i = 0; i < buffer_size; ++i) buffer[i] = (uint8_t)mix_random(&state);
    uint16_t crc16 = 0xffff;
    uint32_t by_bits = 0xffffffffu, by_table = 0xffffffffu;
    for (unsigned i = 0; i < buffer_size; ++i) {
        crc16 = crc16_update(crc16, buffer[i]);
        by_bits = crc32_update(by_bits, buffer[i]);
        by_table = crc32_table_update(by_table, buffer[i]);
    }
    // An earlier part's failure is kept, so the first one is reported.
    if (by_bits != by_table && !*failure) *failure = "CRC-32 by bits and by table differ";
    return by_bits ^ ((uint32_t)crc16 << 16);
}

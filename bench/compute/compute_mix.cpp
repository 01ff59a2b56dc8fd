// The compute mix's driver: checks the CRCs against their published check
// values once, then runs every part each iteration and chains the results.
#include "compute_mix.h"

namespace {

// The CRC of the nine characters "123456789" is each CRC's defining check value.
const char check_text[] = "123456789";

const char *check_crcs() {
    uint16_t crc16 = 0xffff;
    uint32_t crc32 = 0xffffffffu, crc32_table = 0xffffffffu;
    for (const char *c = check_text; *c; ++c) {
        crc16 = crc16_update(crc16, (uint8_t)*c);
        crc32 = crc32_update(crc32, (uint8_t)*c);
        crc32_table = crc32_table_update(crc32_table, (uint8_t)*c);
    }
    if (crc16 != 0x29b1) return "CRC-16 of the check text";
    if ((crc32 ^ 0xffffffffu) != 0xcbf43926u) return "CRC-32 of the check text";
    if ((crc32_table ^ 0xffffffffu) != 0xcbf43926u) return "table CRC-32 of the check text";
    return 0;
}

}  // namespace

mix_result compute_mix(uint32_t iterations) {
    mix_result result{0xffffffffu, check_crcs()};
    for (uint32_t i = 0; i < iterations && !result.failure; ++i) {
        uint32_t seed = i * 2654435761u + 1;
        result.checksum = crc32_word(result.checksum, mix_list(seed, &result.failure));
        result.checksum = crc32_word(result.checksum, mix_matrix(seed, &result.failure));
        result.checksum = crc32_word(result.checksum, mix_states(seed, &result.failure));
        result.checksum = crc32_word(result.checksum, mix_crc(seed, &result.failure));
    }
    result.checksum ^= 0xffffffffu;
    return result;
}

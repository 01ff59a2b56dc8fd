// Reading and writing the emulator's registers as the machine's widths.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace d7e {

inline uint32_t read_reg(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

inline void write_reg(uc_engine *uc, int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

// The emulator passes the 16-bit x87 registers through the low half of a
// 32-bit word, the last instruction and operand addresses as 64-bit words
// (whatever the mode), and an 80-bit register as its 64-bit mantissa
// followed by the 16-bit sign and exponent.
inline uint16_t read_reg16(uc_engine *uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return uint16_t(value);
}

inline uint32_t read_reg64_low(uc_engine *uc, int reg) {
    uint64_t value = 0;
    uc_reg_read(uc, reg, &value);
    return uint32_t(value);
}

inline void write_reg64(uc_engine *uc, int reg, uint32_t value) {
    uint64_t wide = value;
    uc_reg_write(uc, reg, &wide);
}

struct Float80Buffer {
    uint64_t mantissa;
    uint16_t exponent;
};

}  // namespace d7e

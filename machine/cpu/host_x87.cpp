// The host x87 runs the instruction: its own state is put aside (fnsave,
// which also resets it), the thread's is loaded as a save image (frstor),
// the instruction runs, and the result is saved back (fnsave, which waits
// for nothing, so an exception the instruction left pending never reaches
// the host) before the host's own state returns. The image is the 32-bit
// save format, its registers in stack order from the top.
#include "cpu/host_x87.h"

#include <array>
#include <cstring>
#include <utility>

namespace d7e {
namespace {

struct SaveImage {
    uint16_t control, reserved0;
    uint16_t status, reserved1;
    uint16_t tags, reserved2;
    uint32_t instruction;
    uint16_t code_selector, opcode;
    uint32_t operand;
    uint16_t data_selector, reserved3;
    uint8_t registers[8][10];  // st(0) to st(7)
};
static_assert(sizeof(SaveImage) == 108, "the 32-bit x87 save format is 108 bytes");

constexpr uint8_t kEscapeD9 = 0xd9;
constexpr uint16_t kStatusTopShift = 11;
constexpr uint16_t kStatusSummary = 0x0080;  // ES: an unmasked exception is pending
constexpr uint16_t kExceptionFlags = 0x003f;

// The D9 register forms from E0 on that the host computes. Not the
// undefined ones (E2, E3, E6, E7, EF), which raise an invalid-opcode
// fault, nor those that compiled code uses all the time and the emulator
// gets right but for condition code 1 left from an earlier instruction and
// stack overflow and underflow: fchs, fabs, fld1, fldz, fdecstp, fincstp.
// Each instruction the host computes costs a stop of the emulator, an
// order of magnitude more than a few x87 instructions in the emulator
// (see the x87 figures of the benchmarks).
bool computed_on_host(uint8_t modrm) {
    if (modrm < 0xe0) return false;
    switch (modrm) {
    case 0xe2: case 0xe3: case 0xe6: case 0xe7: case 0xef:   // undefined
    case 0xe0: case 0xe1: case 0xe8: case 0xee: case 0xf6: case 0xf7:
        return false;
    default:
        return true;
    }
}

template <uint8_t Modrm>
void run_instruction(SaveImage &image) {
    SaveImage host;
    asm volatile("fnsave %0\n\t"
                 "frstor %1\n\t"
                 ".byte 0xd9, %c2\n\t"
                 "fnsave %1\n\t"
                 "frstor %0"
                 : "=m"(host), "+m"(image)
                 : "i"(Modrm));
}

using Runner = void (*)(SaveImage &);

template <size_t... I>
constexpr std::array<Runner, sizeof...(I)> runners(std::index_sequence<I...>) {
    return {&run_instruction<uint8_t(0xe0 + I)>...};
}

// One runner per modrm byte E0-FF (only those computed_on_host are called).
constexpr std::array<Runner, 32> kRunners = runners(std::make_index_sequence<32>());

unsigned top_of(uint16_t status) { return (status >> kStatusTopShift) & 7; }

}  // namespace

bool is_host_x87_instruction(const uint8_t *bytes, size_t size) {
    return size == kHostX87Length && bytes[0] == kEscapeD9 && computed_on_host(bytes[1]);
}

bool run_on_host_x87(const uint8_t *bytes, uint32_t eip, FpuState &state) {
    uint8_t modrm = bytes[1];
    // Any unmasked flag counts, whether or not ES says so: the host must
    // not raise it.
    if ((state.status & kStatusSummary) || (state.status & kExceptionFlags & ~state.control))
        return false;
    SaveImage image{};
    image.control = state.control;
    image.status = state.status;
    image.tags = state.tags;
    image.instruction = state.last_instruction;
    image.opcode = state.last_opcode;
    image.operand = state.last_operand;
    unsigned top = top_of(state.status);
    for (unsigned i = 0; i < 8; ++i) {
        const FpuState::X87Register &r = state.x87[(top + i) & 7];
        std::memcpy(image.registers[i], &r.mantissa, 8);
        std::memcpy(image.registers[i] + 8, &r.exponent, 2);
    }
    kRunners[modrm - 0xe0](image);
    state.status = image.status;
    state.tags = image.tags;
    top = top_of(image.status);
    for (unsigned i = 0; i < 8; ++i) {
        FpuState::X87Register &r = state.x87[(top + i) & 7];
        std::memcpy(&r.mantissa, image.registers[i], 8);
        std::memcpy(&r.exponent, image.registers[i] + 8, 2);
    }
    // The processor notes the instruction (its opcode without the escape
    // bits 11011) and keeps the last memory operand's address.
    state.last_instruction = eip;
    state.last_opcode = uint16_t((kEscapeD9 & 7) << 8 | modrm);
    return true;
}

}  // namespace d7e

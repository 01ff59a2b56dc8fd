// What an executable's symbol table and debug information say about an
// address: the function, and the source file and line when the program was
// built with debug information. Read with elfutils' libelf and libdw from
// the executable's bytes; a program without either simply knows less.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace d7e {

struct SourcePlace {
    std::string function;          // empty when no symbol covers the address
    uint32_t function_start = 0;   // the symbol's address, 0 when unknown
    std::string file;              // the source file's name without folders
    int line = 0;                  // 0 when there is no line information
};

// A frame's registers in the numbering of the i386 call-frame information
// (eax, ecx, edx, ebx, esp, ebp, esi, edi, then eip, the return address
// column), each known or not.
struct FrameRegisters {
    static constexpr int kEsp = 4, kEbp = 5, kEip = 8, kCount = 9;
    std::array<uint32_t, kCount> value{};
    std::array<bool, kCount> known{};
    void set(int reg, uint32_t v) {
        value[reg] = v;
        known[reg] = true;
    }
};

// Reads the 32-bit word at an address of the program's memory; false when
// it is not readable.
using WordReader = std::function<bool(uint32_t addr, uint32_t &word)>;

class ProgramSymbols {
public:
    // nullptr when the bytes are no ELF file libelf can read.
    static std::unique_ptr<ProgramSymbols> read(std::vector<uint8_t> image);
    ~ProgramSymbols();
    ProgramSymbols(const ProgramSymbols &) = delete;
    ProgramSymbols &operator=(const ProgramSymbols &) = delete;

    // nullopt when neither the symbol table nor the line table covers pc.
    std::optional<SourcePlace> lookup(uint32_t pc) const;

    // The functions active at pc, innermost first: the one whose code is
    // at pc (as lookup gives it), then each one it was inlined into, up to
    // the function the code belongs to, each at the line of its call to
    // the one before. Empty when lookup knows nothing of pc.
    std::vector<SourcePlace> frames_at(uint32_t pc) const;

    // The registers of the caller of the frame at pc (for a caller's frame,
    // its return address less one) at the moment of its call, from the
    // program's call-frame information: eip unknown when that says the
    // return address is undefined (the outermost frame); nullopt when it
    // says nothing of pc or its return address cannot be followed here.
    std::optional<FrameRegisters> caller_of(uint32_t pc, const FrameRegisters &frame,
                                            const WordReader &read_word) const;

private:
    struct Handles;
    explicit ProgramSymbols(std::vector<uint8_t> image);
    std::vector<uint8_t> image_;   // libelf reads it in place
    std::unique_ptr<Handles> handles_;
};

}  // namespace d7e

// What an executable's symbol table and debug information say about an
// address: the function, and the source file and line when the program was
// built with debug information. Read with elfutils' libelf and libdw from
// the executable's bytes; a program without either simply knows less.
#pragma once

#include <cstdint>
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

class ProgramSymbols {
public:
    // nullptr when the bytes are no ELF file libelf can read.
    static std::unique_ptr<ProgramSymbols> read(std::vector<uint8_t> image);
    ~ProgramSymbols();
    ProgramSymbols(const ProgramSymbols &) = delete;
    ProgramSymbols &operator=(const ProgramSymbols &) = delete;

    // nullopt when neither the symbol table nor the line table covers pc.
    std::optional<SourcePlace> lookup(uint32_t pc) const;

private:
    struct Handles;
    explicit ProgramSymbols(std::vector<uint8_t> image);
    std::vector<uint8_t> image_;   // libelf reads it in place
    std::unique_ptr<Handles> handles_;
};

}  // namespace d7e

// The libelf and libdw handles of one program, shared by the files that
// read its symbols, lines, scopes and call-frame information.
#pragma once

#include <elfutils/libdw.h>
#include <gelf.h>

#include "symbols/program_symbols.h"

namespace d7e {

struct ProgramSymbols::Handles {
    Elf *elf = nullptr;
    Dwarf *dwarf = nullptr;   // null without debug information
    ~Handles() {
        if (dwarf) dwarf_end(dwarf);
        if (elf) elf_end(elf);
    }
};

}  // namespace d7e

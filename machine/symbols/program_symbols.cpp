// Symbol and line lookup over libelf and libdw, reading the executable in
// memory. The function comes from the ELF symbol table (the code that
// really runs, with its start for the frame walk); debug information adds
// the file and line and, where code was inlined, the inlined function's
// name.
#include "symbols/program_symbols.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <cstdlib>

namespace d7e {
namespace {

std::string demangled(const char *name) {
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text) return name;
    std::string result = text;
    std::free(text);
    return result;
}

std::string without_folders(const char *path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The function symbol covering pc, from the first symbol table.
bool find_function(Elf *elf, uint32_t pc, SourcePlace &place) {
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header) || header.sh_type != SHT_SYMTAB || header.sh_entsize == 0)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (!data) return false;
        size_t count = header.sh_size / header.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(i), &sym) || GELF_ST_TYPE(sym.st_info) != STT_FUNC) continue;
            if (pc < sym.st_value || pc >= sym.st_value + sym.st_size) continue;
            const char *name = elf_strptr(elf, header.sh_link, sym.st_name);
            if (!name) continue;
            place.function = demangled(name);
            place.function_start = uint32_t(sym.st_value);
            return true;
        }
        return false;
    }
    return false;
}

// The name of the innermost function scope (inlined or not) at pc.
std::string scope_function(Dwarf_Die *cu, uint32_t pc) {
    Dwarf_Die *scopes = nullptr;
    int n = dwarf_getscopes(cu, pc, &scopes);
    std::string name;
    for (int i = 0; i < n && name.empty(); ++i) {
        int tag = dwarf_tag(&scopes[i]);
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
        Dwarf_Attribute attr;
        if (dwarf_attr_integrate(&scopes[i], DW_AT_name, &attr))
            if (const char *s = dwarf_formstring(&attr)) name = s;
    }
    std::free(scopes);
    return name;
}

}  // namespace

struct ProgramSymbols::Handles {
    Elf *elf = nullptr;
    Dwarf *dwarf = nullptr;   // null without debug information
    ~Handles() {
        if (dwarf) dwarf_end(dwarf);
        if (elf) elf_end(elf);
    }
};

ProgramSymbols::ProgramSymbols(std::vector<uint8_t> image)
    : image_(std::move(image)), handles_(std::make_unique<Handles>()) {}

ProgramSymbols::~ProgramSymbols() = default;

std::unique_ptr<ProgramSymbols> ProgramSymbols::read(std::vector<uint8_t> image) {
    if (elf_version(EV_CURRENT) == EV_NONE) return nullptr;
    std::unique_ptr<ProgramSymbols> s(new ProgramSymbols(std::move(image)));
    s->handles_->elf = elf_memory(reinterpret_cast<char *>(s->image_.data()), s->image_.size());
    if (!s->handles_->elf || elf_kind(s->handles_->elf) != ELF_K_ELF) return nullptr;
    s->handles_->dwarf = dwarf_begin_elf(s->handles_->elf, DWARF_C_READ, nullptr);
    return s;
}

std::optional<SourcePlace> ProgramSymbols::lookup(uint32_t pc) const {
    SourcePlace place;
    bool found = find_function(handles_->elf, pc, place);
    Dwarf_Die cu;
    if (handles_->dwarf && dwarf_addrdie(handles_->dwarf, pc, &cu)) {
        if (Dwarf_Line *line = dwarf_getsrc_die(&cu, pc)) {
            const char *file = dwarf_linesrc(line, nullptr, nullptr);
            int number = 0;
            if (file && dwarf_lineno(line, &number) == 0 && number > 0) {
                place.file = without_folders(file);
                place.line = number;
                found = true;
            }
        }
        std::string inner = scope_function(&cu, pc);
        if (!inner.empty()) place.function = inner;
    }
    if (!found) return std::nullopt;
    return place;
}

}  // namespace d7e

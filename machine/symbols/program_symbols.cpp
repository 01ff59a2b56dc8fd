// Symbol and line lookup over libelf and libdw, reading the executable in
// memory. The function comes from the ELF symbol table (the code that
// really runs, with its start for the frame walk); debug information adds
// the file and line and, where code was inlined, the inlined function's
// name.
#include "symbols/program_symbols.h"

#include <cxxabi.h>
#include <dwarf.h>

#include "symbols/elf_handles.h"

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

bool is_function_scope(Dwarf_Die *die) {
    int tag = dwarf_tag(die);
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

// The DIE that declares a function scope: through the abstract origin of
// inlined or out-of-line code, then the declaration a definition names.
Dwarf_Die declaration_of(Dwarf_Die die) {
    for (int hops = 0; hops < 4; ++hops) {
        Dwarf_Attribute attr;
        Dwarf_Die next;
        if (!dwarf_attr(&die, DW_AT_abstract_origin, &attr) && !dwarf_attr(&die, DW_AT_specification, &attr))
            break;
        if (!dwarf_formref_die(&attr, &next)) break;
        die = next;
    }
    return die;
}

// A function scope's name as a debugger shows it: qualified by the
// namespaces and classes it is declared in ("(anonymous namespace)::crash").
std::string scope_name(Dwarf_Die *die) {
    Dwarf_Attribute attr;
    const char *own = nullptr;
    if (dwarf_attr_integrate(die, DW_AT_name, &attr)) own = dwarf_formstring(&attr);
    if (!own) return "";
    std::string name = own;
    Dwarf_Die declaration = declaration_of(*die);
    Dwarf_Die *parents = nullptr;
    int n = dwarf_getscopes_die(&declaration, &parents);
    for (int i = 1; i < n; ++i) {
        int tag = dwarf_tag(&parents[i]);
        if (tag != DW_TAG_namespace && tag != DW_TAG_class_type && tag != DW_TAG_structure_type &&
            tag != DW_TAG_union_type)
            continue;
        const char *outer = dwarf_diename(&parents[i]);
        name = (outer ? std::string(outer) : std::string("(anonymous namespace)")) + "::" + name;
    }
    std::free(parents);
    return name;
}

// The name of the innermost function scope (inlined or not) at pc.
std::string scope_function(Dwarf_Die *cu, uint32_t pc) {
    Dwarf_Die *scopes = nullptr;
    int n = dwarf_getscopes(cu, pc, &scopes);
    std::string name;
    for (int i = 0; i < n && name.empty(); ++i)
        if (is_function_scope(&scopes[i])) name = scope_name(&scopes[i]);
    std::free(scopes);
    return name;
}

// The scopes that hold the innermost one at pc, innermost first, as the
// code was laid out: inlined subroutines inside the functions they were
// inlined into. Empty without scopes there.
std::vector<Dwarf_Die> nesting_at(Dwarf_Die *cu, uint32_t pc) {
    Dwarf_Die *scopes = nullptr;
    int n = dwarf_getscopes(cu, pc, &scopes);
    std::vector<Dwarf_Die> nesting;
    if (n > 0) {
        Dwarf_Die *chain = nullptr;
        int m = dwarf_getscopes_die(&scopes[0], &chain);
        if (m > 0) nesting.assign(chain, chain + m);
        std::free(chain);
    }
    std::free(scopes);
    return nesting;
}

}  // namespace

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

std::vector<SourcePlace> ProgramSymbols::frames_at(uint32_t pc) const {
    auto innermost = lookup(pc);
    if (!innermost) return {};
    std::vector<SourcePlace> frames{*innermost};
    Dwarf_Die cu;
    Dwarf_Files *files = nullptr;
    if (!handles_->dwarf || !dwarf_addrdie(handles_->dwarf, pc, &cu) ||
        dwarf_getsrcfiles(&cu, &files, nullptr) != 0)
        return frames;
    std::vector<Dwarf_Die> nesting = nesting_at(&cu, pc);
    // Each inlined subroutine was called from the function scope around
    // it, at its call line.
    for (size_t i = 0; i < nesting.size(); ++i) {
        if (dwarf_tag(&nesting[i]) != DW_TAG_inlined_subroutine) continue;
        size_t outer = i + 1;
        while (outer < nesting.size() && !is_function_scope(&nesting[outer])) ++outer;
        if (outer == nesting.size()) break;
        SourcePlace caller;
        caller.function = scope_name(&nesting[outer]);
        caller.function_start = innermost->function_start;
        Dwarf_Attribute attr;
        Dwarf_Word file = 0, line = 0;
        if (dwarf_formudata(dwarf_attr(&nesting[i], DW_AT_call_file, &attr), &file) == 0)
            if (const char *name = dwarf_filesrc(files, file, nullptr, nullptr))
                caller.file = without_folders(name);
        if (dwarf_formudata(dwarf_attr(&nesting[i], DW_AT_call_line, &attr), &line) == 0 && !caller.file.empty())
            caller.line = int(line);
        frames.push_back(caller);
    }
    return frames;
}

}  // namespace d7e

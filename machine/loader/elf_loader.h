// Executables and the initial stack. An ELF32 i386 executable is checked
// in full before anything is mapped, so a malformed program makes exec
// fail and leaves the caller untouched; the stack is laid out with the
// entry frame every program starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "memory/address_space.h"

namespace d7e {

struct ElfSegment {
    uint32_t vaddr = 0;
    uint32_t memsz = 0;
    uint32_t filesz = 0;
    uint32_t offset = 0;
    uint32_t perms = 0;  // Perm bits
};

struct ElfImage {
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;  // loadable, non-empty, in file order
};

// nullopt, with the reason in why, for anything but a sound executable:
// bad header fields, tables outside the file, segments outside the user
// range or overlapping, filesz > memsz, an entry outside executable code,
// writable code, dynamic linking.
std::optional<ElfImage> parse_elf(std::span<const uint8_t> file, std::string &why);

// Maps the segments with their permissions, copies their bytes and
// leaves the rest zero; false, with the reason in *why, when memory runs
// out. The read-only pages are not shared yet: the caller does that
// (AddressSpace::share_read_only_pages) once the image is final.
bool load_image(const ElfImage &image, std::span<const uint8_t> file, AddressSpace &space,
                std::string *why = nullptr);

// Limits on what exec copies onto the new stack.
constexpr size_t kMaxArgs = 1024;
constexpr size_t kMaxArgBytes = 64 * 1024;   // strings with their zeros
constexpr size_t kMaxArgLength = 4096;       // one string
constexpr uint32_t kStackPages = 4;          // beyond what the arguments need

// Maps the initial stack just below the top of the user range, copies the
// argument strings and builds the entry frame (return slot, argc, argv,
// stack_high, stack_low); sets esp and eip. False, with the reason in
// *why, when the image's segments already hold those pages or memory runs
// out.
bool build_initial_stack(AddressSpace &space, const std::vector<std::string> &args,
                         uint32_t entry, Registers &regs, std::string *why = nullptr);

}  // namespace d7e

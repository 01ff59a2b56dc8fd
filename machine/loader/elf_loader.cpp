// ELF32 validation and loading, and the initial stack with its entry frame.
#include "loader/elf_loader.h"

#include <d7e/layout.h>

#include <algorithm>
#include <cstring>

#include "text/hex.h"

namespace d7e {
namespace {

// Checks an ELF file, maps its segments and lays out the first stack. parse_elf reads the bytes
// alone and touches no address space; the loading step relies on its checks and must get the same
// bytes, since it uses the offsets and sizes unchecked. The stack is built after the segments are
// mapped, because its test for free pages is what finds a segment in the way.
constexpr uint32_t kPage = D7E_PAGE_SIZE;
constexpr size_t kHeaderSize = 52;
constexpr size_t kPhdrSize = 32;
constexpr uint16_t kMaxPhdrs = 64;

enum : uint32_t { kPtNull = 0, kPtLoad = 1, kPtDynamic = 2, kPtInterp = 3 };
enum : uint32_t { kPfX = 1, kPfW = 2, kPfR = 4 };

uint16_t u16(std::span<const uint8_t> f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
// Reads little-endian without a bounds check, so callers compare with the file size first. Each
// byte is widened before its shift, which keeps a high top byte out of the sign bit of an int.
uint32_t u32(std::span<const uint8_t> f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

uint64_t page_down(uint64_t v) { return v & ~uint64_t(kPage - 1); }
// Works in 64 bits so that rounding up near 4 GiB does not wrap to 0. With 4096-byte pages 0x1001
// becomes 0x2000, and 0x2000 stays.
uint64_t page_up(uint64_t v) { return (v + kPage - 1) & ~uint64_t(kPage - 1); }

std::optional<ElfImage> fail(std::string &why, const char *text) {
    why = text;
    return std::nullopt;
}

bool fail_load(std::string *why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

}  // namespace

std::optional<ElfImage> parse_elf(std::span<const uint8_t> f, std::string &why) {
    // This comes first: every fixed header offset read below lies within these 52 bytes.
    if (f.size() < kHeaderSize) return fail(why, "shorter than an ELF header");
    if (f[0] != 0x7f || f[1] != 'E' || f[2] != 'L' || f[3] != 'F') return fail(why, "not ELF");
    if (f[4] != 1) return fail(why, "not 32-bit");
    if (f[5] != 1) return fail(why, "not little-endian");
    if (f[6] != 1) return fail(why, "unknown ELF version");
    if (u16(f, 16) != 2) return fail(why, "not an executable");
    if (u16(f, 18) != 3) return fail(why, "not for i386");
    if (u32(f, 20) != 1) return fail(why, "unknown ELF version");
    if (u16(f, 40) != kHeaderSize) return fail(why, "odd header size");
    uint32_t phoff = u32(f, 28);
    uint16_t phentsize = u16(f, 42), phnum = u16(f, 44);
    if (phnum == 0 || phnum > kMaxPhdrs) return fail(why, "bad number of program headers");
    if (phentsize != kPhdrSize) return fail(why, "odd program header size");
    // The 64-bit sum cannot wrap for a huge phoff. Three headers at offset 52 need 52 + 3 * 32 =
    // 148 bytes.
    if (uint64_t(phoff) + uint64_t(phnum) * kPhdrSize > f.size())
        return fail(why, "program headers outside the file");

    ElfImage image;
    image.entry = u32(f, 24);
    for (uint16_t i = 0; i < phnum; ++i) {
        size_t at = phoff + size_t(i) * kPhdrSize;
        uint32_t type = u32(f, at);
        if (type == kPtDynamic || type == kPtInterp) return fail(why, "dynamically linked");
        if (type != kPtLoad) continue;
        ElfSegment s;
        s.offset = u32(f, at + 4);
        s.vaddr = u32(f, at + 8);
        s.filesz = u32(f, at + 16);
        s.memsz = u32(f, at + 20);
        uint32_t flags = u32(f, at + 24);
        // Skipped before the range checks, so an empty segment with an odd address does not fail
        // the file.
        if (s.memsz == 0) continue;  // linkers emit empty ones
        if (s.filesz > s.memsz) return fail(why, "segment larger in the file than in memory");
        if (uint64_t(s.offset) + s.filesz > f.size()) return fail(why, "segment outside the file");
        if (s.vaddr < D7E_USER_BASE || uint64_t(s.vaddr) + s.memsz > D7E_USER_TOP)
            return fail(why, "segment outside the user range");
        if ((flags & kPfW) && (flags & kPfX)) return fail(why, "writable code segment");
        // Write or execute permission brings read permission with it, whether or not the file asks
        // for it.
        s.perms = ((flags & kPfR) ? uint32_t(kRead) : 0u) |
                  ((flags & kPfW) ? uint32_t(kWrite | kRead) : 0u) |
                  ((flags & kPfX) ? uint32_t(kExec | kRead) : 0u);
        if (s.perms == 0) return fail(why, "segment without permissions");
        image.segments.push_back(s);
    }
    if (image.segments.empty()) return fail(why, "nothing to load");

    // Segments may not share a page: each page has one set of permissions.
    std::vector<ElfSegment> sorted = image.segments;
    // A copy is sorted, so image.segments keeps the file order. Once sorted by address, comparing
    // neighbours is enough.
    std::sort(sorted.begin(), sorted.end(),
              [](const ElfSegment &a, const ElfSegment &b) { return a.vaddr < b.vaddr; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        // With 4096-byte pages, a segment at 0x1000 of size 0x1800 fills its pages up to 0x3000: a
        // next one at 0x2900 is refused although no byte is shared, one at 0x3000 passes.
        uint64_t prev_end = page_up(uint64_t(sorted[i - 1].vaddr) + sorted[i - 1].memsz);
        if (page_down(sorted[i].vaddr) < prev_end) return fail(why, "segments overlap");
    }
    bool entry_ok = std::any_of(image.segments.begin(), image.segments.end(), [&](auto &s) {
        // Subtracting after the lower bound check avoids an overflowing sum. The entry may lie in
        // the zeroed tail, as memsz is the limit, but not one past the end.
        return (s.perms & kExec) && image.entry >= s.vaddr && image.entry - s.vaddr < s.memsz;
    });
    if (!entry_ok) return fail(why, "entry point outside the code");
    return image;
}

bool load_image(const ElfImage &image, std::span<const uint8_t> file, AddressSpace &space,
                std::string *why) {
    for (const ElfSegment &s : image.segments) {
        uint64_t start = page_down(s.vaddr);
        uint64_t end = page_up(uint64_t(s.vaddr) + s.memsz);
        // On failure the segments mapped so far stay in the space; nothing is undone here.
        if (!space.map(uint32_t(start), uint32_t(end - start), s.perms, RegionKind::Image))
            return fail_load(why, "out of memory");
        // poke ignores write permission, so read-only segments can be filled after they are
        // mapped.
        space.poke(s.vaddr, file.subspan(s.offset, s.filesz));
    }
    return true;
}

bool build_initial_stack(AddressSpace &space, const std::vector<std::string> &args,
                         uint32_t entry, Registers &regs, std::string *why) {
    // Strings at the top, then the null-terminated vector, then the frame.
    size_t string_bytes = 0;
    for (const auto &a : args) string_bytes += a.size() + 1;
    // Strings, the vector with its null, the five-word frame, and 16 bytes of slack: the two
    // roundings below lose at most 3 + 12. For "a" and "bc" that is 5 + 12 + 20 + 16 = 53.
    uint64_t needed = string_bytes + 4 * (args.size() + 1) + 5 * 4 + 16;
    uint32_t size = uint32_t(page_up(needed)) + kStackPages * kPage;
    uint32_t top = D7E_USER_TOP;
    uint32_t low = top - size;
    if (!space.range_is_free(low, size)) {
        return fail_load(why, "a segment reaches into the initial stack (" + hex(low) + " to " +
                                  hex(top) + ")");
    }
    if (!space.map(low, size, kRead | kWrite, RegionKind::Stack)) return fail_load(why, "out of memory");

    std::vector<uint8_t> block(top - low, 0);
    auto put_word = [&](uint32_t addr, uint32_t value) {
        std::memcpy(&block[addr - low], &value, 4);
    };
    uint32_t at = top;
    std::vector<uint32_t> pointers;
    // Strings are laid downwards, so the first one ends at top. Their closing zeros are already in
    // the zeroed block, and pointers holds addresses in the new space, not host ones.
    for (const auto &a : args) {
        at -= uint32_t(a.size() + 1);
        std::memcpy(&block[at - low], a.data(), a.size());
        pointers.push_back(at);
    }
    // For "a" and "bc" the strings start at top-2 and top-5, this rounds to top-8, the null goes
    // to top-12 and argv is top-20.
    at &= ~3u;
    at -= 4;  // the vector's null entry
    put_word(at, 0);
    // Filled from the last entry down, so that pointers[0] ends up lowest, where argv points.
    for (size_t i = args.size(); i-- > 0;) {
        at -= 4;
        put_word(at, pointers[i]);
    }
    uint32_t argv = at;
    // The rounding comes before the 20 bytes are taken off, so it is esp + 4, the argc word, that
    // is 16-byte aligned. In the example top-20 becomes top-32 and esp is top-52.
    at &= ~15u;  // a 16-byte aligned frame
    at -= 20;
    put_word(at, 0);  // return slot, never used
    put_word(at + 4, uint32_t(args.size()));
    put_word(at + 8, argv);
    put_word(at + 12, top);
    put_word(at + 16, low);
    space.poke(low, block);

    // Registers change only on success; a failed call leaves the caller's set as it was.
    regs = Registers{};
    regs.esp = at;
    regs.eip = entry;
    return true;
}

}  // namespace d7e

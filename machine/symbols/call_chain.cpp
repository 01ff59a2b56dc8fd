// Frame-pointer walk and its text. Programs keep frame pointers by default
// (push %ebp; mov %esp,%ebp in every function), so [ebp] is the caller's
// frame pointer and [ebp+4] the return address.
#include "symbols/call_chain.h"

namespace d7e {
namespace {

constexpr uint8_t kPushEbp = 0x55;

bool read_word(const GuestMemory &memory, uint32_t addr, uint32_t &value) {
    uint8_t bytes[4];
    if (!memory.read(addr, bytes)) return false;
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
            uint32_t(bytes[3]) << 24;
    return true;
}

std::string frame_text(const SourcePlace &place) {
    std::string text = place.function.empty() ? "??" : place.function;
    if (place.line > 0) text += " (" + place.file + ":" + std::to_string(place.line) + ")";
    return text;
}

}  // namespace

std::vector<uint32_t> walk_frames(const ProgramSymbols &symbols, const Registers &regs,
                                  const GuestMemory &memory, size_t max) {
    std::vector<uint32_t> pcs{regs.eip};
    uint32_t fp = regs.ebp;
    auto place = symbols.lookup(regs.eip);
    if (place && place->function_start != 0 && max > 1) {
        uint32_t start = place->function_start, caller = 0;
        uint8_t first = 0;
        bool pushed = regs.eip == start + 1 && memory.read(start, {&first, 1}) && first == kPushEbp;
        if ((regs.eip == start || pushed) && read_word(memory, regs.esp + (pushed ? 4 : 0), caller)) {
            if (caller == 0) return pcs;
            pcs.push_back(caller);
        }
    }
    while (pcs.size() < max && fp != 0) {
        uint32_t next_fp = 0, ret = 0;
        if (!read_word(memory, fp, next_fp) || !read_word(memory, fp + 4, ret) || ret == 0) break;
        pcs.push_back(ret);
        if (next_fp <= fp) break;
        fp = next_fp;
    }
    return pcs;
}

std::string describe_call_chain(const ProgramSymbols &symbols, const Registers &regs,
                                const GuestMemory &memory) {
    std::string text;
    std::vector<uint32_t> pcs = walk_frames(symbols, regs, memory);
    for (size_t i = 0; i < pcs.size(); ++i) {
        // A return address is past its call: look up the call itself.
        auto place = symbols.lookup(i == 0 ? pcs[i] : pcs[i] - 1);
        if (!place) break;
        text += (i == 0 ? "in " : " <- ") + frame_text(*place);
    }
    return text;
}

}  // namespace d7e

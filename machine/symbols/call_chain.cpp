// The frame walk and its text. A return address is past its call, so the
// frame of a caller is looked up at the address before it.
#include "symbols/call_chain.h"

namespace d7e {
namespace {

constexpr uint8_t kPushEbp = 0x55;
constexpr uint8_t kCallRel32 = 0xe8;
// How far up from esp a function without a frame may have pushed its
// return address.
constexpr uint32_t kFramelessWords = 8;

bool read_word(const GuestMemory &memory, uint32_t addr, uint32_t &value) {
    uint8_t bytes[4];
    if (!memory.read(addr, bytes)) return false;
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
            uint32_t(bytes[3]) << 24;
    return true;
}

FrameRegisters frame_of(const Registers &r) {
    FrameRegisters f;
    const uint32_t values[FrameRegisters::kCount] = {r.eax, r.ecx, r.edx, r.ebx, r.esp,
                                                     r.ebp, r.esi, r.edi, r.eip};
    for (int i = 0; i < FrameRegisters::kCount; ++i) f.set(i, values[i]);
    return f;
}

// Whether ret is the return address of a direct call of the function at
// start: a call rel32 that ends at ret and leads there.
bool returns_from_call_to(const GuestMemory &memory, uint32_t ret, uint32_t start) {
    uint8_t call[5];
    if (!memory.read(ret - 5, call) || call[0] != kCallRel32) return false;
    uint32_t offset = uint32_t(call[1]) | uint32_t(call[2]) << 8 | uint32_t(call[3]) << 16 |
                      uint32_t(call[4]) << 24;
    return ret + offset == start;
}

// The caller by the frame pointer (see walk_frames); innermost: the frame
// of the faulting instruction, which may be a function's first ones or a
// function that sets up no frame at all (a system-call stub, say), whose
// return address is the word near esp that a call to it left.
std::optional<FrameRegisters> frame_pointer_caller(const ProgramSymbols &symbols, const FrameRegisters &f,
                                                   const GuestMemory &memory, bool innermost) {
    constexpr int kEsp = FrameRegisters::kEsp, kEbp = FrameRegisters::kEbp, kEip = FrameRegisters::kEip;
    FrameRegisters caller;
    uint32_t ret = 0, saved_ebp = 0;
    auto place = innermost ? symbols.lookup(f.value[kEip]) : std::nullopt;
    if (place && place->function_start != 0 && f.known[kEsp]) {
        uint32_t start = place->function_start, pc = f.value[kEip], esp = f.value[kEsp];
        uint8_t first = 0;
        bool framed = memory.read(start, {&first, 1}) && first == kPushEbp;
        bool pushed = pc == start + 1 && framed;
        for (uint32_t word = 0; word < (framed ? 1 : kFramelessWords); ++word) {
            if (!framed && !read_word(memory, esp + 4 * word, ret)) break;
            if (framed && (pc != start || !read_word(memory, esp, ret))) break;
            if (!framed && !returns_from_call_to(memory, ret, start)) continue;
            caller = f;
            caller.set(kEsp, esp + 4 * word + 4);
            caller.set(kEip, ret);
            return caller;
        }
        if (pushed && read_word(memory, esp + 4, ret) && read_word(memory, esp, saved_ebp)) {
            caller.set(kEbp, saved_ebp);
            caller.set(kEsp, esp + 8);
            caller.set(kEip, ret);
            return caller;
        }
    }
    uint32_t fp = f.value[kEbp];
    if (!f.known[kEbp] || fp == 0 || !read_word(memory, fp, saved_ebp) || !read_word(memory, fp + 4, ret))
        return std::nullopt;
    caller.set(kEbp, saved_ebp);
    caller.set(kEsp, fp + 8);
    caller.set(kEip, ret);
    return caller;
}

std::string frame_text(const SourcePlace &place) {
    std::string text = place.function.empty() ? "??" : place.function;
    if (place.line > 0) text += " (" + place.file + ":" + std::to_string(place.line) + ")";
    return text;
}

}  // namespace

std::vector<uint32_t> walk_frames(const ProgramSymbols &symbols, const Registers &regs,
                                  const GuestMemory &memory, size_t max) {
    constexpr int kEsp = FrameRegisters::kEsp, kEip = FrameRegisters::kEip;
    WordReader reader = [&memory](uint32_t addr, uint32_t &word) { return read_word(memory, addr, word); };
    std::vector<uint32_t> pcs{regs.eip};
    FrameRegisters f = frame_of(regs);
    while (pcs.size() < max) {
        bool innermost = pcs.size() == 1;
        uint32_t pc = f.value[kEip] - (innermost ? 0 : 1);
        std::optional<FrameRegisters> caller = symbols.caller_of(pc, f, reader);
        if (!caller) caller = frame_pointer_caller(symbols, f, memory, innermost);
        if (!caller || !caller->known[kEip] || caller->value[kEip] == 0) break;
        // A caller's frame lies above its callee's: anything else is a
        // broken stack, which would walk in circles.
        if (!caller->known[kEsp] || caller->value[kEsp] <= f.value[kEsp]) break;
        pcs.push_back(caller->value[kEip]);
        f = *caller;
    }
    return pcs;
}

std::string describe_call_chain(const ProgramSymbols &symbols, const Registers &regs,
                                const GuestMemory &memory) {
    std::vector<uint32_t> pcs = walk_frames(symbols, regs, memory);
    // Every frame gdb would show, inlined ones included, innermost first.
    std::vector<std::string> frames;
    bool ended = false;
    for (size_t i = 0; i < pcs.size() && !ended; ++i) {
        std::vector<SourcePlace> here = symbols.frames_at(i == 0 ? pcs[i] : pcs[i] - 1);
        ended = here.empty();
        for (const SourcePlace &place : here) frames.push_back(frame_text(place));
    }
    bool cut = !ended && pcs.size() == kMaxWalkedFrames;
    std::string text;
    size_t entries = 0;
    for (size_t i = 0; i < frames.size(); ++entries) {
        if (entries == kMaxChainEntries) {
            cut = true;
            break;
        }
        size_t same = 1;
        while (i + same < frames.size() && frames[i + same] == frames[i]) ++same;
        text += (i == 0 ? "in " : " <- ") + frames[i];
        if (same > 1) text += " \u00d7" + std::to_string(same);
        i += same;
    }
    if (cut && !text.empty()) text += " <- ...";
    return text;
}

}  // namespace d7e

// Decoding of translated blocks with the disassembler, once per block.
#include "cpu/code_blocks.h"

#include "cpu/block_end.h"
#include "cpu/host_x87.h"

#include <capstone/capstone.h>

#include <cstring>
#include <string>
#include <stdexcept>

namespace d7e {

// Decodes blocks of guest code with Capstone and remembers, per address, size and place, which
// instructions must be stopped at before they run. A lookup returns the remembered block, or
// decodes it and asks needs_hook about each instruction. The remaining queries read the bytes they
// are given and leave the remembered blocks alone. All decoding shares one disassembler handle,
// opened by the constructor and closed by the destructor, with instruction details off except
// during ends_translation_block.
CodeBlocks::CodeBlocks(bool (*is_kernel_vector)(uint32_t))
    : is_kernel_vector_(is_kernel_vector) {
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK)
        throw std::runtime_error("cannot open the disassembler");
    decoder_ = handle;
}

CodeBlocks::~CodeBlocks() {
    csh handle = decoder_;
    cs_close(&handle);
}

bool CodeBlocks::needs_hook(const uint8_t *code, size_t size) const {
    if (is_magic_instruction(code, size)) return true;  // the magic instruction
    if (is_host_x87_instruction(code, size)) return true;
    // A negative class means the instruction needs no hook.
    return classify_instruction(code, size, is_kernel_vector_) >= 0;
}

// The reference points into blocks_. Later insertions leave it valid, but forget or
// code_buffer_flushed can erase the block behind it, and a lookup that finds rewritten code calls
// forget itself.
const CodeBlock &CodeBlocks::lookup(uint32_t at, uint32_t size, CodePlace place,
                                    const uint8_t *code, bool writable) {
    Key key{at, size, place};
    auto it = blocks_.find(key);
    if (it != blocks_.end() && !it->second.bytes.empty() &&
        std::memcmp(it->second.bytes.data(), code, size) != 0) {
        forget(at, size);  // rewritten since it was decoded
        // forget erased the entry it pointed to, so the iterator must not be used again; end()
        // leads to a fresh decode below.
        it = blocks_.end();
    }
    if (it == blocks_.end()) it = blocks_.emplace(key, decode(at, size, code, writable)).first;
    return it->second;
}

CodeBlock CodeBlocks::decode(uint32_t at, uint32_t size, const uint8_t *code,
                             bool writable) const {
    CodeBlock b;
    if (writable) b.bytes.assign(code, code + size);
    csh handle = decoder_;
    cs_insn *insn = cs_malloc(handle);
    const uint8_t *p = code;
    size_t left = size;
    uint64_t address = at;
    while (left > 0) {
        // Saved first because a successful decode moves p, left and address past the instruction.
        uint32_t here = uint32_t(address);
        if (!cs_disasm_iter(handle, &p, &left, &address, insn)) {
            // Bytes the disassembler cannot read: look at every
            // instruction from here to the end of the block.
            b.hooks.push_back({here, at + size - 1});
            // The hooked range includes its last byte and covers the rest of the block: with 16
            // bytes at 0x1000, unreadable from 0x100a, it is [0x100a, 0x100f].
            break;
        }
        if (needs_hook(code + (here - at), insn->size)) b.hooks.push_back({here, here});
    }
    cs_free(insn, 1);
    return b;
}


uint32_t CodeBlocks::instruction_end(uint32_t at, const uint8_t *code) const {
    cs_insn *insn = cs_malloc(decoder_);
    const uint8_t *p = code;
    size_t left = 15;
    uint64_t address = at;
    bool decoded = cs_disasm_iter(decoder_, &p, &left, &address, insn);
    cs_free(insn, 1);
    return decoded ? uint32_t(address) : at;
}

std::optional<DecodedInstruction> CodeBlocks::decode_one(uint32_t at, std::span<const uint8_t> bytes) const {
    cs_insn *insn = cs_malloc(decoder_);
    const uint8_t *p = bytes.data();
    size_t left = bytes.size();
    uint64_t address = at;
    std::optional<DecodedInstruction> decoded;
    if (cs_disasm_iter(decoder_, &p, &left, &address, insn)) {
        decoded = DecodedInstruction{insn->mnemonic, insn->size};
        // An instruction without operands gets no trailing space.
        if (insn->op_str[0]) decoded->text += std::string(" ") + insn->op_str;
    }
    cs_free(insn, 1);
    return decoded;
}

std::vector<uint32_t> CodeBlocks::instruction_starts(uint32_t at, std::span<const uint8_t> bytes) const {
    std::vector<uint32_t> starts;
    cs_insn *insn = cs_malloc(decoder_);
    const uint8_t *p = bytes.data();
    size_t left = bytes.size();
    uint64_t address = at;
    while (left > 0) {
        // Recorded before decoding, so an unreadable tail still adds one start: two one-byte
        // instructions at 0x1000 followed by unreadable bytes give 0x1000, 0x1001 and 0x1002.
        starts.push_back(uint32_t(address));
        if (!cs_disasm_iter(decoder_, &p, &left, &address, insn)) break;
    }
    cs_free(insn, 1);
    return starts;
}

// The rule needs the instruction's groups and operands, which block
// decoding does without: they are turned on for this one call.
bool CodeBlocks::ends_translation_block(uint32_t at, std::span<const uint8_t> bytes) const {
    if (cs_option(decoder_, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) return false;
    bool ends = d7e::ends_translation_block(decoder_, bytes.data(), bytes.size(), at);
    // The handle is shared, so the option must go back off for the other decoders.
    cs_option(decoder_, CS_OPT_DETAIL, CS_OPT_OFF);
    return ends;
}

// Decodes whole instructions from start while they fit before end.
CodeBlocks::Run CodeBlocks::decode_run(uint32_t start, uint32_t end, const uint8_t *code) const {
    cs_insn *insn = cs_malloc(decoder_);
    const uint8_t *p = code;
    size_t left = end - start;
    uint64_t address = start;
    Run run{0, start};
    while (left > 0 && cs_disasm_iter(decoder_, &p, &left, &address, insn)) ++run.instructions;
    // A failed decode leaves address unmoved. For [0x1000, 0x1005) holding a 2-byte and then a
    // 4-byte instruction, the run is one instruction ending at 0x1002.
    run.end = uint32_t(address);
    cs_free(insn, 1);
    return run;
}

uint32_t CodeBlocks::count(uint32_t start, uint32_t end, const uint8_t *code) const {
    return decode_run(start, end, code).instructions;
}

uint32_t CodeBlocks::whole_instructions_end(uint32_t start, uint32_t end, const uint8_t *code) const {
    return decode_run(start, end, code).end;
}

void CodeBlocks::code_buffer_flushed() {
    blocks_.clear();
    translated_bytes_ = 0;
}

// The end is kept in 64 bits so that a range reaching the top of the address space does not wrap
// to 0. Blocks that merely touch the range stay: forgetting from 0x1010 keeps a block of 16 bytes
// at 0x1000.
void CodeBlocks::forget(uint32_t start, uint64_t size) {
    uint64_t end = uint64_t(start) + size;
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (it->first.at < end && uint64_t(it->first.at) + it->first.size > start)
            it = blocks_.erase(it);
        else
            ++it;
    }
}

}  // namespace d7e

// What the machine knows about each block of code the emulator translates:
// where inside it an instruction needs an exact look before it runs (the
// magic instruction, instructions user code may not run, bytes the decoder
// cannot read). A block is decoded when the emulator translates it, unless
// it is known: found again by its address, its size and the frames it lies
// in; a block on a writable page is also compared with the bytes it was
// decoded from, since a program may rewrite it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.h"

namespace d7e {

// A range of code addresses [first, last] that needs the per-instruction hook.
struct HookRange {
    uint32_t first = 0;
    uint32_t last = 0;
};

struct CodeBlock {
    std::vector<HookRange> hooks;     // empty for almost every block
    std::vector<uint8_t> bytes;       // kept only for blocks on writable pages
};

// Where the bytes of a block are: the frames of its first and last page,
// each with the number of times the processor's translations from it were
// dropped, so that a frame reused for other code is another place.
struct CodePlace {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const CodePlace &) const = default;
};

class CodeBlocks {
public:
    explicit CodeBlocks(bool (*is_kernel_vector)(uint32_t));
    ~CodeBlocks();
    CodeBlocks(const CodeBlocks &) = delete;
    CodeBlocks &operator=(const CodeBlocks &) = delete;

    // The block of size bytes at address at, whose bytes are code and lie
    // at place; decoded now unless known and unchanged. writable: the
    // program may rewrite it.
    const CodeBlock &lookup(uint32_t at, uint32_t size, CodePlace place, const uint8_t *code,
                            bool writable);

    // Instructions that start in [start, end), decoding code from start.
    uint32_t count(uint32_t start, uint32_t end, const uint8_t *code) const;
    // Where the instructions decoded from start stop fitting before end:
    // end itself when they fill [start, end) exactly, otherwise the address
    // of the instruction that runs past end (or cannot be decoded).
    uint32_t whole_instructions_end(uint32_t start, uint32_t end, const uint8_t *code) const;
    // Where the instruction at at ends, decoding code (15 bytes or more);
    // at itself when they hold no instruction.
    uint32_t instruction_end(uint32_t at, const uint8_t *code) const;

    // The first instruction of bytes, which lie at address at, as text;
    // nothing when they hold none.
    std::optional<DecodedInstruction> decode_one(uint32_t at, std::span<const uint8_t> bytes) const;

    // The address of every instruction in bytes, which lie at address at;
    // bytes the disassembler cannot read count as one instruction, as the
    // processor's own count does.
    std::vector<uint32_t> instruction_starts(uint32_t at, std::span<const uint8_t> bytes) const;

    // Whether the instruction at the start of bytes, at address at, ends
    // the emulator's translation block (see block_end.h).
    bool ends_translation_block(uint32_t at, std::span<const uint8_t> bytes) const;

    // Forgets every block that overlaps addresses [start, start + size),
    // in whatever frames.
    void forget(uint32_t start, uint64_t size);

    // A generous estimate of the translated code the emulator's code
    // buffer holds: each translation noted below counts.
    uint64_t translated_bytes() const { return translated_bytes_; }
    // The emulator translated a block of size bytes.
    void note_translation(uint32_t size) { translated_bytes_ += cost(size); }
    // The emulator dropped every translation: each block it translates
    // again is decoded, and counted, again.
    void code_buffer_flushed();

    // Whether one instruction, starting at code, needs the exact look:
    // the magic instruction, one that user code may not run or an x87
    // instruction the host computes.
    bool needs_hook(const uint8_t *code, size_t size) const;

private:
    struct Run {
        uint32_t instructions;
        uint32_t end;  // where the last whole instruction ends
    };
    Run decode_run(uint32_t start, uint32_t end, const uint8_t *code) const;
    struct Key {
        uint32_t at;
        uint32_t size;
        CodePlace place;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            uint64_t h = (uint64_t(k.size) << 32 | k.at) * 0x9e3779b97f4a7c15ull;
            h ^= k.place.first + 0x7f4a7c15 + (h << 6) + (h >> 2);
            h ^= k.place.last + 0x7f4a7c15 + (h << 6) + (h >> 2);
            return size_t(h);
        }
    };
    // What the emulator makes of a block, at most: its bookkeeping and
    // prologue, and host code per guest byte, each rounded up above the
    // largest measured (docs/decisions.md, "The code buffer").
    static uint64_t cost(uint32_t size) { return 512 + 640 * uint64_t(size); }
    CodeBlock decode(uint32_t at, uint32_t size, const uint8_t *code, bool writable) const;

    bool (*is_kernel_vector_)(uint32_t);
    uint64_t translated_bytes_ = 0;
    size_t decoder_ = 0;  // the disassembler's handle
    std::unordered_map<Key, CodeBlock, KeyHash> blocks_;
};

}  // namespace d7e

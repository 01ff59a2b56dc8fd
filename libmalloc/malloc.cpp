// The heap allocator: an implicit list of blocks with boundary tags in one
// arena that grows upward page by page through grant_frames and never
// shrinks. First fit over all blocks, splitting of large remainders and
// immediate merging of free neighbours.
//
// Heap layout from the arena's page-aligned start S: the prologue tag
// (size 0, allocated) at S, the first block's header at S + 8, the blocks
// end to end, then the epilogue header (size 0, allocated); the break lies
// 8 bytes past the epilogue. A block of size s holds its header tag at 0,
// the payload at 8 and the footer tag, equal to the header, at s - 8.
//
// Assertion messages name this file "d7euser/libmalloc/malloc" and carry
// the line numbers the system's texts give them, which are not this file's
// own: each check names the line it reports (assert_at).
#define ASSERT_SOURCE_PATH "d7euser/libmalloc/malloc"
#include <assert.h>
#include <d7e/layout.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <syscall.h>

extern "C" char _end[];   // the end of the program's zeroed data

namespace {

typedef uint64_t tag_t;

constexpr uint32_t page_size = D7E_PAGE_SIZE;
constexpr uint32_t alignment = 16;
constexpr uint32_t tag_size = 8;
constexpr uint32_t min_block = 32;
constexpr uint32_t min_split = 32;
constexpr uint32_t min_growth = 4096;
constexpr uint32_t largest_block = 0x7FFFFFF0;   // block sizes stay below 2^31

// Arena state: the break, the end of the granted pages, the highest break.
char *arena_break;
char *arena_mapped_end;
uint64_t arena_limit;

// The first block's header; null until the heap is set up.
char *first_block;

tag_t make_tag(uint32_t size, bool allocated) { return (tag_t)(size | (allocated ? 1u : 0u)); }
tag_t extract_size(tag_t tag) { return tag & ~(tag_t)0xF; }
bool extract_alloc(tag_t tag) { return (tag & 1) != 0; }

tag_t read_tag(const char *at) { return *(const tag_t *)at; }
void write_tag(char *at, tag_t tag) { *(tag_t *)at = tag; }

uint32_t block_size(const char *block) { return (uint32_t)extract_size(read_tag(block)); }
char *footer_of(char *block) { return block + block_size(block) - tag_size; }
char *previous_block(char *block) {
    return block - (uint32_t)extract_size(read_tag(block - tag_size));
}

// Header first, then footer: the footer's place follows from the header.
void write_block(char *block, uint32_t size, bool allocated) {
    write_tag(block, make_tag(size, allocated));
    write_tag(footer_of(block), make_tag(size, allocated));
}

char *next_block(char *block);

uint64_t round_up(uint64_t n, uint32_t to) { return (n + to - 1) / to * to; }

// Finds the first page above the program that the kernel grants. The
// search ends with no arena when it would pass the limit (or the top of
// the address space) rather than wrap around to low addresses.
bool arena_init(uint64_t limit) {
    arena_limit = limit;
    uint64_t page = ((uintptr_t)_end + page_size) & ~(uint64_t)(page_size - 1);
    for (; page + page_size - 1 <= limit && page + page_size - 1 <= UINT32_MAX; page += page_size) {
        if (grant_frames((void *)(uintptr_t)page, page_size) == 0) {
            arena_break = (char *)(uintptr_t)page;
            arena_mapped_end = arena_break + page_size;
            return true;
        }
    }
    return false;
}

// Moves the break up by increment bytes, granting the pages it needs, and
// returns the old break; null, with nothing changed, when it cannot.
char *arena_grow(int32_t increment) {
    if (increment < 0) return nullptr;
    uint64_t new_break = (uintptr_t)arena_break + (uint64_t)increment;
    if (new_break > arena_limit) return nullptr;
    uint64_t mapped_end = (uintptr_t)arena_mapped_end;
    if (new_break > mapped_end) {
        uint64_t more = round_up(new_break - mapped_end, page_size);
        if (more > INT32_MAX || mapped_end + more > UINT32_MAX) return nullptr;
        if (grant_frames(arena_mapped_end, (int)more) != 0) return nullptr;
        arena_mapped_end += more;
    }
    char *old_break = arena_break;
    arena_break += increment;
    return old_break;
}

char *merge_free(char *block) {
    tag_t previous_footer = read_tag(block - tag_size);
    char *next = next_block(block);
    bool previous_allocated = extract_alloc(previous_footer);
    bool next_allocated = extract_alloc(read_tag(next));
    uint32_t size = block_size(block);

    if (previous_allocated && next_allocated) return block;
    if (previous_allocated) {
        write_block(block, size + block_size(next), false);
        return block;
    }
    char *previous = previous_block(block);
    size += block_size(previous);
    if (!next_allocated) size += block_size(next);
    write_block(previous, size, false);
    return previous;
}

// Adds a free block of count bytes (rounded up to 16) where the epilogue
// stood, and a new epilogue after it; merges it with a free last block.
char *heap_grow(uint32_t count) {
    uint64_t size = round_up(count, alignment);
    if (size > INT32_MAX) return nullptr;
    char *old_break = arena_grow((int32_t)size);
    if (old_break == nullptr) return nullptr;
    char *block = old_break - tag_size;
    write_block(block, (uint32_t)size, false);
    write_tag(block + size, make_tag(0, true));
    return merge_free(block);
}

bool heap_setup() {
    if (!arena_init(UINT32_MAX)) return false;
    char *start = arena_grow(2 * tag_size);
    if (start == nullptr) return false;
    write_tag(start, make_tag(0, true));             // prologue
    write_tag(start + tag_size, make_tag(0, true));  // epilogue
    first_block = start + tag_size;
    return heap_grow(min_growth) != nullptr;
}

char *first_fit(uint32_t size) {
    for (char *block = first_block; block_size(block) != 0; block = next_block(block)) {
        if (!extract_alloc(read_tag(block)) && block_size(block) >= size) return block;
    }
    return nullptr;
}

void take_block(char *block, uint32_t size) {
    uint32_t current = block_size(block);
    if (current - size >= min_split) {
        write_block(block, size, true);
        // The remainder's right neighbour was this block's: never free.
        write_block(block + size, current - size, false);
    } else {
        write_block(block, current, true);
    }
}

}  // namespace

extern "C" void *malloc(size_t size) {
    assert_at(203, mm_checkheap(203));
    if (first_block == nullptr) heap_setup();
    if (first_block == nullptr) return nullptr;   // no arena could be found
    if (size == 0) {
        assert_at(217, mm_checkheap(217));
        return nullptr;
    }
    if (size > largest_block - 2 * tag_size) return nullptr;
    uint32_t needed = (uint32_t)round_up(size, alignment) + 2 * tag_size;

    char *block = first_fit(needed);
    if (block == nullptr) {
        block = heap_grow(needed > min_growth ? needed : min_growth);
        if (block == nullptr) return nullptr;
    }
    take_block(block, needed);
    assert_at(242, mm_checkheap(242));
    return block + tag_size;
}

extern "C" void free(void *payload) {
    if (payload == nullptr) return;
    char *block = (char *)payload - tag_size;
    write_block(block, block_size(block), false);
    merge_free(block);
}

// The data always moves to a new block, even when it would fit in place.
extern "C" void *realloc(void *payload, size_t size) {
    if (size == 0) {
        free(payload);
        return nullptr;
    }
    if (payload == nullptr) return malloc(size);
    void *moved = malloc(size);
    if (moved == nullptr) return nullptr;
    uint32_t old_payload = block_size((char *)payload - tag_size) - 2 * tag_size;
    memcpy(moved, payload, size < old_payload ? size : old_payload);
    free(payload);
    return moved;
}

extern "C" void *calloc(size_t count, size_t size) {
    uint32_t total = (uint32_t)count * (uint32_t)size;
    if (count == 0 || total / count != size) return nullptr;
    void *payload = malloc(total);
    if (payload == nullptr) return nullptr;
    memset(payload, 0, total);
    return payload;
}

namespace {

char *next_block(char *block) {
    assert_at(567, block != ((void *)0));
    char *block_next = block + block_size(block);
    // A walk stops at the epilogue, whose size 0 keeps it in place.
    assert_at(570, block_next != ((void *)0));
    return block_next;
}

}  // namespace

// Examines the prologue and the first block only, so it costs constant
// time on every malloc. The line number is only for the caller's message.
extern "C" int mm_checkheap(int line) {
    if (first_block == nullptr) return 1;
    tag_t prologue_footer = read_tag(first_block - tag_size);
    assert_at(625, extract_size(prologue_footer) == 0 && extract_alloc(prologue_footer));
    if (block_size(first_block) == 0) return 1;
    tag_t block_header = read_tag(first_block);
    tag_t block_footer = read_tag(first_block + block_size(first_block) - tag_size);
    (void)line;
    // Header and footer of the first block must agree.
    assert_at(633, extract_size(block_header) == extract_size(block_footer));
    assert_at(634, extract_alloc(block_header) == extract_alloc(block_footer));
    return 1;
}

// Guest check of the heap allocator against the heap's own layout. The
// program walks its heap the way the allocator lays it out: the arena
// starts at the first page one page past the end of the zeroed data, the
// prologue tag sits at its start, the blocks follow end to end, each with
// equal header and footer tags, up to the size-0 epilogue. A layout is
// written as e.g. "A32 F4064": allocated 32 bytes, then free 4064.
//
// Modes: "layout" (the main sequence), "refuse" (run with little memory:
// growth until the machine refuses), "exhaust" (every page taken before
// the first malloc), and "prologue", "footer-size", "footer-alloc" (a
// damaged heap stopping the next malloc).
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syscall.h>

#include "check.h"

// Declared as an array so that the name yields the address at which the program's zeroed data
// ends.
extern "C" char _end[];

namespace {

constexpr uint32_t page = 4096;

// Adds a page and rounds down, so the result lies above _end even when _end is page-aligned:
// 0x1234 gives 0x2000, and 0x2000 gives 0x3000.
char *arena_start() { return (char *)((((uintptr_t)_end) + page) & ~(uintptr_t)(page - 1)); }
uint64_t &tag_at(char *p) { return *(uint64_t *)p; }
// Tags hold the size with the low four bits free for flags: 0x21 is an allocated block of 32
// bytes. The upper half is cut off here, so layout() checks it separately.
uint32_t size_of(uint64_t tag) { return (uint32_t)(tag & ~(uint64_t)0xF); }
bool allocated(uint64_t tag) { return (tag & 1) != 0; }
// The 8-byte header stands directly in front of the payload.
char *block_of(void *payload) { return (char *)payload - 8; }

void copy_text(char *to, const char *from) { memcpy(to, from, strlen(from) + 1); }
bool has_blank(const char *s) {
    for (; *s; s++)
        if (*s == ' ') return true;
    return false;
}

// True if the page holding p is mapped; a grant that succeeds is undone.
bool mapped(char *p) {
    char *base = (char *)((uintptr_t)p & ~(uintptr_t)(page - 1));
    // A refusal is taken to mean that the page is there already, so the answer holds only while
    // there are frames left to grant.
    if (grant_frames(base, page) != 0) return true;
    remove_pages(base);
    return false;
}

// Shared by all calls of layout(), which overwrite it. A caller that wants to compare with a later
// layout must copy the text first.
char layout_text[512];
const char *layout_problem;   // the first broken invariant, or null

// Appends one run of equal blocks: "A32", or "A32*5" for five of them.
char *describe_run(char *out, bool is_allocated, uint32_t size, int count) {
    // The count is 0 before the first block, when there is no run to describe yet. Fewer than 32
    // bytes of room end the text early; the longest piece, such as " A4294967280*100000", takes 20
    // bytes with its zero.
    if (count == 0 || out > layout_text + sizeof layout_text - 32) return out;
    out += sprintf(out, "%s%c%u", out == layout_text ? "" : " ", is_allocated ? 'A' : 'F', size);
    if (count > 1) out += sprintf(out, "*%d", count);
    return out;
}

// Walks the heap, checking every invariant on the way, and describes it.
const char *layout() {
    layout_problem = nullptr;
    char *s = arena_start();
    char *out = layout_text;
    *out = 0;
    // The prologue is a single 8-byte tag, so the first block's header follows at s + 8 and its
    // payload at s + 16, which is 16-byte aligned.
    if (tag_at(s) != 1) layout_problem = "prologue is not size 0, allocated";
    char *block = s + 8;
    bool previous_free = false;
    uint64_t run_tag = 0;
    int run = 0;
    // The bound ends the walk on a damaged heap whose sizes do not lead to an epilogue.
    for (int n = 0; n < 100000; n++) {
        uint64_t header = tag_at(block);
        uint32_t size = size_of(header);
        if (size == 0) {
            // A run is written when the next different block appears, so the last one is still
            // pending here and has to be written before returning.
            describe_run(out, allocated(run_tag), size_of(run_tag), run);
            if (header != 1 && !layout_problem) layout_problem = "epilogue is not allocated";
            return layout_text;
        }
        uint64_t footer = tag_at(block + size - 8);
        if (!layout_problem) {
            // Bit 0 is the allocated flag and bits 4 to 31 are the size, so the mask covers bits 1
            // to 3 and the upper 32 bits. size_of would hide such stray bits.
            if ((header & 0xFFFFFFFF0000000EULL) != 0) layout_problem = "tag bits that must be zero are set";
            else if (size % 16 != 0 || size < 32) layout_problem = "block size not a multiple of 16 of at least 32";
            else if (footer != header) layout_problem = "header and footer differ";
            else if (((uintptr_t)block + 8) % 16 != 0) layout_problem = "payload not 16-byte aligned";
            else if (previous_free && !allocated(header)) layout_problem = "two free neighbours";
        }
        previous_free = !allocated(header);
        // Comparing whole tags makes a run of blocks that agree in both size and allocation. A
        // free block beside an allocated one of equal size starts a new run.
        if (header != run_tag) {
            out = describe_run(out, allocated(run_tag), size_of(run_tag), run);
            run_tag = header;
            run = 0;
        }
        run++;
        block += size;
    }
    layout_problem = "no epilogue after 100000 blocks";
    return layout_text;
}

// The layout must be the one given and consistent.
void expect_layout(const char *name, const char *want) {
    // want must not point into layout_text: this call rewrites that buffer, and the comparison
    // would then be of the text with itself.
    const char *got = layout();
    if (layout_problem != nullptr) {
        log_printf("FAIL %s: %s in %s", name, layout_problem, got);
        check::result(name, false);
        return;
    }
    check::text_equal(name, got, want);
}

void expect_block(const char *name, void *payload, uint32_t size, bool is_allocated) {
    if (payload == nullptr) {
        check::truth(name, false, "no payload");
        return;
    }
    // Reads the header even of a freed payload. That serves to check that a block was freed, as
    // long as it has not been merged into the block before it.
    uint64_t tag = tag_at(block_of(payload));
    bool ok = size_of(tag) == size && allocated(tag) == is_allocated && (uintptr_t)payload % 16 == 0;
    if (!ok) log_printf("FAIL %s: block %c%u at %p", name, allocated(tag) ? 'A' : 'F', size_of(tag), payload);
    check::result(name, ok);
}

void fill(void *p, int n, int seed) {
    // The pattern depends on the seed as well as the position, so blocks filled with different
    // seeds show when one has run into another. Values wrap at 256.
    for (int i = 0; i < n; i++) ((unsigned char *)p)[i] = (unsigned char)(seed + i);
}

bool filled(const void *p, int n, int seed) {
    for (int i = 0; i < n; i++)
        if (((const unsigned char *)p)[i] != (unsigned char)(seed + i)) return false;
    return true;
}

struct size_case {
    const char *name;
    uint32_t request;
    uint32_t block;
};

// The block size is the request plus 16 bytes of tags, rounded up to a multiple of 16 and at least
// 32: 17 + 16 = 33 becomes 48, 100 + 16 = 116 becomes 128, and 4000 + 16 = 4016 stays.
constexpr size_case size_cases[] = {
    {"1 byte takes a 32-byte block", 1, 32},
    {"16 bytes take a 32-byte block", 16, 32},
    {"17 bytes take a 48-byte block", 17, 48},
    {"32 bytes take a 48-byte block", 32, 48},
    {"100 bytes take a 128-byte block", 100, 128},
    {"4000 bytes take a 4016-byte block", 4000, 4016},
};

// Three neighbours freed in every order merge into one block.
constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// Has to run before anything else allocates, since its first check is that the arena is not mapped
// yet.
void layout_rows() {
    char *s = arena_start();
    check::truth("no arena before the first malloc", !mapped(s), "arena page mapped already");
    check::truth("malloc of 0 returns null", malloc(0) == nullptr, "gave a payload");
    // malloc(0) returns null but still sets the heap up, so there is a layout to see here.
    expect_layout("the first malloc sets up one free block of 4096", "F4096");
    // Prologue, free block and epilogue take 8 + 4096 + 8 = 4112 bytes, just over one page, hence
    // two pages.
    check::truth("the arena holds two pages", mapped(s) && mapped(s + page) && !mapped(s + 2 * page),
                 "another number of pages mapped");
    check::int_equal("mm_checkheap of a sound heap", mm_checkheap(__LINE__), 1);

    for (const size_case &c : size_cases) {
        void *p = malloc(c.request);
        expect_block(c.name, p, c.block, true);
        if (p) memset(p, 0xEE, c.request);   // the whole request is usable
        free(p);
    }
    expect_layout("freeing each request leaves the initial block", "F4096");

    void *a = malloc(1);
    check::truth("the first payload sits 16 bytes into the arena", a == s + 16, "elsewhere");
    void *b = malloc(16);
    void *c = malloc(17);
    // 4096 - 32 - 32 - 48 leaves 3984.
    expect_layout("three requests split the initial block", "A32*2 A48 F3984");
    free(b);
    expect_layout("a free block between allocated ones stays alone", "A32 F32 A48 F3984");
    free(a);
    expect_layout("freeing the block before a free one merges forwards", "F64 A48 F3984");
    free(c);
    // 64 + 48 + 3984 is the full 4096 again.
    expect_layout("freeing between two free blocks merges both", "F4096");

    for (const auto &order : orders) {
        void *blocks[3] = {malloc(40), malloc(40), malloc(40)};
        // The guard keeps the three blocks from merging with the free rest behind them. A request
        // of 40 takes 64 bytes, so the merged block is 192 and the rest 4096 - 192 - 32 = 3872.
        void *guard = malloc(1);
        for (int i : order) free(blocks[i]);
        char name[64];
        snprintf(name, sizeof name, "freeing neighbours in the order %d%d%d", order[0], order[1], order[2]);
        expect_layout(name, "F192 A32 F3872");
        free(guard);
    }
    expect_layout("everything freed leaves the initial block", "F4096");

    // Makes a free block of 64 bytes, fenced off from the rest by the guard, for requests of
    // different sizes to be fitted into.
    void *hole = malloc(48);
    void *guard = malloc(1);
    free(hole);
    void *exact = malloc(48);
    check::truth("a free block of exactly the size is reused", exact == hole, "another block");
    free(exact);
    // Needs 48 of the 64 bytes. The 16 left over are below the smallest block of 32, so no split
    // is possible and the layout shows A64.
    void *whole = malloc(32);
    check::truth("a free block 16 bytes too large is reused", whole == hole, "another block");
    expect_layout("a free block 16 bytes too large is handed out whole", "A64 A32 F4000");
    free(whole);
    // Needs 32 of the 64 bytes, and the other 32 are just enough for a block of their own.
    void *part = malloc(16);
    expect_layout("a free block 32 bytes too large is split", "A32 F32 A32 F4000");
    free(part);
    free(guard);
    expect_layout("the split remainder merges back", "F4096");

    // The request needs 4112 bytes and the free block has 4096. The heap grows by 4112, the new
    // space joins the free block to make 8208, and 4096 remain after the split.
    void *big = malloc(4096);
    expect_block("4096 bytes take a 4112-byte block", big, 4112, true);
    check::truth("the grown block starts at the heap's start", big == s + 16, "elsewhere");
    expect_layout("growth merges with the free block, then splits", "A4112 F4096");
    // With its two outer tags the heap now takes 8224 bytes, 32 more than two pages, so a third
    // page must be mapped and a fourth must not.
    check::truth("growth maps exactly the pages it needs", mapped(s + 2 * page) && !mapped(s + 3 * page),
                 "another number of pages mapped");
    free(big);
    expect_layout("freeing the grown block leaves one free block", "F8208");

    bool aligned = true;
    void *many[64];
    for (int i = 0; i < 64; i++) {
        // Sizes run from 1 to 442 bytes. The contents are verified after the last block is filled,
        // so damage done by a later neighbour is seen too.
        many[i] = malloc(i * 7 + 1);
        aligned = aligned && many[i] != nullptr && (uintptr_t)many[i] % 16 == 0;
        if (many[i]) fill(many[i], i * 7 + 1, i);
    }
    bool intact = true;
    for (int i = 0; i < 64; i++) intact = intact && filled(many[i], i * 7 + 1, i);
    check::truth("every payload is 16-byte aligned", aligned, "an unaligned or missing payload");
    check::truth("payloads do not overlap", intact, "a payload was overwritten");
    // Freeing the even blocks first leaves free ones on both sides of the odd ones, so the second
    // loop exercises merging in both directions.
    for (int i = 0; i < 64; i += 2) free(many[i]);
    for (int i = 1; i < 64; i += 2) free(many[i]);
    layout();
    check::truth("many blocks freed leave a consistent heap", layout_problem == nullptr,
                 layout_problem ? layout_problem : "");
    check::truth("many blocks freed leave one free block", layout_text[0] == 'F' && !has_blank(layout_text),
                 layout_text);
}

// The heap from here on is a single free block; each row starts there.
void realloc_rows() {
    const char *before = layout();
    char start[512];
    // Copied because the layout checks below overwrite the text that before points to.
    copy_text(start, before);

    char *p = (char *)malloc(64);
    fill(p, 64, 1);
    char *q = (char *)realloc(p, 10);
    check::truth("realloc to a smaller size moves the data", q != nullptr && q != p, "same or no block");
    check::truth("realloc to a smaller size keeps the leading bytes", q && filled(q, 10, 1), "bytes differ");
    expect_block("realloc to a smaller size takes a block of the new size", q, 32, true);
    // The exact 80 bytes, 64 + 16, also show that the old block did not merge with a neighbour:
    // the new one is still allocated.
    expect_block("realloc frees the old block", p, 80, false);

    char *r = (char *)realloc(q, 200);
    // Ten bytes are compared because that was the size of the previous request; nothing is
    // expected of the bytes beyond them.
    check::truth("realloc to a larger size keeps the old payload", r && filled(r, 10, 1), "bytes differ");
    expect_block("realloc to a larger size takes a block of the new size", r, 224, true);
    check::truth("realloc to size 0 frees and returns null", realloc(r, 0) == nullptr, "gave a payload");
    expect_layout("realloc to size 0 leaves nothing allocated", start);

    char *m = (char *)realloc(nullptr, 20);
    expect_block("realloc of null behaves as malloc", m, 48, true);
    char *same = (char *)realloc(m, 20);
    // A move even at equal size means the new block is taken before the old one is given back, so
    // a caller must use the returned pointer.
    check::truth("realloc to the same size still moves", same != nullptr && same != m, "did not move");
    free(same);
    check::truth("realloc of null to size 0 returns null", realloc(nullptr, 0) == nullptr, "gave a payload");
    expect_layout("the realloc rows leave nothing allocated", start);

    char *keep = (char *)malloc(100);
    fill(keep, 100, 9);
    check::truth("realloc that cannot allocate returns null", realloc(keep, 0x80000000u) == nullptr,
                 "gave a payload");
    expect_block("a failed realloc leaves the old block allocated", keep, 128, true);
    check::truth("a failed realloc leaves the old data", filled(keep, 100, 9), "bytes differ");
    // The caller still owns the old block after a failed realloc and has to free it.
    free(keep);
}

void calloc_rows() {
    const char *before = layout();
    char start[512];
    copy_text(start, before);

    // 65536 * 65536 is 2 to the 32nd, which wraps to 0 in 32 bits.
    check::truth("calloc of 65536 by 65536 overflows to null", calloc(65536, 65536) == nullptr, "gave a payload");
    check::truth("calloc with a zero count returns null", calloc(0, 16) == nullptr, "gave a payload");
    check::truth("calloc with a zero size returns null", calloc(16, 0) == nullptr, "gave a payload");
    // 0x40000001 * 4 wraps to 4. Without an overflow check this would succeed with a 4-byte
    // payload for a caller expecting over a gigabyte.
    check::truth("calloc whose product wraps to a small number", calloc(0x40000001, 4) == nullptr,
                 "gave a payload");
    expect_layout("refused callocs leave the heap unchanged", start);

    unsigned char *dirty = (unsigned char *)malloc(100);
    memset(dirty, 0xFF, 100);
    free(dirty);
    // 10 * 10 asks for the same 100 bytes as the malloc above, so the block full of 0xFF is handed
    // out again and calloc has to clear it.
    unsigned char *z = (unsigned char *)calloc(10, 10);
    bool zero = z != nullptr;
    for (int i = 0; zero && i < 100; i++) zero = z[i] == 0;
    check::truth("calloc reuses a dirty block zero-filled", z == dirty && zero, "not zero or not reused");
    expect_block("calloc takes a block of count times size", z, 128, true);
    free(z);
}

struct refusal_case {
    const char *name;
    uint32_t request;
};

// With tags, 2147483616 becomes 2147483632, the largest multiple of 16 below 2 to the 31st. One
// byte more rounds up to 2147483648, which no longer fits a signed 32-bit number.
constexpr refusal_case huge_cases[] = {
    {"a request above 2147483616 returns null", 2147483617u},
    {"the largest request returns null", 0xFFFFFFFFu},
    {"a request of 2 GiB returns null", 0x80000000u},
    {"a request the kernel cannot grant returns null", 2147483616u},
};

void huge_rows() {
    char start[512];
    copy_text(start, layout());
    for (const refusal_case &c : huge_cases) check::truth(c.name, malloc(c.request) == nullptr, "gave a payload");
    expect_layout("refused requests leave the heap unchanged", start);

    char *s = arena_start();
    void *big = malloc(100000);
    check::truth("a large request grows the heap", big != nullptr, "no payload");
    // 100000 + 16 is already a multiple of 16, so nothing is added by rounding.
    expect_block("a large request takes its exact block size", big, 100016, true);
    fill(big, 100000, 3);
    check::truth("a large payload is fully usable", filled(big, 100000, 3), "bytes differ");
    free(big);
    layout();
    check::truth("after growth the heap is one free block", layout_problem == nullptr && layout_text[0] == 'F' &&
                 !has_blank(layout_text), layout_text);
    check::truth("the heap still starts at the arena", tag_at(s) == 1, "prologue moved");
}

// Little memory: grow until the kernel refuses, then look at the heap.
void refusal_rows() {
    void *blocks[4096];
    int n = 0;
    while (n < 4096 && (blocks[n] = malloc(60000)) != nullptr) {
        // Marks just the first 16 bytes of each block, enough to notice later if a refused growth
        // writes over a payload.
        fill(blocks[n], 16, n);
        n++;
    }
    log_printf("took %d blocks of 60000 before a refusal", n);
    // Reaching 4096 blocks, about 245 MB, means that no refusal happened, so the run counts as
    // failed unless it is started with less memory.
    check::truth("the heap grew before memory ran out", n > 0 && n < 4096, "no growth or no refusal");
    char before[512];
    // The many equal blocks of 60016 bytes are described as one run, which keeps the text short.
    copy_text(before, layout());
    check::truth("the heap is consistent after a refusal", layout_problem == nullptr,
                 layout_problem ? layout_problem : "");
    check::truth("a second refused request returns null", malloc(60000) == nullptr, "gave a payload");
    expect_layout("a refused growth leaves the heap unchanged", before);
    // Needs 32 bytes, which must come from free space the heap already has, since growing has just
    // been refused.
    void *small = malloc(16);
    check::truth("a small request still fits after a refusal", small != nullptr, "no payload");
    bool intact = true;
    for (int i = 0; i < n; i++) intact = intact && filled(blocks[i], 16, i);
    check::truth("refusals disturb no payload", intact, "bytes differ");
    for (int i = 0; i < n; i++) free(blocks[i]);
    free(small);
    layout();
    check::truth("everything freed leaves one free block", layout_problem == nullptr &&
                 layout_text[0] == 'F' && !has_blank(layout_text), layout_text);
    void *again = malloc(60000);
    check::truth("freed memory serves a request again", again != nullptr, "no payload");
}

// Every page taken before the first malloc: the arena search must end
// with no heap instead of wrapping around the address space.
void exhaustion_rows() {
    char *regions[64];
    int taken = 0;
    char *next = (char *)0x10000000;
    // Starts with 64 MB pieces and halves the size at a refusal without moving next, so smaller
    // and smaller pieces fill what is left. It ends when not even a single page is granted, or
    // after 64 regions.
    for (uint32_t chunk = 0x4000000; chunk >= page && taken < 64;) {
        // The address limit is tested first, so no grant is requested for a range that reaches
        // beyond 0xB0000000.
        if ((uintptr_t)next + chunk <= 0xB0000000u && grant_frames(next, (int)chunk) == 0) {
            regions[taken++] = next;
            next += chunk;
        } else {
            chunk /= 2;
        }
    }
    log_printf("took %d regions up to %p", taken, next);
    check::truth("malloc with no memory left returns null", malloc(1) == nullptr, "gave a payload");
    check::int_equal("mm_checkheap with no heap", mm_checkheap(__LINE__), 1);
    // Pages are returned by the start address of each grant, which is why the regions were
    // recorded.
    for (int i = 0; i < taken; i++) remove_pages(regions[i]);
    void *p = malloc(1);
    // The failed first malloc must not leave the heap marked as set up, or this call could not
    // start it at the usual place.
    check::truth("malloc once memory is back sets the heap up", p == arena_start() + 16, "elsewhere or null");
    expect_layout("the late heap has its usual layout", "A32 F4064");
}

// A damaged heap: the next malloc's check stops the program.
void damage(const char *mode) {
    // The block is 32 bytes with tag 0x21: its header lies at p - 8 and its footer at p + 16, the
    // address damaged below.
    char *p = (char *)malloc(16);
    char *s = arena_start();
    // A sound prologue is 1, size 0 and allocated; 0x10 reads as size 16 and free.
    if (strcmp(mode, "prologue") == 0) tag_at(s) = 0x10;
    // Claims 48 bytes where the header says 32, with the allocated bit left right, so that the
    // size alone differs.
    if (strcmp(mode, "footer-size") == 0) tag_at(p + 16) = 0x31;
    // Keeps the size of 32 and clears the allocated bit, so that the flag alone differs from the
    // header.
    if (strcmp(mode, "footer-alloc") == 0) tag_at(p + 16) = 0x20;
    // The result is ignored because the call is made for its heap check. The log line after it
    // appears only if that check let the program go on.
    malloc(16);
    log_printf("malloc returned after damage to the %s", mode);
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "layout";
    if (strcmp(mode, "layout") == 0) {
        // The order counts: layout_rows needs an untouched heap, and the groups after it expect a
        // single free block, which the group before leaves behind.
        layout_rows();
        realloc_rows();
        calloc_rows();
        huge_rows();
    } else if (strcmp(mode, "refuse") == 0) {
        refusal_rows();
    } else if (strcmp(mode, "exhaust") == 0) {
        exhaustion_rows();
    } else {
        // Any other mode lands here. A name that damage() does not know changes nothing, and both
        // of its mallocs then work on a sound heap.
        damage(mode);
    }
    return check::finish();
}

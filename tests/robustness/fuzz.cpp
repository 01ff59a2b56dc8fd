// fuzz SEED [OPS [GENERATION]]: throws a long pseudo-random stream of bad
// input at the kernel, the same stream for the same seed. Every system
// call is made through `int $N` with registers and argument packets set
// here, so anything can be passed: wild pointers, kernel addresses,
// strings that run off the end of a mapping, packets that straddle an
// unmapped page, huge and negative lengths, garbage exception records and
// handlers. Faulting instructions run with and without a handler, the
// magic instruction gets garbage, and a few forks and threads join in.
//
// The program itself is allowed to lose: a fault without a handler may
// kill it, a garbage resume may send it anywhere. What must hold is that
// the machine ends by itself, repeatably, whatever the program did.
#include <d7e/host_commands.h>
#include <d7e/layout.h>
#include <d7e/syscall_vectors.h>
#include <d7e/ureg.h>
#include <stdint.h>

extern "C" {
// The SDK C library's (setjmp.h): the buffer is six words.
int setjmp(uint32_t *jb) __attribute__((returns_twice));
void longjmp(uint32_t *jb, int value) __attribute__((noreturn));
void fz_recover();
int fz_spawn(void (*fn)(void *), void *stack_top, void *arg);
int fz_int(int vector, uint32_t *regs);
void fz_magic(uint32_t ebx, uint32_t ecx, uint32_t edx);
void fz_fault(int which, uint32_t value);
void fz_handler(void *arg, ureg_t *u);
}

namespace {

// Two granted pages; the page after them is kept unmapped, so that
// strings, packets and records can be laid against its edge.
constexpr uint32_t kZone = 0x40000000;
constexpr uint32_t kZoneSize = 0x2000;
constexpr uint32_t kEdge = kZone + kZoneSize;

constexpr int kSlots = 4;
constexpr int kStackBytes = 16384;

struct Ctx {
    uint32_t rng;
    uint32_t jb[6];
    int ops_left;
    int slot;   // -1: the first thread's own stack
    alignas(16) uint8_t xstack[4096];
};

struct Process {
    int forks_left;
    int depth;
    bool child;
    int generation;
    uint32_t seed;
    int children[8];
    int nchildren;
    bool busy[kSlots];
};

Process g;
Ctx main_ctx;
Ctx slot_ctx[kSlots];
alignas(16) uint8_t slot_stack[kSlots][kStackBytes];
uint8_t scratch[512];
uint32_t packet[8];
uint32_t nonzero_word = 1;
const uint32_t zero_word = 0;
char self_name[] = "fuzz";
char dot[] = ".";
char dotdot[] = "..";
char empty[] = "";
char up_name[] = "../fuzz";
char slash_name[] = "/fuzz";
char x_text[] = "x";
char seed_text[12], ops_text[12], gen_text[12];

// The kernel's calls, straight from its operation table, so that every
// call it has is fuzzed: the vector, and how many argument words it reads
// from its packet (0: none, or one in %esi).
enum Shape { NONE, REG, PACKET };
struct Call {
    uint8_t vector;
    uint8_t packet_words;
};
constexpr Call kCalls[] = {
#define D7E_SYSCALL(vector, name, shape, kinds) \
    {vector, uint8_t(shape == PACKET ? sizeof(kinds) - 1 : 0)},
#include <d7e/syscalls.def>
#undef D7E_SYSCALL
};

uint32_t rnd(Ctx &c) {
    uint32_t x = c.rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c.rng = x;
    return x;
}
bool one_in(Ctx &c, uint32_t n) { return rnd(c) % n == 0; }
const Call &any_call(Ctx &c) { return kCalls[rnd(c) % (sizeof kCalls / sizeof kCalls[0])]; }

uint32_t u32(const void *p) { return uint32_t(uintptr_t(p)); }
uint32_t u32(uint32_t v) { return v; }
template <typename R, typename... A>
uint32_t u32(R (*fn)(A...)) { return uint32_t(uintptr_t(fn)); }

int call(int vector, uint32_t esi) {
    uint32_t regs[6] = {0, 0, 0, 0, esi, 0};
    return fz_int(vector, regs);
}
int call_packet(int vector, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0) {
    uint32_t words[4] = {a, b, c, d};
    return call(vector, u32(words));
}
int grant(uint32_t base, uint32_t len) { return call_packet(D7E_SYS_grant_frames, base, len); }
int remove_pages(uint32_t base) { return call(D7E_SYS_remove_pages, base); }
int swexn(uint32_t esp3, uint32_t eip, uint32_t arg, uint32_t ureg) {
    return call_packet(D7E_SYS_swexn, esp3, eip, arg, ureg);
}
[[noreturn]] void exit_task(int status) {
    call(D7E_SYS_exit_task, uint32_t(status));
    for (;;) {
    }
}

uint32_t xstack_top(Ctx &c) { return u32(c.xstack + sizeof c.xstack); }

void install_handler(Ctx &c) { swexn(xstack_top(c), u32(&fz_handler), u32(&c), 0); }

// Keeps the zone mapped and the page after it unmapped; the program may
// have changed either with its own garbage calls.
void ensure_zone() {
    remove_pages(kEdge);
    if (grant(kZone, kZoneSize) < 0) {
        remove_pages(kZone);
        remove_pages(kZone + 0x1000);
        grant(kZone, kZoneSize);
    }
}

void fill_zone(Ctx &c) {
    ensure_zone();
    // Mostly the last 256 bytes; the whole zone (longer than any string
    // or vector the kernel takes) now and then.
    uint32_t from = one_in(c, 16) ? 0 : kZoneSize - 256;
    uint32_t *w = reinterpret_cast<uint32_t *>(kZone);
    uint32_t pattern = 0x41414141u;  // one long string without its zero
    switch (rnd(c) % 4) {
    case 0: break;
    case 1: pattern = u32(x_text); break;  // a vector that never ends
    case 2: pattern = rnd(c); break;
    default: pattern = 0; break;
    }
    for (uint32_t i = from / 4; i < kZoneSize / 4; ++i) w[i] = pattern;
    if (pattern == 0) w[kZoneSize / 4 - 1] = 0x62626262u;  // a short unterminated tail
}

// A word from the kinds that break kernels.
uint32_t word(Ctx &c) {
    uint32_t r = rnd(c);
    switch (rnd(c) % 16) {
    case 0: return 0;
    case 1: return uint32_t(int32_t(r % 80) - 8);
    case 2: {
        static const uint32_t odd[] = {0xffffffffu, 0x80000000u, 0x7fffffffu, 0xfffffffcu,
                                       0x7ffff000u, 0x80001000u, 0x10000000u, 0xfffff000u};
        return odd[r % 8];
    }
    case 3: return r;
    case 4: return r % D7E_USER_BASE;                       // kernel memory below
    case 5: return D7E_USER_TOP + r % (0u - D7E_USER_TOP);  // kernel memory above
    case 6: return u32(scratch) + r % sizeof scratch;       // valid, maybe unaligned
    case 7: return kEdge - r % 24;                          // against the unmapped page
    case 8: return r % 2 ? u32(&fz_fault) + r % 64 : u32(&zero_word);  // read-only
    case 9: return u32(&r) - r % 64;                        // the stack
    case 10: {
        const char *names[] = {self_name, dot, dotdot, empty, up_name, slash_name,
                               reinterpret_cast<const char *>(kEdge - 7),
                               reinterpret_cast<const char *>(kZone)};
        return u32(names[r % 8]);
    }
    case 11: return kZone + (r % 4) * 0x1000;               // page-aligned, ours
    case 12: return (r & ~0xfffu) | D7E_USER_BASE;          // any page of the user range
    case 13: return D7E_USER_TOP - 0x1000 * (r % 4);
    case 14: {
        int tid = call(D7E_SYS_gettid, 0);
        return uint32_t(tid + int(r % 5) - 2);
    }
    default: return g.nchildren ? uint32_t(g.children[r % uint32_t(g.nchildren)]) : r % 64;
    }
}

// Where a packet goes: a buffer, against the edge, unaligned or anywhere.
uint32_t place_packet(Ctx &c, const uint32_t *words, int n) {
    uint32_t r = rnd(c) % 8;
    uint8_t *at;
    if (r < 4) {
        at = reinterpret_cast<uint8_t *>(packet);
    } else if (r < 6) {
        ensure_zone();
        at = reinterpret_cast<uint8_t *>(kEdge - 4 * (rnd(c) % (n + 1)) - rnd(c) % 4);
    } else if (r == 6) {
        at = scratch + rnd(c) % 64;
    } else {
        return word(c);
    }
    for (int i = 0; i < n * 4; ++i) {
        if (u32(at + i) >= kEdge && u32(at + i) < kEdge + 0x1000) break;
        at[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    }
    return u32(at);
}

void fill_garbage(Ctx &c, uint32_t regs[6]) {
    for (int i = 0; i < 6; ++i) regs[i] = word(c);
}

void do_fork(Ctx &c);
void do_spawn(Ctx &c);

// Calls that would end the run or block it for good are made rarely.
bool tame(Ctx &c, uint8_t v, uint32_t regs[6]) {
    switch (v) {
    case D7E_SYS_fork: do_fork(c); return false;
    case D7E_SYS_spawn_thread: do_spawn(c); return false;
    case D7E_SYS_halt: return one_in(c, 4000);
    case D7E_SYS_exit_task: return one_in(c, g.child ? 60 : 3000);
    case D7E_SYS_exit_thread:
        if (c.slot >= 0 && one_in(c, 30)) {
            g.busy[c.slot] = false;
            return true;
        }
        return c.slot < 0 && !g.child && one_in(c, 3000);
    case D7E_SYS_getchar: return one_in(c, 8);
    case D7E_SYS_deschedule:
        if (!one_in(c, 64)) regs[4] = one_in(c, 2) ? u32(&nonzero_word) : word(c) | 0xc0000000u;
        return true;
    case D7E_SYS_sleep:
        if (int32_t(regs[4]) > 20 && !one_in(c, 64)) regs[4] %= 20;
        return true;
    default: return true;
    }
}

void garbage_call(Ctx &c) {
    const Call &pick = any_call(c);
    uint8_t v = pick.vector;
    uint32_t regs[6];
    fill_garbage(c, regs);
    if (int n = pick.packet_words) {
        uint32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = word(c);
        regs[4] = place_packet(c, words, n);
    }
    if (!tame(c, v, regs)) return;
    fz_int(v, regs);
}

// Arguments made to hit one limit or edge of one call.
void crafted_call(Ctx &c) {
    if (one_in(c, 4)) fill_zone(c);
    else ensure_zone();
    uint32_t edge_len = 1 + rnd(c) % 16;
    uint32_t at_edge = kEdge - edge_len;
    uint32_t huge = one_in(c, 2) ? 0x7fffffffu : 0x80000000u + rnd(c) % 0x1000;
    uint32_t words[4];
    int vector = D7E_SYS_print;
    switch (rnd(c) % 14) {
    case 0: {  // print: running over the edge, huge, negative, kernel
        uint32_t lens[] = {edge_len + 1, huge, 0xffffffffu, 0, edge_len};
        uint32_t bufs[] = {at_edge, u32(scratch), word(c), 0xbffffff0u};
        words[0] = lens[rnd(c) % 5];
        words[1] = bufs[rnd(c) % 4];
        break;
    }
    case 1: {  // readline: nothing here may block; only bad buffers
        uint32_t lens[] = {edge_len + 1, huge, 0xffffffffu, 0x1001};
        vector = D7E_SYS_readline;
        words[0] = lens[rnd(c) % 4];
        words[1] = one_in(c, 2) ? at_edge : u32(&fz_fault);
        if (words[0] == 0x1001) words[1] = kEdge - 0x1000;
        break;
    }
    case 2:  // get_cursor into read-only, straddling or kernel memory
        words[0] = one_in(c, 2) ? kEdge - 2 : u32(&zero_word);
        words[1] = one_in(c, 2) ? u32(scratch) : word(c);
        call(D7E_SYS_get_cursor, place_packet(c, words, 2));
        return;
    case 3: {  // read_file: names off the edge, bad counts and offsets
        words[0] = one_in(c, 3) ? kEdge - 7 : one_in(c, 2) ? u32(self_name) : u32(dot);
        words[1] = one_in(c, 2) ? at_edge : u32(scratch);
        uint32_t counts[] = {edge_len + 1, huge, 0xffffffffu, sizeof scratch, 0};
        words[2] = counts[rnd(c) % 5];
        uint32_t offsets[] = {0, 0xffffffffu, 0x7fffffffu, rnd(c) % 0x10000, 0x80000000u};
        words[3] = offsets[rnd(c) % 5];
        call(D7E_SYS_read_file, place_packet(c, words, 4));
        return;
    }
    case 4: {  // exec: names and vectors that run off the edge or never end
        uint32_t *vec = reinterpret_cast<uint32_t *>(scratch);
        vec[0] = one_in(c, 2) ? kEdge - 7 : u32(self_name);
        vec[1] = one_in(c, 2) ? u32(kZone) : word(c);
        vec[2] = 0;
        uint32_t names[] = {kEdge - 7, kZone, u32(self_name), u32(up_name), word(c)};
        uint32_t vecs[] = {kEdge - 4, kZone, u32(vec), word(c), kEdge - 8};
        words[0] = names[rnd(c) % 5];
        words[1] = vecs[rnd(c) % 5];
        call(D7E_SYS_exec, place_packet(c, words, 2));
        return;
    }
    case 5: {  // swexn: bad stacks, bad handlers, records off the edge
        uint32_t stacks[] = {D7E_USER_BASE, D7E_USER_BASE + 1, D7E_USER_TOP, D7E_USER_TOP + 1,
                             0x1000, xstack_top(c), kEdge, kZone + 8};
        uint32_t eips[] = {0, 0xc0000000u, D7E_USER_BASE - 1, u32(&fz_handler), word(c)};
        words[0] = stacks[rnd(c) % 8];
        words[1] = eips[rnd(c) % 5];
        words[2] = u32(&c);
        words[3] = one_in(c, 2) ? kEdge - 4 * (1 + rnd(c) % 20) : word(c);
        call(D7E_SYS_swexn, place_packet(c, words, 4));
        return;
    }
    case 6: {  // swexn resume into garbage, with our handler to come back
        ureg_t u;
        uint32_t *w = reinterpret_cast<uint32_t *>(&u);
        for (unsigned i = 0; i < sizeof u / 4; ++i) w[i] = word(c);
        u.cs = 0x1b;
        u.ss = u.ds = u.es = u.fs = u.gs = 0x23;
        u.eflags = one_in(c, 4) ? rnd(c) : rnd(c) & 0x00240cd5u;
        if (one_in(c, 8)) u.cs = 0x08;
        if (one_in(c, 2)) u.esp = u32(c.xstack + 1024);
        if (one_in(c, 4)) u.eip = u32(&fz_recover), u.eax = u32(&c);
        swexn(xstack_top(c), u32(&fz_handler), u32(&c), u32(&u));
        return;
    }
    case 7: {  // grant_frames: kernel, wrapping, unaligned, negative, over the image
        uint32_t bases[] = {0, 0x00fff000u, D7E_USER_TOP - 0x1000, 0xfffff000u, kZone + 1,
                            D7E_USER_BASE, D7E_USER_TOP - 0x4000, kEdge};
        uint32_t lens[] = {0x2000, 0x1000, 0xfffff000u, 0x80000000u, 0x1001, 0, 0x7ffff000u};
        words[0] = bases[rnd(c) % 8];
        words[1] = lens[rnd(c) % 7];
        int r = call(D7E_SYS_grant_frames, place_packet(c, words, 2));
        if (r == 0 && words[0] != kEdge) remove_pages(words[0]);
        else if (words[0] == kEdge) remove_pages(kEdge);
        return;
    }
    case 8: {  // remove_pages of the image, the stack, inside a grant
        uint32_t addrs[] = {D7E_USER_BASE, D7E_USER_TOP - 0x1000, kZone + 0x1000, kZone + 4,
                            0, 0xfffff000u};
        call(D7E_SYS_remove_pages, addrs[rnd(c) % 6]);
        return;
    }
    case 9: {  // wait and deschedule with words that are not theirs
        uint32_t ptrs[] = {u32(&nonzero_word), kEdge - 2, 0xc0000000u, 0x10, u32(&fz_fault)};
        bool wait = one_in(c, 2);
        if (wait) ptrs[0] = u32(&zero_word);
        call(wait ? D7E_SYS_wait : D7E_SYS_deschedule, ptrs[rnd(c) % 5]);
        return;
    }
    case 10: {  // console limits
        int32_t rows[] = {-1, 0, 24, 25, 0x7fffffff, int32_t(0x80000000u)};
        words[0] = uint32_t(rows[rnd(c) % 6]);
        words[1] = uint32_t(rows[rnd(c) % 6] * 4);
        call(D7E_SYS_set_cursor, place_packet(c, words, 2));
        call(D7E_SYS_set_text_color, uint32_t(rows[rnd(c) % 6] * 11));
        return;
    }
    case 11: {  // threads that do not exist or are not asleep
        int32_t tids[] = {0, -1, int32_t(0x80000000u), call(D7E_SYS_gettid, 0), 0x7fffffff, 1};
        call(one_in(c, 2) ? D7E_SYS_make_runnable : D7E_SYS_yield, uint32_t(tids[rnd(c) % 6]));
        return;
    }
    case 12:  // exec of this program again, a couple of generations deep
        if (g.generation < 2 && one_in(c, 8)) {
            uint32_t *vec = reinterpret_cast<uint32_t *>(scratch);
            uint32_t seed = rnd(c);
            for (int i = 0; i < 10; ++i) seed_text[i] = char('0' + (seed >> (3 * i)) % 8);
            seed_text[10] = 0;
            ops_text[0] = '3', ops_text[1] = '0', ops_text[2] = '0', ops_text[3] = 0;
            gen_text[0] = char('1' + g.generation), gen_text[1] = 0;
            vec[0] = u32(self_name);
            vec[1] = u32(seed_text);
            vec[2] = u32(ops_text);
            vec[3] = u32(gen_text);
            vec[4] = 0;
            call_packet(D7E_SYS_exec, u32(self_name), u32(vec));
        }
        return;
    default: {  // any packet call with its packet across the edge
        const Call &pick = any_call(c);
        uint8_t v = pick.vector;
        int n = pick.packet_words;
        if (!n) return;
        for (int i = 0; i < 4; ++i) words[i] = word(c);
        uint32_t esi = kEdge - 4 * (1 + rnd(c) % n);
        for (uint32_t a = esi, i = 0; a < kEdge; a += 4, ++i)
            *reinterpret_cast<uint32_t *>(a) = words[i];
        call(v, esi);
        return;
    }
    }
    call(vector, place_packet(c, words, 2));
}

void magic(Ctx &c) {
    static const uint32_t codes[] = {D7E_HOST_LOG,        D7E_HOST_FAIL_MARK, D7E_HOST_OFFER_LINE,
                                     D7E_HOST_TEST_END,   0x0d7e0001u,        0x0d7e8000u,
                                     0x0d7e0004u};
    uint32_t ebx = one_in(c, 4) ? word(c) : codes[rnd(c) % 7];
    if (ebx == D7E_HOST_FAIL_MARK && !one_in(c, 8)) ebx = D7E_HOST_LOG;
    if (one_in(c, 4)) fill_zone(c);
    uint32_t ecx = one_in(c, 3) ? kEdge - rnd(c) % 8 : word(c);
    fz_magic(ebx, ecx, word(c));
}

void fault(Ctx &c) {
    int which = int(rnd(c) % 32);
    // Without a handler a fault ends the task: often in a child, seldom
    // in the first task, whose end ends the run.
    if (g.child ? one_in(c, 15) : one_in(c, 2500)) swexn(0, 0, 0, 0);
    fz_fault(which, word(c));
}

void random_int(Ctx &c) {
    uint32_t v = rnd(c) % 256;
    // These would end or fork the run, or start a thread on this stack.
    if (v == D7E_SYS_fork || v == D7E_SYS_spawn_thread || v == D7E_SYS_halt || v == D7E_SYS_exit_task ||
        v == D7E_SYS_exit_thread)
        v = D7E_SYS_gettid;
    uint32_t regs[6];
    fill_garbage(c, regs);
    if (v == D7E_SYS_getchar && !one_in(c, 8)) return;
    if (v == D7E_SYS_deschedule) regs[4] = u32(&nonzero_word);
    if (v == D7E_SYS_sleep && int32_t(regs[4]) > 20) regs[4] %= 20;
    fz_int(int(v), regs);
}

void fuzz_loop(Ctx &c);

void helper(void *arg) {
    Ctx &c = *static_cast<Ctx *>(arg);
    fuzz_loop(c);
    if (c.slot >= 0) g.busy[c.slot] = false;
}

void do_spawn(Ctx &c) {
    for (int i = 0; i < kSlots; ++i) {
        if (g.busy[i]) continue;
        g.busy[i] = true;
        Ctx &n = slot_ctx[i];
        n.rng = rnd(c) | 1;
        n.ops_left = int(30 + rnd(c) % 70);
        n.slot = i;
        if (fz_spawn(&helper, slot_stack[i] + kStackBytes, &n) < 0) g.busy[i] = false;
        return;
    }
}

void do_fork(Ctx &c) {
    if (g.forks_left <= 0) return;
    g.forks_left--;
    uint32_t regs[6];
    fill_garbage(c, regs);
    int id = fz_int(D7E_SYS_fork, regs);
    if (id == 0) {
        g.child = true;
        g.depth++;
        g.forks_left = g.depth < 2 ? 1 : 0;
        g.nchildren = 0;
        for (int i = 0; i < kSlots; ++i) g.busy[i] = i == c.slot;
        c.rng ^= 0x9e3779b9u;
        if (c.rng == 0) c.rng = 1;
        if (c.ops_left > 100) c.ops_left = 100;
        return;
    }
    if (id > 0 && g.nchildren < 8) g.children[g.nchildren++] = id;
    if (id > 0 && one_in(c, 2)) {
        uint32_t status_ptrs[] = {0, u32(scratch), u32(scratch + 1)};
        call(D7E_SYS_wait, status_ptrs[rnd(c) % 3]);
    }
}

void one_op(Ctx &c) {
    uint32_t r = rnd(c) % 32;
    if (r < 14) garbage_call(c);
    else if (r < 20) crafted_call(c);
    else if (r < 22) magic(c);
    else if (r < 26) fault(c);
    else if (r < 27) {
        if (one_in(c, 3)) do_fork(c);
    } else if (r < 28) {
        if (one_in(c, 3)) do_spawn(c);
    } else if (r < 31) random_int(c);
    else fill_zone(c);
}

void fuzz_loop(Ctx &c) {
    while (c.ops_left > 0) {
        c.ops_left--;
        if (setjmp(c.jb) == 0) {
            install_handler(c);
            one_op(c);
        }
    }
}

uint32_t parse(const char *s, uint32_t fallback) {
    if (!s) return fallback;
    uint32_t v = 0;
    bool any = false;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + uint32_t(*s - '0'), any = true;
    return any ? v : fallback;
}

}  // namespace

extern "C" void fz_handler(void *arg, ureg_t *u) {
    Ctx &c = *static_cast<Ctx *>(arg);
    if (one_in(c, 2)) longjmp(c.jb, 1);
    // Resume through swexn with a record that leads back to the loop;
    // sometimes spoiled, so that swexn refuses it and we jump instead.
    ureg_t r = *u;
    r.eip = u32(&fz_recover);
    r.eax = u32(&c);
    r.esp = u32(c.xstack + 1024);
    r.eflags &= 0x00240cd5u;
    switch (rnd(c) % 8) {
    case 0: r.eflags |= 0x3000; break;   // IOPL
    case 1: r.cs = 0x08; break;          // kernel code
    case 2: r.ss = 0x10; break;
    case 3: r.eflags |= 0x100; break;    // trap flag
    default: break;
    }
    swexn(xstack_top(c), u32(&fz_handler), u32(&c), u32(&r));
    longjmp(c.jb, 3);
}

namespace {

bool same(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// "fault ROW [handler]": one row of the fault table, alone. The handler
// logs the cause it was given and ends the task with 100 + cause.
extern "C" void fz_report_handler(void *, ureg_t *u) {
    char line[] = "cause=000";
    line[6] = char('0' + u->cause / 100 % 10);
    line[7] = char('0' + u->cause / 10 % 10);
    line[8] = char('0' + u->cause % 10);
    fz_magic(D7E_HOST_LOG, u32(line), 0);
    exit_task(100 + int(u->cause));
}

// "repeat ROW": the same fault three times in a row, each served by a
// handler that logs its cause and comes back for the next.
volatile int rounds;
extern "C" void fz_repeat_handler(void *, ureg_t *u) {
    char line[] = "cause=000";
    line[6] = char('0' + u->cause / 100 % 10);
    line[7] = char('0' + u->cause / 10 % 10);
    line[8] = char('0' + u->cause % 10);
    fz_magic(D7E_HOST_LOG, u32(line), 0);
    longjmp(main_ctx.jb, 1);
}

[[noreturn]] void repeat_fault(char **argv) {
    setjmp(main_ctx.jb);
    if (rounds < 3) {
        rounds = rounds + 1;
        swexn(xstack_top(main_ctx), u32(&fz_repeat_handler), 0, 0);
        fz_fault(int(parse(argv[2], 0)), 0);
    }
    exit_task(0);
}

[[noreturn]] void single_fault(int argc, char **argv) {
    if (argc > 3 && same(argv[3], "handler"))
        swexn(xstack_top(main_ctx), u32(&fz_report_handler), 0, 0);
    fz_fault(int(parse(argv[2], 0)), 0);
    exit_task(0);
}

}  // namespace

extern "C" __attribute__((section(".text.entry"), noreturn))
void program_entry(int argc, char **argv, void *, void *) {
    if (argc > 2 && same(argv[1], "fault")) single_fault(argc, argv);
    if (argc > 2 && same(argv[1], "repeat")) repeat_fault(argv);
    if (argc > 1 && same(argv[1], "forge")) {
        // A failed verdict whose label tries to pass for the machine's
        // own stop line.
        static char label[] = "x\nmachine: halted\nmachine: timed out";
        fz_magic(D7E_HOST_TEST_END, u32(label), 0);
        exit_task(0);
    }
    g.seed = argc > 1 ? parse(argv[1], 1) : 1;
    int ops = int(argc > 2 ? parse(argv[2], 600) : 600);
    g.generation = int(argc > 3 ? parse(argv[3], 0) : 0);
    g.forks_left = 3;
    main_ctx.rng = g.seed * 2654435761u + 0x1234567u;
    if (main_ctx.rng == 0) main_ctx.rng = 1;
    main_ctx.ops_left = ops;
    main_ctx.slot = -1;
    ensure_zone();
    fuzz_loop(main_ctx);
    exit_task(g.child ? int(main_ctx.rng % 7) : 0);
}

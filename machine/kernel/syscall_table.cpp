// The dispatch table and the trace printer, both generated from the one
// list of operations.
#include "kernel/syscalls.h"

#include "kernel/exceptions.h"
#include "text/hex.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace d7e {
namespace {

// Rows stand in the order of the list, not by vector; kIndex below gives the lookup by vector. The
// same list declares the sys_ functions in the header, so a row and its handler's declaration
// cannot drift apart.
constexpr SyscallInfo kSyscalls[] = {
#define D7E_SYSCALL(vector, name, shape, kinds) \
    {vector, #name, SyscallShape::shape, kinds, &sys_##name},
#include <d7e/syscalls.def>
#undef D7E_SYSCALL
};

// The table is checked as it is compiled, so that a wrong line in it stops
// the build instead of reaching a running kernel.
constexpr bool known_kind(char c) {
    return c == 'i' || c == 'p' || c == 's' || c == 'v' || c == 'b';
}

// One letter stands for one argument, so the length of the string is the count.
constexpr size_t arity(const SyscallInfo &info) { return std::char_traits<char>::length(info.kinds); }

// Applies one rule to the whole table. Being constexpr, it can be the condition of a
// static_assert, with a separate message for each rule.
constexpr bool each_call(bool (*ok)(const SyscallInfo &)) {
    for (const SyscallInfo &info : kSyscalls)
        if (!ok(info)) return false;
    return true;
}

// A no-argument stub passes nothing, a register stub one word, a packet
// stub two or more, and the packet fits the words a call is decoded into.
constexpr bool arity_fits_shape(const SyscallInfo &info) {
    size_t n = arity(info);
    switch (info.shape) {
    case SyscallShape::NONE: return n == 0;
    case SyscallShape::REG: return n == 1;
    case SyscallShape::PACKET: return n >= 2;
    }
    // Reached only by a shape outside the enumerators; such a row fails the check.
    return false;
}
constexpr bool packet_fits_args(const SyscallInfo &info) {
    return arity(info) <= std::size(SysArgs{}.word);
}
constexpr bool kinds_known(const SyscallInfo &info) {
    for (size_t n = 0; info.kinds[n]; ++n)
        if (!known_kind(info.kinds[n])) return false;
    return true;
}
// A buffer's length is the int argument just before it.
constexpr bool buffers_follow_lengths(const SyscallInfo &info) {
    // describe_call depends on this, since it takes a buffer's length from the word before it:
    // "ib" passes, while "b" alone or "pb" does not.
    for (size_t n = 0; info.kinds[n]; ++n)
        if (info.kinds[n] == 'b' && (n == 0 || info.kinds[n - 1] != 'i')) return false;
    return true;
}
// make_index stores by vector without a test of its own: a vector above 255 would fall outside its
// array, and of two equal vectors the later row would replace the earlier.
constexpr bool vectors_unique_and_in_range() {
    for (size_t a = 0; a < std::size(kSyscalls); ++a) {
        if (kSyscalls[a].vector > 255) return false;
        for (size_t b = a + 1; b < std::size(kSyscalls); ++b)
            if (kSyscalls[a].vector == kSyscalls[b].vector) return false;
    }
    return true;
}

static_assert(each_call(arity_fits_shape), "syscalls.def: argument count does not fit the stub shape");
static_assert(each_call(packet_fits_args), "syscalls.def: more packet words than SysArgs holds");
static_assert(each_call(kinds_known), "syscalls.def: unknown argument kind letter");
static_assert(each_call(buffers_follow_lengths), "syscalls.def: a 'b' argument must follow an 'i'");
static_assert(vectors_unique_and_in_range(), "syscalls.def: vectors must be unique and below 256");

// Vectors without a row stay nullptr, which is how find_syscall reports that there is no such
// call.
constexpr std::array<const SyscallInfo *, 256> make_index() {
    std::array<const SyscallInfo *, 256> index{};
    for (const SyscallInfo &info : kSyscalls) index[info.vector] = &info;
    return index;
}
constexpr std::array<const SyscallInfo *, 256> kIndex = make_index();

constexpr size_t kTraceText = 40;   // characters of a string or buffer shown

// Escapes control and non-ASCII bytes so that a traced string stays on one line. The loop variable
// is unsigned because a plain char may be signed: byte 0xe9 would then be negative and print as
// \xffffffe9. The cut mark goes after the closing quote, apart from the text itself.
std::string quoted(const std::string &bytes, bool cut) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') { out += '\\'; out += char(c); }
        else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else out += char(c);
    }
    out += '"';
    if (cut) out += "...";
    return out;
}

std::string show_string(const GuestMemory &memory, uint32_t addr) {
    if (addr == 0) return "NULL";
    auto text = memory.read_string(addr, kTraceText);
    if (text) return quoted(*text, false);
    // Longer than shown, or unreadable: show what can be read.
    std::string part;
    // Reads one byte at a time, so text that runs into an unreadable address is still shown up to
    // that point.
    for (size_t i = 0; i < kTraceText; ++i) {
        uint8_t c;
        if (!memory.read(addr + uint32_t(i), std::span<uint8_t>(&c, 1))) break;
        part.push_back(char(c));
    }
    if (part.empty()) return hex(addr) + " (unreadable)";
    return quoted(part, true);
}

std::string show_vector(const GuestMemory &memory, uint32_t addr) {
    if (addr == 0) return "NULL";
    std::string out = "[";
    // Shows at most eight entries and does not look for a terminator after them, so a vector of
    // exactly eight strings also ends in ", ...".
    for (int i = 0; i < 8; ++i) {
        uint8_t word[4];
        if (!memory.read(addr + 4u * i, word)) return out + "?]";
        uint32_t entry;
        std::memcpy(&entry, word, 4);
        if (entry == 0) return out + "]";
        if (i) out += ", ";
        out += show_string(memory, entry);
    }
    return out + ", ...]";
}

std::string show_buffer(const GuestMemory &memory, uint32_t addr, int32_t len) {
    // Without a positive length there is nothing to quote, and a negative one must not reach the
    // cast to size_t. A length of 100 shows 40 bytes and the cut mark.
    if (len <= 0) return hex(addr);
    size_t n = std::min<size_t>(size_t(len), kTraceText);
    std::vector<uint8_t> bytes(n);
    if (!memory.read(addr, bytes)) return hex(addr) + " (unreadable)";
    return quoted(std::string(bytes.begin(), bytes.end()), size_t(len) > n);
}

}  // namespace

// Slots of vectors without a call stay empty, and calling an empty std::function throws, so check
// a vector with is_kernel_vector before using its slot.
SyscallHandlers::SyscallHandlers() : exception_(&deliver_exception) {
    for (const SyscallInfo &info : kSyscalls) handlers_[info.vector] = info.fn;
}

void SyscallHandlers::wrap_exception(ExceptionWrapper wrapper) {
    // The current handler moves into the closure before the closure takes its place. Wrapping
    // twice therefore nests: the wrapper added last runs first, and the handler it receives is the
    // earlier wrapper.
    exception_ = [deliver = std::move(exception_), wrapper = std::move(wrapper)](
                     Kernel &k, Thread &t, const CpuEvent &e) { wrapper(deliver, k, t, e); };
}

void SyscallHandlers::wrap(uint32_t vector, Wrapper wrapper) {
    // An empty slot would give the wrapper a handler that cannot be called, so this is refused at
    // once.
    if (!find_syscall(vector)) throw std::logic_error("no call to wrap at vector " + hex(vector));
    SyscallHandler &slot = handlers_[vector];
    slot = [call = std::move(slot), wrapper = std::move(wrapper)](Kernel &k, Thread &t,
                                                                  const SysArgs &a) {
        return wrapper(call, k, t, a);
    };
}

const SyscallInfo *find_syscall(uint32_t vector) { return vector < 256 ? kIndex[vector] : nullptr; }

bool is_kernel_vector(uint32_t vector) { return find_syscall(vector) != nullptr; }

std::string describe_call(const SyscallInfo &info, const SysArgs &args, const GuestMemory &memory) {
    std::string out = info.name;
    out += '(';
    for (size_t n = 0; info.kinds[n]; ++n) {
        if (n) out += ", ";
        uint32_t w = args.word[n];
        switch (info.kinds[n]) {
        case 'i': out += std::to_string(int32_t(w)); break;
        case 's': out += show_string(memory, w); break;
        case 'v': out += show_vector(memory, w); break;
        // The length is the preceding word, read as signed so that a negative one shows only the
        // address.
        case 'b': out += show_buffer(memory, w, n ? args.i(int(n) - 1) : 0); break;
        default: out += hex(w); break;
        }
    }
    return out + ')';
}

}  // namespace d7e

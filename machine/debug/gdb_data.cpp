// The data packets: registers, memory, and the breakpoints and
// watchpoints kept per program.
#include "debug/gdb_stub.h"

#include <algorithm>

#include "debug/gdb_hex.h"
#include "debug/i386_registers.h"
#include "kernel/kernel.h"

namespace d7e {
namespace {

// Watchpoints a program may have, and the largest range one covers: each
// access to a page that holds one runs alone, so they stay few and small.
constexpr size_t kMaxWatchpoints = 64;
constexpr uint32_t kMaxWatchLength = 1u << 20;

}  // namespace

const std::vector<uint32_t> &GdbStub::breakpoints_for(const Task &task) {
    static const std::vector<uint32_t> none;
    auto it = breakpoints_.find(task.name);
    return it == breakpoints_.end() ? none : it->second;
}

const std::vector<Watch> &GdbStub::watchpoints_for(const Task &task) {
    static const std::vector<Watch> none;
    auto it = watchpoints_.find(task.name);
    return it == watchpoints_.end() ? none : it->second;
}

std::string GdbStub::read_registers(Kernel &kernel) {
    Thread *t = general_thread(kernel);
    if (!t) return "E01";
    std::vector<uint8_t> bytes = read_gdb_registers(t->regs, kernel.fpu_of(*t));
    return hex_bytes(bytes);
}

// Writes what may change (general registers, eip, eflags) and leaves the
// rest; gdb sends every register even to change one.
std::string GdbStub::write_registers(Kernel &kernel, const std::string &hex_text) {
    Thread *t = general_thread(kernel);
    auto bytes = unhex(hex_text);
    if (!t || !bytes || bytes->size() < 40) return "E01";
    for (int n = 0; n < 10; ++n)
        write_gdb_register(n, std::vector<uint8_t>(bytes->begin() + 4 * n, bytes->begin() + 4 * n + 4),
                           t->regs);
    return "OK";
}

// "pN": register N of the general thread.
std::string GdbStub::read_register(Kernel &kernel, const std::string &args) {
    auto n = parse_hex(args);
    Thread *t = general_thread(kernel);
    std::vector<uint8_t> bytes;
    if (n && t) bytes = read_gdb_register(int(*n), t->regs, kernel.fpu_of(*t));
    return bytes.empty() ? "E01" : hex_bytes(bytes);
}

// "PN=value": the register, if it is one that may change.
std::string GdbStub::write_register(Kernel &kernel, const std::string &args) {
    size_t eq = args.find('=');
    auto n = parse_hex(args.substr(0, eq));
    auto bytes = eq == std::string::npos ? std::nullopt : unhex(args.substr(eq + 1));
    Thread *t = general_thread(kernel);
    return n && bytes && t && write_gdb_register(int(*n), *bytes, t->regs) ? "OK" : "E01";
}

// As many bytes as the task's mappings allow from addr on; an error when
// not even the first one is readable.
std::string GdbStub::read_memory(Kernel &kernel, const std::string &args) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t || !parse_range(args, addr, length, tail)) return "E01";
    length = std::min<uint32_t>(length, kMaxMemoryRead);
    std::vector<uint8_t> bytes(length);
    if (length > 0 && !t->task->space->read(addr, bytes)) {
        size_t n = 0;
        while (n < length && t->task->space->read(addr + uint32_t(n), std::span<uint8_t>(&bytes[n], 1))) ++n;
        if (n == 0) return "E14";
        bytes.resize(n);
    }
    return hex_bytes(bytes);
}

// Writes go through the same checks as the program's own stores: its code
// and anything unmapped or read-only are refused.
std::string GdbStub::write_memory(Kernel &kernel, const std::string &args) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t || !parse_range(args, addr, length, tail)) return "E01";
    auto bytes = unhex(tail);
    if (!bytes || bytes->size() != length) return "E01";
    return t->task->space->write(addr, *bytes) ? "OK" : "E14";
}

// Z0/Z1 (software and hardware breakpoints alike) for the program of the
// general thread's task; Z2-Z4 are watchpoints.
std::string GdbStub::set_breakpoint(Kernel &kernel, const std::string &args, bool insert) {
    if (args.size() >= 2 && args[0] >= '2' && args[0] <= '4' && args[1] == ',')
        return set_watchpoint(kernel, args, insert);
    if (args.size() < 2 || (args[0] != '0' && args[0] != '1') || args[1] != ',') return "";
    size_t comma = args.find(',', 2);
    auto addr = parse_hex(std::string_view(args).substr(2, comma == std::string::npos ? comma : comma - 2));
    Thread *t = general_thread(kernel);
    if (!t) t = kernel.thread(stop_.tid);
    if (!addr || !t || !t->task) return "E01";
    std::vector<uint32_t> &list = breakpoints_[t->task->name];
    auto at = std::lower_bound(list.begin(), list.end(), *addr);
    bool present = at != list.end() && *at == *addr;
    if (insert && !present) list.insert(at, *addr);
    if (!insert && present) list.erase(at);
    return "OK";
}

// Z2 (write), Z3 (read) and Z4 (access) "N,addr,length" for the program of
// the general thread's task.
std::string GdbStub::set_watchpoint(Kernel &kernel, const std::string &args, bool insert) {
    uint32_t addr, length;
    std::string_view tail;
    Thread *t = general_thread(kernel);
    if (!t) t = kernel.thread(stop_.tid);
    if (!parse_range(std::string_view(args).substr(2), addr, length, tail) || !t || !t->task) return "E01";
    static constexpr uint32_t kKinds[] = {kWrite, kRead, kRead | kWrite};
    Watch watch{addr, length, kKinds[args[0] - '2']};
    std::vector<Watch> &list = watchpoints_[t->task->name];
    auto at = std::find(list.begin(), list.end(), watch);
    if (!insert) {
        if (at != list.end()) list.erase(at);
        return "OK";
    }
    if (at != list.end()) return "OK";
    if (length == 0 || length > kMaxWatchLength || uint64_t(addr) + length > 0x100000000ull ||
        list.size() >= kMaxWatchpoints)
        return "E01";
    list.push_back(watch);
    return "OK";
}

}  // namespace d7e

// Register numbering, sizes and the target description for gdb.
#include "debug/i386_registers.h"

#include <cstring>

namespace d7e {
namespace {

// A name's position here is its register number, 0 to 15, so the order must match general() for 0
// to 9 and segment() for 10 to 15.
constexpr const char *kGeneralNames[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                         "eip", "eflags", "cs", "ss", "ds", "es", "fs", "gs"};
// These become registers 24 to 31; the values array in read_gdb_register() must list its entries
// in the same order.
constexpr const char *kFloatControlNames[] = {"fctrl", "fstat", "ftag",  "fiseg",
                                              "fioff", "foseg", "fooff", "fop"};

std::string build_target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n<architecture>i386</architecture>\n"
        "<feature name=\"org.gnu.gdb.i386.core\">\n"
        "<flags id=\"i386_eflags\" size=\"4\">"
        "<field name=\"CF\" start=\"0\" end=\"0\"/><field name=\"\" start=\"1\" end=\"1\"/>"
        "<field name=\"PF\" start=\"2\" end=\"2\"/><field name=\"AF\" start=\"4\" end=\"4\"/>"
        "<field name=\"ZF\" start=\"6\" end=\"6\"/><field name=\"SF\" start=\"7\" end=\"7\"/>"
        "<field name=\"TF\" start=\"8\" end=\"8\"/><field name=\"IF\" start=\"9\" end=\"9\"/>"
        "<field name=\"DF\" start=\"10\" end=\"10\"/><field name=\"OF\" start=\"11\" end=\"11\"/>"
        "<field name=\"AC\" start=\"18\" end=\"18\"/><field name=\"ID\" start=\"21\" end=\"21\"/>"
        "</flags>\n";
    // One counter runs through all the groups, so their order fixes the numbering: 16 general, 8
    // x87, 8 control, 8 SSE and mxcsr give 0 to 40, which must agree with kGdbRegisterCount.
    int n = 0;
    for (const char *name : kGeneralNames) {
        // The type is chosen before n++ below moves on to the next register: esp (4) and ebp (5)
        // are data pointers, eip (8) a code pointer.
        const char *type = n == 4 || n == 5 ? "data_ptr" : n == 8 ? "code_ptr"
                         : n == 9 ? "i386_eflags" : "int32";
        x += "<reg name=\"" + std::string(name) + "\" bitsize=\"32\" type=\"" + type +
             "\" regnum=\"" + std::to_string(n++) + "\"/>\n";
    }
    for (int i = 0; i < 8; ++i)
        x += "<reg name=\"st" + std::to_string(i) + "\" bitsize=\"80\" type=\"i387_ext\" regnum=\"" +
             std::to_string(n++) + "\"/>\n";
    for (const char *name : kFloatControlNames)
        x += "<reg name=\"" + std::string(name) + "\" bitsize=\"32\" type=\"int\" group=\"float\" regnum=\"" +
             std::to_string(n++) + "\"/>\n";
    x += "</feature>\n<feature name=\"org.gnu.gdb.i386.sse\">\n";
    for (int i = 0; i < 8; ++i)
        x += "<reg name=\"xmm" + std::to_string(i) + "\" bitsize=\"128\" type=\"uint128\" regnum=\"" +
             std::to_string(n++) + "\"/>\n";
    x += "<reg name=\"mxcsr\" bitsize=\"32\" type=\"int\" group=\"vector\" regnum=\"" +
         std::to_string(n++) + "\"/>\n</feature>\n</target>\n";
    return x;
}

// Lowest byte first: 0x12345678 is appended as 78 56 34 12.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The pointer leads into the caller's r, so it serves both reading and writing; nullptr tells the
// caller to try the other register groups.
uint32_t *general(Registers &r, int n) {
    uint32_t *order[] = {&r.eax, &r.ecx, &r.edx, &r.ebx, &r.esp, &r.ebp, &r.esi, &r.edi, &r.eip, &r.eflags};
    return n >= 0 && n < 10 ? order[n] : nullptr;
}

// Callers check that n is 10 to 15 first; any value but 10 yields the data selector.
uint32_t segment(int n) {
    return n == 10 ? kUserCodeSelector : kUserDataSelector;  // cs; ss, ds, es, fs, gs
}

}  // namespace

const std::string &i386_target_xml() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string xml = build_target_xml();
    return xml;
}

std::vector<uint8_t> read_gdb_register(int n, const Registers &regs, const FpuState &fpu) {
    std::vector<uint8_t> out;
    // general() needs a non-const Registers, so it gets a copy and regs stays untouched.
    Registers r = regs;
    if (uint32_t *g = general(r, n)) {
        put32(out, *g);
    } else if (n >= 10 && n < 16) {
        put32(out, segment(n));
    } else if (n >= 16 && n < 24) {
        // st(i) is the physical register top + i.
        unsigned top = (fpu.status >> 11) & 7;
        // The top field is bits 11 to 13 of the status word, and the mask wraps the index: with
        // top 7, st1 (n = 17) is physical register (7 + 1) & 7 = 0.
        const FpuState::X87Register &x = fpu.x87[(top + unsigned(n - 16)) & 7];
        // Eight mantissa bytes, then two of exponent, make up the 80 bits the target description
        // declares.
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(x.mantissa >> (8 * i)));
        out.push_back(uint8_t(x.exponent));
        out.push_back(uint8_t(x.exponent >> 8));
    } else if (n >= 24 && n < 32) {
        // The two zeros stand for fiseg and foseg, which always read as 0.
        uint32_t values[] = {fpu.control, fpu.status,  fpu.tags,         0,
                             fpu.last_instruction, 0, fpu.last_operand, fpu.last_opcode};
        put32(out, values[n - 24]);
    } else if (n >= 32 && n < 40) {
        out.assign(fpu.xmm[n - 32].begin(), fpu.xmm[n - 32].end());
    } else if (n == 40) {
        put32(out, fpu.mxcsr);
    }
    return out;
}

std::vector<uint8_t> read_gdb_registers(const Registers &regs, const FpuState &fpu) {
    std::vector<uint8_t> all;
    for (int n = 0; n < kGdbRegisterCount; ++n) {
        std::vector<uint8_t> one = read_gdb_register(n, regs, fpu);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

bool write_gdb_register(int n, const std::vector<uint8_t> &bytes, Registers &regs) {
    // This turns away values of the wrong width; fctrl to fop and mxcsr are also four bytes wide
    // and are refused by the last return instead.
    if (bytes.size() != 4) return false;
    uint32_t v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                 uint32_t(bytes[3]) << 24;
    if (uint32_t *g = general(regs, n)) {
        *g = n == 9 ? (v & kUserFlagsMask) | kFlagsAlwaysSet : v;
        return true;
    }
    // Nothing is stored: writing back an unchanged selector counts as success.
    return n >= 10 && n < 16 && v == segment(n);
}

}  // namespace d7e

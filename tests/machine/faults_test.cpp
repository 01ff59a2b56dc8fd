// Processor exceptions of user code: what a swexn handler is told in its
// ureg, resumption after a served page fault, and the kill with its one
// diagnostic line when no handler is there.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <d7e/layout.h>
#include <d7e/ureg.h>

#include "machine_run.h"

namespace d7e::test {
namespace {

// One way to fault, used by two tests. The run without a handler is judged by killed and insn, the
// run with one by cause, cr2 and error; kind is the argument that selects the fault in the
// fixture.
struct FaultCase {
    const char *kind;
    long long cause;
    // A negative value means that the address is not fixed by the table, and the comparison is
    // skipped. The 0 in rows that are not page faults is still compared.
    long long cr2;          // page faults only
    long long error;
    const char *killed;     // the kill line's description up to the eip
    // Looked for directly after a ": " in the kill line, so a row may give just the start of the
    // disassembly, as "mov eax" does for kernel_read.
    const char *insn;       // the disassembly after the eip
    bool trap = false;      // eip is past the instruction, as for int3
};

// Error codes as x86 builds them: a read is the user bit alone, and a missing page leaves the
// present bit clear. A user write is 4 + 2 = 6, the number that the resume test below writes out.
constexpr long long kUserRead = D7E_PF_USER;
constexpr long long kUserWrite = D7E_PF_USER | D7E_PF_WRITE;
constexpr long long kUserFetch = D7E_PF_USER | D7E_PF_FETCH;
// Added to one of the three above when the page is mapped but forbids the access.
constexpr long long kProtection = D7E_PF_PRESENT;

// Kernel addresses are expected as not present, not as protection errors, so user code sees them
// like any unmapped page. Rows with cr2 -1 fault at an address that depends on where the fixture's
// own data, code or stack lies.
const FaultCase kFaults[] = {
    {"null_write", D7E_EXC_PAGE_FAULT, 0x0, kUserWrite, "page fault at 0x0 (write, not present)",
     "mov dword ptr [0], 1"},
    {"null_read", D7E_EXC_PAGE_FAULT, 0x0, kUserRead, "page fault at 0x0 (read, not present)",
     "mov eax, dword ptr [0]"},
    {"kernel_read", D7E_EXC_PAGE_FAULT, 0xc0000000, kUserRead, "page fault at 0xc0000000 (read, not present)",
     "mov eax"},
    {"below_user_write", D7E_EXC_PAGE_FAULT, 0x500000, kUserWrite, "page fault at 0x500000 (write, not present)",
     "mov dword ptr"},
    {"ro_write", D7E_EXC_PAGE_FAULT, -1, kProtection | kUserWrite, "(write, protection)",
     "mov dword ptr"},
    {"exec_data", D7E_EXC_PAGE_FAULT, -1, kProtection | kUserFetch,
     "(execute from a non-executable page)", "nop"},
    {"exec_stack", D7E_EXC_PAGE_FAULT, -1, kProtection | kUserFetch,
     "(execute from a non-executable page)", "nop"},
    {"exec_grant", D7E_EXC_PAGE_FAULT, 0x51000000, kProtection | kUserFetch,
     "page fault at 0x51000000 (execute from a non-executable page)", "nop"},
    {"call_null", D7E_EXC_PAGE_FAULT, 0x0, kUserFetch, "page fault at 0x0 (fetch, not present)",
     "(no instruction there)"},
    {"call_kernel", D7E_EXC_PAGE_FAULT, 0xc0000000, kUserFetch,
     "page fault at 0xc0000000 (fetch, not present)",
     "(no instruction there)"},
    {"divide", D7E_EXC_DIVIDE, 0, 0, "divide error", "div ecx"},
    {"ud2", D7E_EXC_INVALID_OP, 0, 0, "invalid opcode", "ud2"},
    {"hlt", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "hlt"},
    {"cli", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "cli"},
    {"sti", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "sti"},
    {"in", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "in al, 0x60"},
    {"out", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "out 0x80, al"},
    {"read_cr0", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "mov eax, cr0"},
    {"write_cr3", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "mov cr3, eax"},
    {"int_other", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "int 0x80"},
    {"int_unlisted", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "int 0x43"},
    {"lgdt", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "lgdt"},
    {"wbinvd", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "wbinvd"},
    {"rdmsr", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "rdmsr"},
    {"rdtsc", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "rdtsc"},
    {"load_ds", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "mov ds"},
    {"sysenter", D7E_EXC_PROTECTION, 0, 0, "general protection fault", "sysenter"},
    {"ud0", D7E_EXC_INVALID_OP, 0, 0, "invalid opcode", "ud0"},
    {"lock_nop", D7E_EXC_INVALID_OP, 0, 0, "invalid opcode", "(undecodable bytes)"},
    {"undefined_0f04", D7E_EXC_INVALID_OP, 0, 0, "invalid opcode", "(undecodable bytes)"},
    {"int3", D7E_EXC_BREAKPOINT, 0, 0, "breakpoint", "", true},
};

// Skips lines without '=' but lets std::stoll throw on text that is not a number, which fails the
// test. Callers read the map with operator[], where a key that was never logged gives 0, so the
// flags expected to be 1 are what show that the handler reported.
std::map<std::string, long long> logged_values(const MachineRun &run) {
    std::map<std::string, long long> values;
    for (const std::string &line : run.log_lines()) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
    }
    return values;
}

// Starts a fresh machine for one fault and leaves the judging to the caller. The extra argument
// "handler" is what separates the two kinds of run.
MachineRun run_fault(const std::string &kind, bool handler) {
    std::vector<std::string> args{"run", "--store", fixture_store_path(), "--headless",
                                  "--max-ticks", "2000", "faults", kind};
    if (handler) args.push_back("handler");
    return run_machine(args);
}

TEST(Faults, WithoutHandlerTheTaskIsKilledWithOneLine) {
    for (const FaultCase &c : kFaults) {
        MachineRun run = run_fault(c.kind, false);
        std::string killed = "machine: task 1 (faults) killed: ";
        auto at = run.err.find(killed);
        // Fatal, because substr would throw on a position that was not found; it also ends the
        // loop, so later rows are not run.
        ASSERT_NE(at, std::string::npos) << c.kind << ": " << run.err;
        // Cuts out the kill line alone, so that the description, eip and disassembly checked below
        // must all stand on that line. If the newline is missing, the count is too large and
        // substr stops at the end of the text.
        std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.killed), std::string::npos) << c.kind << ": " << line;
        EXPECT_NE(line.find(std::string(", eip 0x")), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(": ") + c.insn), std::string::npos) << c.kind << ": " << line;
        EXPECT_NE(run.err.find("machine: faults exited with status -2\n"), std::string::npos)
            << c.kind << ": " << run.err;
        // The fixture logs "survived" when it gets past the fault, as the resume test below
        // expects after a served one.
        EXPECT_EQ(run.log.find("survived"), std::string::npos) << c.kind << " ran past its fault";
    }
}

TEST(Faults, HandlerGetsTheUregOfTheFault) {
    for (const FaultCase &c : kFaults) {
        if (std::string(c.kind) == "null_write") continue;  // hands its fault back, below
        MachineRun run = run_fault(c.kind, true);
        auto v = logged_values(run);
        EXPECT_EQ(v["cause"], c.cause) << c.kind;
        // Rows with cr2 -1 are left out here; their other fields are still checked.
        if (c.cr2 >= 0) EXPECT_EQ(v["cr2"], c.cr2) << c.kind;
        EXPECT_EQ(v["error"], c.error) << c.kind;
        // For int3 the saved eip is already past the instruction, so the fixture's comparison with
        // the instruction's address must come out as 0.
        EXPECT_EQ(v["eip_ok"], c.trap ? 0 : 1) << c.kind << ": ureg eip is wrong";
        EXPECT_EQ(v["arg_ok"], 1) << c.kind;
        EXPECT_EQ(v["ureg_below_esp3"], 1) << c.kind;
        EXPECT_EQ(v["selectors_ok"], 1) << c.kind;
        EXPECT_EQ(v["interrupts_on"], 1) << c.kind;
        EXPECT_EQ(v["esp_in_stack"], 1) << c.kind;
        // The handler exits with 100 plus the cause, so a page fault, cause 14, ends with 114 and
        // a divide error, cause 0, with 100. This confirms the cause apart from the log.
        EXPECT_NE(run.err.find("exited with status " + std::to_string(100 + c.cause)),
                  std::string::npos) << c.kind << ": " << run.err;
        EXPECT_EQ(run.err.find("killed"), std::string::npos) << c.kind << ": " << run.err;
    }
}

// faults' code ends with three increments and the first two bytes of
// "mov eax, imm32"; the next page is read-only data in faults and faultend
// and not mapped in faultgap. faultend's code ends after the increments.
struct StraddleCase {
    const char *program;
    const char *mode;       // straddle: through the increments; straddle_direct: a call
    // The present bit tells whether the page after the code is mapped: set for faults and
    // faultend, clear for faultgap.
    long long error;
    // The eip expected in the kill line is the page's address minus this. It is 2 where the mov
    // has two of its five bytes before the boundary, and 0 where the code ends at the boundary and
    // the next instruction would start on the new page.
    uint32_t before_page;   // bytes of the instruction before the page
    // 3 when the run enters through the increments, 0 when the cut instruction is called directly.
    long long increments;   // that ran before the fault
    const char *kind;       // in the kill line, after the address
    const char *insn;       // the start of what follows the eip
};

// In faults the rest of the mov can be read though not executed, so the kill line still shows it
// whole; in faultgap there is nothing to read and the line says that it is cut off.
const StraddleCase kStraddles[] = {
    {"faults", "straddle", kProtection | kUserFetch, 2, 3,
     " (execute from a non-executable page), eip 0x", "mov eax, 0x"},
    {"faults", "straddle_direct", kProtection | kUserFetch, 2, 0,
     " (execute from a non-executable page), eip 0x", "mov eax, 0x"},
    {"faultgap", "straddle", kUserFetch, 2, 3, " (fetch, not present), eip 0x",
     "(instruction cut off at 0x"},
    {"faultend", "straddle", kProtection | kUserFetch, 0, 3,
     " (execute from a non-executable page), eip 0x", ""},
};

// Each row runs twice: with a handler, to check the ureg, and without, to check the kill line. In
// both, eip must name the start of the instruction while the fault address names the page that
// could not be fetched from.
TEST(Faults, InstructionReachingAPageItMayNotFetchFromFaultsAtItsFirstByte) {
    for (const StraddleCase &c : kStraddles) {
        std::string what = std::string(c.program) + " " + c.mode;
        MachineRun run = run_machine({"run", "--store", fixture_store_path(), "--headless",
                                      "--max-ticks", "2000", c.program, c.mode, "handler"});
        auto v = logged_values(run);
        EXPECT_EQ(v["cause"], D7E_EXC_PAGE_FAULT) << what;
        EXPECT_EQ(v["error"], c.error) << what;
        EXPECT_EQ(v["eip_ok"], 1) << what << ": eip is not the instruction's first byte";
        EXPECT_EQ(v["cr2_after_code"], 1) << what << ": cr2 is not the first byte past the code";
        // Instructions before the cut one must have taken effect once each, even when they are run
        // together with it as one stretch of code.
        EXPECT_EQ(v["increments"], c.increments) << what << ": what ran before the fault";

        run = run_machine({"run", "--store", fixture_store_path(), "--headless", "--max-ticks",
                           "2000", c.program, c.mode});
        std::smatch m;
        // The groups are the fault address, the description, the eip and the disassembly. A dot
        // does not match a newline, so all four come from one line.
        std::regex line("killed: page fault at 0x([0-9a-f]+)(.*)eip 0x([0-9a-f]+): (.*)");
        ASSERT_TRUE(std::regex_search(run.err, m, line)) << what << ": " << run.err;
        uint32_t page = uint32_t(std::stoul(m[1], nullptr, 16));
        EXPECT_EQ(page % D7E_PAGE_SIZE, 0u) << what << ": " << run.err;
        // With a page at 0x1005000 and two bytes before it, for example, eip must be 0x1004ffe.
        EXPECT_EQ(std::stoul(m[3], nullptr, 16), page - c.before_page) << what << ": " << run.err;
        EXPECT_NE(run.err.find(c.kind), std::string::npos) << what << ": " << run.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(m[4].str().rfind(c.insn, 0), 0u) << what << ": " << run.err;
    }
}

TEST(Faults, UregHoldsTheInterruptedRegisters) {
    MachineRun run = run_fault("regs", true);
    auto v = logged_values(run);
    // Each register holds a different value, so two that were swapped in the ureg would show.
    std::map<std::string, long long> expected{{"eax", 0xa1}, {"ebx", 0xb1}, {"ecx", 0xc1},
                                              {"edx", 0xd1}, {"esi", 0x51}, {"edi", 0xd7}};
    for (const auto &[reg, value] : expected) EXPECT_EQ(v[reg], value) << reg;
    EXPECT_EQ(v["eip_ok"], 1);
}

// A store to an unmapped page faults, the handler maps the page and resumes, and the program runs
// on to a normal exit.
TEST(Faults, ServedPageFaultResumesAtTheFaultingInstruction) {
    MachineRun run = run_fault("resume", true);
    auto v = logged_values(run);
    EXPECT_EQ(v["cause"], 14);
    EXPECT_EQ(v["cr2"], 0x50000000);
    EXPECT_EQ(v["error"], 6);
    EXPECT_EQ(v["grant"], 0);
    // A granted page starts out zeroed, so the 7 can only come from the store being run again
    // after the handler returned.
    EXPECT_EQ(v["resumed_value"], 7) << "the store did not run again after the page was mapped";
    EXPECT_NE(run.log.find("survived"), std::string::npos);
    EXPECT_NE(run.err.find("machine: faults exited with status 0"), std::string::npos) << run.err;
}

TEST(Faults, HandlerIsRemovedBeforeItRuns) {
    // The handler resumes without serving the fault and without
    // reinstalling itself: the fault recurs and now kills the task.
    MachineRun run = run_fault("null_write", true);
    auto lines = run.log_lines();
    // A second "cause=14" would mean that the handler was entered again for the repeated fault.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "cause=14"), 1) << run.log;
    // Shows that the resume itself was accepted, so the kill below comes from the store faulting
    // again.
    EXPECT_EQ(run.log.find("resume failed"), std::string::npos);
    EXPECT_NE(run.err.find("killed: page fault at 0x0 (write, not present)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("exited with status -2"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace d7e::test

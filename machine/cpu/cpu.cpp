// Cpu: runs, steps and watches on the one Engine. Each run's RunExit is
// turned into the event the kernel sees; an x87 instruction the host
// computes and an instruction stopped by a watched page are passed here,
// and the run goes on.
#include "cpu/cpu.h"

#include "cpu/engine.h"
#include "cpu/host_x87.h"

#include <d7e/ureg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace d7e {

Cpu::Cpu(uint8_t *host, uint64_t physical_base, uint64_t bytes, uint32_t user_base, uint32_t user_top,
         bool (*is_kernel_vector)(uint32_t))
    : engine_(std::make_unique<Engine>(host, physical_base, bytes, user_base, user_top, is_kernel_vector)) {}

// D7E_CHECK_COUNT=1 says how many runs the count checker compared;
// D7E_ENGINE_STATS=1 how often the engine was renewed to empty its code
// buffer, and what the renewals cost.
Cpu::~Cpu() {
    const CountCheck &check = engine_->hooks().check;
    if (check.checking)
        std::fprintf(stderr, "machine: instruction count checked at %llu stops\n",
                     (unsigned long long)check.checked_runs);
    const char *stats = std::getenv("D7E_ENGINE_STATS");
    if (stats && std::string(stats) == "1")
        std::fprintf(stderr, "machine: engine renewed %llu times in %.6f s\n",
                     (unsigned long long)engine_->renewals(), engine_->renewal_seconds());
}

void Cpu::attach(PageAccess &pages) { engine_->attach(pages); }
void Cpu::detach(const PageAccess &pages) { engine_->detach(pages); }
void Cpu::flush(const PageAccess &space) { engine_->flush(space); }
void Cpu::drop_translations(uint64_t physical) { engine_->drop_translations(physical); }
Registers Cpu::registers() const { return engine_->registers(); }
void Cpu::set_registers(const Registers &regs) { engine_->set_registers(regs); }
FpuState Cpu::fpu() const { return engine_->fpu(); }
void Cpu::set_fpu(const FpuState &state) { engine_->set_fpu(state); }
void Cpu::set_breakpoints(const std::vector<uint32_t> &addresses) { engine_->set_breakpoints(addresses); }
void Cpu::set_block_sink(BlockSink *sink) { engine_->set_block_sink(sink); }

std::optional<DecodedInstruction> Cpu::decode_instruction(uint32_t at, std::span<const uint8_t> bytes) const {
    return engine_->hooks().blocks.decode_one(at, bytes);
}

std::vector<uint32_t> Cpu::instruction_starts(uint32_t at, std::span<const uint8_t> bytes) const {
    return engine_->hooks().blocks.instruction_starts(at, bytes);
}

bool Cpu::ends_translation_block(uint32_t at, std::span<const uint8_t> bytes) const {
    return engine_->hooks().blocks.ends_translation_block(at, bytes);
}

CpuEvent Cpu::run(uint64_t budget, uint64_t &executed) { return execute(budget, false, executed); }

CpuEvent Cpu::step(uint64_t &executed) {
    engine_->hooks().stepping = true;
    CpuEvent e = execute(1, true, executed);
    engine_->hooks().stepping = false;
    bool ran = e.kind == CpuEvent::Kind::SliceEnd || e.kind == CpuEvent::Kind::Trap ||
               e.kind == CpuEvent::Kind::Watchpoint;
    executed = ran ? 1 : 0;
    return e;
}

void Cpu::set_watchpoints(const std::vector<Watch> &watches) {
    EngineHooks &h = engine_->hooks();
    if (watches == h.watches.list()) return;
    h.watches.set(watches);
    engine_->forget_pages();
}

// The event a run's exit is to the kernel. An x87 instruction the host
// computes counts as the end of the slice here (execute passes it), an
// instruction a watched page stopped as a Watchpoint with no access yet.
CpuEvent Cpu::event_of(const RunExit &exit) {
    using Why = RunExit::Why;
    switch (exit.why) {
    case Why::BudgetSpent:
    case Why::StepDone:
    case Why::HostX87:
        return {CpuEvent::Kind::SliceEnd};
    case Why::Trap:
        return {CpuEvent::Kind::Trap, exit.vector};
    case Why::Exception:
        return {CpuEvent::Kind::Exception, exit.vector, exit.error_code, exit.address};
    case Why::RefusedPage:
        return {CpuEvent::Kind::Exception, D7E_EXC_PAGE_FAULT, exit.error_code,
                engine_->fault_address(engine_->eip(), exit.address, exit.error_code)};
    case Why::WatchedPage:
        return {CpuEvent::Kind::Watchpoint};
    case Why::Magic:
        return {CpuEvent::Kind::Magic};
    case Why::Breakpoint:
        return {CpuEvent::Kind::Breakpoint};
    case Why::None:
    case Why::TranslateAgain:
        break;
    }
    // Engine::run settles every exit, so this is a fault of the machine.
    std::fprintf(stderr, "machine: a run ended without a reason (%d)\n", int(exit.why));
    std::abort();
}

// Runs until an event or the budget, passing each x87 instruction the host
// computes and each instruction that touches a page with a watchpoint on it.
CpuEvent Cpu::execute(uint64_t budget, bool one, uint64_t &executed) {
    executed = 0;
    while (true) {
        uint64_t ran = 0;
        RunExit exit = engine_->run(budget - executed, one, ran);
        executed += ran;
        BlockSink *sink = engine_->hooks().sink;
        // A step counts its block whole but runs one instruction of it.
        if (sink) sink->run_ended(one ? std::min<uint64_t>(ran, 1) : ran);
        CpuEvent e;
        switch (exit.why) {
        case RunExit::Why::HostX87:
            e = pass_host_x87(exit.eip, ran);
            // To the profiler, an instruction run on the host is a block of its own.
            if (sink && ran) {
                engine_->tell_sink(exit.eip, kHostX87Length);
                sink->run_ended(ran);
            }
            break;
        case RunExit::Why::WatchedPage:
            e = pass_watched_instruction(exit, ran);
            if (sink) sink->run_ended(ran);
            break;
        default:
            return event_of(exit);
        }
        executed += ran;
        if (e.kind != CpuEvent::Kind::SliceEnd || one || executed >= budget) return e;
    }
}

// The instruction at eip is one the host's x87 computes (see host_x87.h):
// a breakpoint there stops first, as anywhere; then the instruction runs
// on the host over the thread's x87 state and eip moves past it. ran is 1
// when it ran. With an unmasked exception pending the processor raises it
// instead, before the instruction runs.
CpuEvent Cpu::pass_host_x87(uint32_t eip, uint64_t &ran) {
    ran = 0;
    if (!engine_->hooks().stepping && engine_->has_breakpoint(eip)) return {CpuEvent::Kind::Breakpoint};
    FpuState state = fpu();
    if (!run_on_host_x87(engine_->hooks().code(eip, kHostX87Length), eip, state))
        return {CpuEvent::Kind::Exception, kFloatingPointError};
    set_fpu(state);
    engine_->set_eip(eip + kHostX87Length);
    ran = 1;
    return {CpuEvent::Kind::SliceEnd};
}

// The instruction at eip was stopped before it ran by an access to a page
// with a watchpoint on it. Learns where it touches that page (the fault
// address probe), runs it alone with the watchpoints out of its way, then
// puts them back: a Watchpoint event when it touched a watched range as
// the watch asks, otherwise its own event (SliceEnd when it simply ran).
// ran is 1 when it ran.
CpuEvent Cpu::pass_watched_instruction(const RunExit &watched, uint64_t &ran) {
    EngineHooks &h = engine_->hooks();
    uint32_t page = watched.address;
    uint32_t access = watched.error_code & D7E_PF_WRITE ? kWrite : kRead;
    uint32_t at = engine_->fault_address(engine_->eip(), page, watched.error_code);
    uint32_t size = h.probe_seen ? std::max(h.probe_size, 1u) : 0;
    auto read = [&h](uint32_t first, uint32_t bytes) { return h.code(first, bytes); };
    std::vector<uint8_t> before = h.watches.write_watched_bytes(page, read);
    bool stepping = h.stepping;
    h.watches_off = true;
    h.stepping = true;   // a breakpoint here was passed already
    uint64_t counted = 0;
    CpuEvent e = event_of(engine_->run(1, true, counted));
    h.watches_off = false;
    h.stepping = stepping;
    engine_->forget_pages();
    bool done = e.kind == CpuEvent::Kind::SliceEnd;
    ran = done || e.kind == CpuEvent::Kind::Trap ? 1 : 0;
    if (!done) return e;
    if (auto hit = h.watches.hit(page, access, at, size, before, read))
        return {CpuEvent::Kind::Watchpoint, 0, 0, hit->first, hit->second};
    return e;
}

}  // namespace d7e

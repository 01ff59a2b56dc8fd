// Counting and sampling. A block is decoded once per program, into the
// addresses of its instructions; each run of it adds one to its count,
// and a block cut short adds one to each instruction that ran. Which
// instructions ran is known only when the run ends or the next block
// starts, so the block that started last waits (pending_) until then.
#include "profile/profiler.h"



#include "symbols/call_chain.h"

namespace d7e {
namespace {

// The deepest stack the profiler keeps: deeper frames are left out.
constexpr size_t kMaxProfiledFrames = 64;
constexpr size_t kCacheSlots = 4096;
constexpr uint8_t kPushEsi = 0x56;
constexpr uint32_t kTrapLength = 2;  // int imm8
// The most bytes a system-call stub runs before its trap.
constexpr uint32_t kMaxStubPrologue = 8;

}  // namespace

std::unordered_map<uint32_t, uint64_t> ProgramProfile::per_address() const {
    std::unordered_map<uint32_t, uint64_t> counts = partial;
    for (const auto &[key, block] : blocks)
        if (block.runs)
            for (uint32_t at : block.instructions) counts[at] += block.runs;
    return counts;
}

Profiler::Profiler(const ProgramStore &store, uint64_t spacing, const Cpu &cpu)
    : store_(store), spacing_(spacing == 0 ? 1 : spacing), cpu_(cpu), cache_(kCacheSlots) {}

ProgramProfile &Profiler::program(const std::string &name) {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return *it->second;
    auto p = std::make_unique<ProgramProfile>();
    p->name = name;
    if (auto bytes = store_.load(name)) p->symbols = ProgramSymbols::read(std::move(*bytes));
    ProgramProfile *raw = p.get();
    programs_.push_back(std::move(p));
    by_name_[name] = raw;
    return *raw;
}

void Profiler::enter(int tid, const std::string &name, const GuestMemory &memory, uint64_t clock,
                     uint64_t tick) {
    ProgramProfile *p = &program(name);
    if (tid != tid_ || p != current_ || &memory != memory_) {
        close_sample();
        need_sample_ = true;
    }
    tid_ = tid;
    current_ = p;
    memory_ = &memory;
    close_system_call(tid, clock, tick);
}

void Profiler::leave() {
    close_sample();
    need_sample_ = true;
    current_ = nullptr;
    memory_ = nullptr;
    tid_ = 0;
}

void Profiler::charge(uint64_t instructions) {
    counted_ += instructions;
    stack_instructions_ += instructions;
    if (current_) current_->instructions += instructions;
}

void Profiler::close_sample() {
    if (stack_instructions_ && current_ && !stack_.empty()) current_->stacks[stack_] += stack_instructions_;
    stack_instructions_ = 0;
    stack_.clear();
}

ProgramProfile::Block &Profiler::find_block(uint32_t at, uint32_t size) {
    uint64_t key = uint64_t(at) << 32 | size;
    CacheSlot &slot = cache_[(at ^ (at >> 12) ^ (size << 5)) & (kCacheSlots - 1)];
    if (slot.key == key && slot.program == current_) return *slot.block;
    ProgramProfile::Block &b = current_->blocks[key];
    if (b.instructions.empty()) {
        std::vector<uint8_t> code(size);
        // Code that cannot be read back counts as one instruction, as
        // bytes the disassembler cannot read do.
        if (memory_->read(at, code))
            b.instructions = cpu_.instruction_starts(at, code);
        else
            b.instructions = {at};
    }
    slot = {key, current_, &b};
    return b;
}

bool Profiler::block(uint32_t at, uint32_t size) {
    if (!current_ || size == 0) return false;
    if (pending_) {
        // A block after it started: it ran whole.
        ++pending_->runs;
        run_counted_ += pending_->instructions.size();
        charge(pending_->instructions.size());
    }
    pending_ = &find_block(at, size);
    pending_at_ = at;
    if (!need_sample_ && counted_ < next_sample_) return false;
    close_sample();
    sample_at_ = at;
    need_sample_ = false;
    next_sample_ = (counted_ / spacing_ + 1) * spacing_;
    return true;
}

std::vector<uint32_t> Profiler::walk(const Registers &regs) const {
    if (!current_->symbols) return {regs.eip};
    return walk_frames(*current_->symbols, regs, *memory_, kMaxProfiledFrames);
}

void Profiler::frame_registers(uint32_t ebp, uint32_t esp) {
    if (!current_) return;
    Registers regs;
    regs.eip = sample_at_;
    regs.ebp = ebp;
    regs.esp = esp;
    stack_ = walk(regs);
}

void Profiler::run_ended(uint64_t executed) {
    if (pending_) {
        uint64_t left = executed > run_counted_ ? executed - run_counted_ : 0;
        const auto &addresses = pending_->instructions;
        if (left >= addresses.size()) {
            ++pending_->runs;
            left = addresses.size();
        } else {
            for (size_t i = 0; i < left; ++i) ++current_->partial[addresses[i]];
        }
        run_counted_ += left;
        charge(left);
        pending_ = nullptr;
    }
    // Blocks that ran whole as far as the profile knows, and more
    // instructions than the processor ran: something was counted twice.
    if (executed > run_counted_) unaccounted_ += executed - run_counted_;
    if (run_counted_ > executed) unaccounted_ += run_counted_ - executed;
    run_counted_ = 0;
}

void Profiler::system_call(const char *name, const Registers &regs, uint64_t clock, uint64_t tick) {
    if (!current_) return;
    // A call made through its stub shows under the stub's caller: walk
    // from the stub's entry, then leave the stub out.
    Registers at = regs;
    at.eip = regs.eip - kTrapLength;
    std::vector<uint32_t> stack;
    auto place = current_->symbols ? current_->symbols->lookup(at.eip) : std::nullopt;
    if (place && place->function == name && place->function_start &&
        at.eip - place->function_start <= kMaxStubPrologue) {
        uint8_t first = 0;
        memory_->read(place->function_start, {&first, 1});
        at.esp += first == kPushEsi ? 4 : 0;
        at.eip = place->function_start;
        stack = walk(at);
        stack.erase(stack.begin());
        // The caller's frame is now innermost: its call, not its return address.
        if (!stack.empty()) --stack.front();
    } else {
        stack = walk(at);
    }
    if (stack.empty()) stack.push_back(at.eip);
    open_calls_[tid_] = {current_, std::move(stack), name, clock, tick};
}

void Profiler::system_call_returned(uint64_t clock, uint64_t tick) { close_system_call(tid_, clock, tick); }

void Profiler::close_system_call(int tid, uint64_t clock, uint64_t tick) {
    auto it = open_calls_.find(tid);
    if (it == open_calls_.end()) return;
    OpenCall &c = it->second;
    SystemCallCost &cost = c.program->system_calls[{std::move(c.stack), c.name}];
    ++cost.calls;
    cost.clock += clock - c.clock;
    cost.ticks += tick - c.tick;
    open_calls_.erase(it);
}

}  // namespace d7e

// Tasks, threads, the scheduler and the clock. Threads run in round
// robin, each for a slice of instructions; the virtual clock counts ticks
// in instructions and jumps ahead when every thread waits, the real clock
// follows the wall. System calls, exceptions and the magic instruction
// arrive here as CPU events and are handed to their handlers.
#include "kernel/kernel.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "kernel/exceptions.h"
#include "kernel/syscalls.h"
#include "loader/elf_loader.h"

namespace d7e {

Kernel::Kernel(KernelSettings settings, ProgramStore &store, Console &console,
               Keyboard &keyboard, KeySchedule &keys, SimHost &host, Frontend &frontend)
    : settings_(std::move(settings)), store_(store), console_(console), keyboard_(keyboard),
      keys_(keys), host_(host), frontend_(frontend), frames_(settings_.memory_frames) {
    if (!settings_.trace_file.empty()) {
        trace_out_.reset(std::fopen(settings_.trace_file.c_str(), "w"));
        if (!trace_out_) throw std::runtime_error("cannot write " + settings_.trace_file);
    }
    started_ = last_poll_ = std::chrono::steady_clock::now();
}

Kernel::~Kernel() {
    // Threads point into tasks; drop them first.
    threads_.clear();
    graveyard_.clear();
    tasks_.clear();
}

Task *Kernel::task(int id) {
    auto it = tasks_.find(id);
    return it == tasks_.end() ? nullptr : it->second.get();
}

Thread *Kernel::thread(int tid) {
    auto it = threads_.find(tid);
    return it == threads_.end() ? nullptr : it->second.get();
}

// Zero pages of the host, read-only for the host as well, so that no
// guest can ever write through them; shown below the user range only when
// kernel-memory-readable is on.
struct HostZeroes {
    static constexpr uint32_t kStart = D7E_PAGE_SIZE;  // page 0 still faults
    static constexpr uint32_t kSize = D7E_USER_BASE - kStart;
    uint8_t *base;
    HostZeroes() {
        void *p = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("cannot reserve host memory");
        base = static_cast<uint8_t *>(p);
    }
    ~HostZeroes() { munmap(base, kSize); }
};

std::unique_ptr<AddressSpace> Kernel::new_space() {
    auto space = std::make_unique<AddressSpace>(frames_, &is_kernel_vector);
    if (faults().on(Fault::KernelMemoryReadable)) {
        if (!scratch_) scratch_ = std::make_unique<HostZeroes>();
        space->cpu().map(HostZeroes::kStart, HostZeroes::kSize, kRead, scratch_->base);
    }
    return space;
}

Thread *Kernel::new_thread(Task &task, const Registers &regs) {
    if (threads_.size() >= size_t(kMaxThreads)) return nullptr;
    auto t = std::make_unique<Thread>();
    t->tid = next_id_++;
    t->task = &task;
    t->regs = regs;
    Thread *raw = t.get();
    threads_[raw->tid] = std::move(t);
    task.threads.push_back(raw);
    make_ready(*raw);
    return raw;
}

Task *Kernel::new_task(int parent, const std::string &name, std::unique_ptr<AddressSpace> space,
                       const Registers &regs) {
    if (!room_for_task()) return nullptr;
    auto task = std::make_unique<Task>();
    Task *raw = task.get();
    raw->name = name;
    raw->parent = parent;
    raw->space = std::move(space);
    Thread *first = new_thread(*raw, regs);
    raw->id = first->tid;
    live_tasks_++;
    tasks_[raw->id] = std::move(task);
    if (Task *p = this->task(parent)) p->children.insert(raw->id);
    return raw;
}

LoadFaults Kernel::load_faults() const {
    LoadFaults f;
    f.bss_not_zeroed = faults().on(Fault::BssNotZeroed);
    f.data_tail_lost = faults().on(Fault::DataTailLost);
    f.image_writable = faults().on(Fault::ImageWritable);
    f.code_tail_lost = faults().on(Fault::CodeTailLost);
    return f;
}

int Kernel::start_program(const std::vector<std::string> &args, std::string &why) {
    auto bytes = store_.load(args[0]);
    if (!bytes) {
        why = "no such program in the store";
        return -1;
    }
    auto image = parse_elf(*bytes, why);
    if (!image) return -1;
    auto space = new_space();
    Registers regs;
    if (!load_image(*image, *bytes, *space, load_faults()) ||
        !build_initial_stack(*space, args, image->entry, regs)) {
        why = "out of memory";
        return -1;
    }
    Task *t = new_task(0, args[0], std::move(space), regs);
    if (!t) why = "too many tasks";
    return t ? t->id : -1;
}

bool Kernel::start_idle(const std::string &name) {
    std::string why;
    int id = start_program({name}, why);
    if (id < 0) return false;
    Thread *t = thread(id);
    // The idle thread never waits in the ready queue: pick() falls back to it.
    ready_.erase(std::remove(ready_.begin(), ready_.end(), id), ready_.end());
    t->queued = false;
    idle_tid_ = id;
    return true;
}

void Kernel::make_ready(Thread &t) {
    t.state = ThreadState::Runnable;
    t.wait = WaitReason::None;
    if (!t.queued && t.tid != idle_tid_ && &t != current_) {
        t.queued = true;
        ready_.push_back(t.tid);
    }
}

void Kernel::block(Thread &t, WaitReason why) {
    t.state = ThreadState::Blocked;
    t.wait = why;
    if (why == WaitReason::Sleep) next_wake_ = std::min(next_wake_, t.wake_tick);
}

void Kernel::wake(Thread &t, int32_t result) {
    t.regs.eax = uint32_t(result);
    if (!t.trace_call.empty()) {
        trace(t.tid, t.trace_call, std::to_string(result));
        t.trace_call.clear();
    }
    make_ready(t);
}

void Kernel::end_thread(Thread &t) {
    if (t.state == ThreadState::Dead) return;
    t.state = ThreadState::Dead;
    Task &task = *t.task;
    task.threads.erase(std::remove(task.threads.begin(), task.threads.end(), &t),
                       task.threads.end());
    key_readers_.erase(std::remove(key_readers_.begin(), key_readers_.end(), t.tid),
                       key_readers_.end());
    auto it = threads_.find(t.tid);
    graveyard_.push_back(std::move(it->second));
    threads_.erase(it);
    if (task.threads.empty()) end_task(task, task.exit_status);
}

void Kernel::release_task(Task &task) {
    if (Task *p = this->task(task.parent)) p->children.erase(task.id);
    auto it = tasks_.find(task.id);
    dead_tasks_.push_back(std::move(it->second));
    tasks_.erase(it);
}

void Kernel::end_task(Task &task, int32_t status) {
    if (task.ended) return;
    task.ended = true;
    live_tasks_--;
    task.exit_status = status;
    std::vector<Thread *> threads = task.threads;
    for (Thread *t : threads) end_thread(*t);
    task.space.reset();  // frees the frames and the engine

    // Orphans go to the adopter, or to the machine, which reaps them.
    Task *adopter = this->task(adopter_);
    if (adopter && (adopter->ended || adopter == &task)) adopter = nullptr;
    std::set<int> children = std::move(task.children);
    task.children.clear();
    for (int id : children) {
        Task *child = this->task(id);
        if (!child) continue;
        child->parent = adopter ? adopter->id : 0;
        if (adopter) {
            adopter->children.insert(id);
            if (child->ended) notify_parent(*child);
        } else if (child->ended) {
            release_task(*child);
        }
    }
    if (task.id == watched_) stop({StopReason::Kind::Exited, status});
    if (this->task(task.parent))
        notify_parent(task);
    else
        release_task(task);
}

void Kernel::notify_parent(Task &child) {
    Task *parent = task(child.parent);
    if (!parent) return;
    for (Thread *t : parent->threads) {
        if (t->state != ThreadState::Blocked || t->wait != WaitReason::Child) continue;
        int32_t result;
        if (reap_into(*t, result)) {
            wake(*t, result);
            return;
        }
    }
}

bool Kernel::reap_into(Thread &waiter, int32_t &result) {
    Task &parent = *waiter.task;
    for (int id : parent.children) {
        Task *child = task(id);
        if (!child || !child->ended) continue;
        int32_t status = child->exit_status;
        if (faults().on(Fault::WaitStatusWrong)) status += 1;
        if (waiter.status_ptr && !faults().on(Fault::WaitStatusLost) &&
            !parent.space->write_word(waiter.status_ptr, uint32_t(status))) {
            result = -1;  // the status word went away while waiting
            return true;
        }
        result = child->id + (faults().on(Fault::WaitWrongId) ? 1 : 0);
        release_task(*child);
        return true;
    }
    return false;
}

void Kernel::kill_task(Task &task, const std::string &why) {
    std::fprintf(stderr, "machine: task %d (%s) killed: %s\n", task.id, task.name.c_str(),
                 why.c_str());
    end_task(task, faults().on(Fault::KillStatus) ? -1 : kKilledStatus);
}

void Kernel::give_new_id(Thread &t) {
    int old_id = t.tid, id = next_id_++;
    auto node = threads_.extract(old_id);
    node.key() = id;
    threads_.insert(std::move(node));
    t.tid = id;
    std::replace(ready_.begin(), ready_.end(), old_id, id);
    std::replace(key_readers_.begin(), key_readers_.end(), old_id, id);
    if (preferred_ == old_id) preferred_ = id;
    Task &task = *t.task;
    if (task.id != old_id) return;
    auto task_node = tasks_.extract(old_id);
    task_node.key() = id;
    tasks_.insert(std::move(task_node));
    task.id = id;
    if (Task *p = this->task(task.parent)) {
        p->children.erase(old_id);
        p->children.insert(id);
    }
    for (int child : task.children)
        if (Task *c = this->task(child)) c->parent = id;
    if (watched_ == old_id) watched_ = id;
    if (adopter_ == old_id) adopter_ = id;
}

void Kernel::stop(StopReason reason) {
    if (stop_.kind == StopReason::Kind::None) stop_ = reason;
}

void Kernel::trace(int tid, const std::string &call, const std::string &result) {
    if (!trace_out_) return;
    std::fprintf(trace_out_.get(), "%llu tick %llu tid %d %s = %s\n",
                 (unsigned long long)++trace_seq_, (unsigned long long)tick_, tid, call.c_str(),
                 result.c_str());
}

// --- scheduling -------------------------------------------------------

Thread *Kernel::pick() {
    if (preferred_) {
        int preferred_tid = preferred_;
        Thread *t = thread(preferred_tid);
        preferred_ = 0;
        auto at = std::find(ready_.begin(), ready_.end(), preferred_tid);
        if (t && t->state == ThreadState::Runnable && at != ready_.end()) {
            ready_.erase(at);
            t->queued = false;
            return t;
        }
    }
    while (!ready_.empty()) {
        int tid = ready_.front();
        ready_.pop_front();
        Thread *t = thread(tid);
        if (!t) continue;
        t->queued = false;
        if (t->state == ThreadState::Runnable) return t;
    }
    return nullptr;
}

StopReason Kernel::run() {
    while (stop_.kind == StopReason::Kind::None) {
        graveyard_.clear();
        dead_tasks_.clear();
        if (watchdog_expired()) {
            stop({StopReason::Kind::TimedOut});
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now - last_poll_ > std::chrono::milliseconds(10)) poll_frontend(0);
        if (stop_.kind != StopReason::Kind::None) break;
        if (Thread *t = pick())
            run_thread(*t);
        else if (!idle_wait())
            break;
    }
    // Calls still blocked when the machine stops belong in the trace too.
    for (auto &[tid, t] : threads_) {
        if (t->trace_call.empty()) continue;
        trace(tid, t->trace_call, "(unfinished)");
        t->trace_call.clear();
    }
    graveyard_.clear();
    dead_tasks_.clear();
    return stop_;
}

void Kernel::run_thread(Thread &t) {
    current_ = &t;
    slice_over_ = false;
    uint64_t left = kSliceInstructions;
    while (true) {
        Cpu &cpu = t.task->space->cpu();
        cpu.set_registers(t.regs);
        uint64_t executed = 0;
        CpuEvent e = cpu.run(left, executed);
        t.regs = cpu.registers();
        left -= std::min(left, executed);
        advance_clock(executed);
        switch (e.kind) {
        case CpuEvent::Kind::SliceEnd: left = 0; break;
        case CpuEvent::Kind::Trap: handle_trap(t, e.vector); break;
        case CpuEvent::Kind::Exception: handle_exception(t, e); break;
        case CpuEvent::Kind::Magic: handle_magic(t); break;
        }
        if (left == 0 || slice_over_ || t.state != ThreadState::Runnable ||
            stop_.kind != StopReason::Kind::None)
            break;
    }
    current_ = nullptr;
    if (t.state == ThreadState::Runnable && t.tid != idle_tid_) make_ready(t);
}

void Kernel::handle_trap(Thread &t, uint32_t vector) {
    const SyscallInfo *info = find_syscall(vector);
    if (!info) {
        handle_exception(t, {CpuEvent::Kind::Exception, 13});
        return;
    }
    SysArgs args;
    bool packet_ok = true;
    size_t count = std::char_traits<char>::length(info->kinds);
    if (info->shape == SyscallShape::REG) {
        args.word[0] = t.regs.esi;
    } else if (info->shape == SyscallShape::PACKET) {
        for (size_t n = 0; n < count && packet_ok; ++n)
            packet_ok = t.task->space->read_word(t.regs.esi + 4 * uint32_t(n), args.word[n]);
    }
    int tid = t.tid;
    std::string call;
    if (trace_out_) {
        call = packet_ok ? describe_call(*info, args, *t.task->space)
                         : std::string(info->name) + "(<unreadable arguments>)";
    }
    if (!packet_ok) {
        t.regs.eax = uint32_t(-1);
        trace(tid, call, "-1");
        return;
    }
    SysResult r = info->fn(*this, t, args);
    switch (r.kind) {
    case SysResult::Kind::Return:
        t.regs.eax = uint32_t(r.value);
        trace(tid, call, std::to_string(r.value));
        break;
    case SysResult::Kind::Block:
        if (t.state == ThreadState::Runnable)  // completed at once after all
            trace(tid, call, std::to_string(int32_t(t.regs.eax)));
        else
            t.trace_call = call;
        break;
    case SysResult::Kind::NoReturn:
        trace(tid, call, "(no return)");
        break;
    }
}

void Kernel::handle_magic(Thread &t) {
    SimHost::Result r = host_.command(t.regs.ebx, t.regs.ecx, t.regs.edx, *t.task->space);
    t.regs.eip += 2;
    advance_clock(1);
    if (r == SimHost::Result::ScriptFinished) stop({StopReason::Kind::ScriptFinished});
}

void Kernel::handle_exception(Thread &t, const CpuEvent &e) {
    deliver_exception(*this, t, e);
}

// --- the clock --------------------------------------------------------

void Kernel::advance_clock(uint64_t instructions) {
    if (settings_.clock == ClockMode::Virtual) {
        tick_progress_ += instructions;
        if (tick_progress_ < kTickInstructions) return;
        tick_ += tick_progress_ / kTickInstructions;
        tick_progress_ %= kTickInstructions;
    } else {
        auto elapsed = std::chrono::steady_clock::now() - started_;
        uint64_t now = uint64_t(std::chrono::duration<double>(elapsed).count() * settings_.hz);
        if (now <= tick_) return;
        tick_ = now;
    }
    keys_.deliver(tick_, keyboard_);
    serve_keyboard();
    if (tick_ >= next_wake_) wake_sleepers();
}

void Kernel::wake_sleepers() {
    next_wake_ = UINT64_MAX;
    for (auto &[tid, t] : threads_) {
        if (t->state != ThreadState::Blocked || t->wait != WaitReason::Sleep) continue;
        if (t->wake_tick <= tick_)
            wake(*t, 0);
        else
            next_wake_ = std::min(next_wake_, t->wake_tick);
    }
}

bool Kernel::keys_can_arrive() const { return !keys_.done() || frontend_.interactive(); }

// Nothing can run: move the clock to the next thing that can happen, or
// tell that nothing can.
bool Kernel::idle_wait() {
    std::optional<uint64_t> next;
    if (next_wake_ != UINT64_MAX) next = next_wake_;
    bool readers = !key_readers_.empty();
    if (readers && keys_.next_due()) next = std::min(next.value_or(UINT64_MAX), *keys_.next_due());
    if (!next && !(readers && frontend_.interactive())) {
        stop({StopReason::Kind::Blocked});
        return false;
    }
    if (settings_.clock == ClockMode::Virtual) {
        if (next && settings_.max_ticks && *next > settings_.max_ticks) {
            // The watchdog's limit comes first: stop there, waking nobody.
            tick_ = settings_.max_ticks + 1;
            return true;
        }
        if (next) {
            tick_ = std::max(tick_, *next);
            tick_progress_ = 0;
            keys_.deliver(tick_, keyboard_);
            serve_keyboard();
            if (tick_ >= next_wake_) wake_sleepers();
        } else {
            poll_frontend(50);
        }
        return true;
    }
    if (Thread *idle = thread(idle_tid_)) run_thread(*idle);
    int wait_ms = 10;
    if (next) {
        double seconds = double(*next > tick_ ? *next - tick_ : 0) / settings_.hz;
        wait_ms = std::clamp(int(seconds * 1000), 0, 10);
    }
    if (frontend_.interactive())
        poll_frontend(wait_ms);
    else if (wait_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    advance_clock(0);
    return true;
}

bool Kernel::watchdog_expired() {
    if (settings_.max_ticks && tick_ > settings_.max_ticks) return true;
    if (settings_.timeout_seconds > 0) {
        auto elapsed = std::chrono::steady_clock::now() - started_;
        if (std::chrono::duration<double>(elapsed).count() > settings_.timeout_seconds) return true;
    }
    return false;
}

void Kernel::poll_frontend(int wait_ms) {
    last_poll_ = std::chrono::steady_clock::now();
    if (!frontend_.poll(keyboard_, wait_ms)) stop({StopReason::Kind::UserLeft});
    serve_keyboard();
}

}  // namespace d7e

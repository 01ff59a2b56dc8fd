// The task table: tasks and threads are made, end, and are reaped. An
// ended task keeps its record until its parent waits for it; orphans go
// to the adopter, or to the machine, which reaps them at once.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "host/sim_host.h"
#include "kernel/fault_hooks.h"
#include "kernel/kernel.h"
#include "loader/elf_loader.h"
#include "store/program_store.h"
#include "text/hex.h"

namespace d7e {

// Keeps the tables of tasks and threads, whose ids come from one shared pool; a task takes the id
// of its first thread. Ending the last thread ends its task, and ending a task ends its remaining
// threads, so the two methods call each other and both return early on a repeat. An ended task
// hands on its children and notifies its parent, whose waiting threads collect it through
// reap_into; release_task then takes it out of the table. Ended objects move to holding lists, so
// references held by callers up the stack stay valid.
int Kernel::free_id() {
    // Both tables are asked, because an ended task keeps its id after its threads are gone, and a
    // new thread must not take that id while a parent can still wait for it.
    return ids_.take([this](int id) { return threads_.count(id) || tasks_.count(id); },
                     threads_.size() + tasks_.size() + 1);
}

// Returns null when the thread limit is reached or no id is free, before anything has been
// changed. On success the thread is already in the ready queue.
Thread *Kernel::new_thread(Task &task, const Registers &regs) {
    if (threads_.size() >= size_t(kMaxThreads)) return nullptr;
    int tid = free_id();
    if (tid == 0) return nullptr;
    auto t = std::make_unique<Thread>();
    t->tid = tid;
    t->task = &task;
    t->regs = regs;
    Thread *raw = t.get();
    threads_[raw->tid] = std::move(t);
    task.threads.push_back(raw);
    make_ready(*raw);
    return raw;
}

Task *Kernel::new_task(int parent, const std::string &name,
                       std::unique_ptr<AddressSpace> space, const Registers &regs) {
    if (!room_for_task()) return nullptr;
    auto task = std::make_unique<Task>();
    Task *raw = task.get();
    raw->name = name;
    raw->parent = parent;
    raw->space = std::move(space);
    Thread *first = new_thread(*raw, regs);
    // The task is in no table yet, so returning here destroys it together with its address space.
    if (!first) return nullptr;
    raw->id = first->tid;
    live_tasks_++;
    tasks_[raw->id] = std::move(task);
    // A parent of 0, which start_program passes, is not an id that new_thread gives out, so such a
    // task is linked to nobody.
    if (Task *p = this->task(parent)) p->children.insert(raw->id);
    return raw;
}

int Kernel::start_program(const std::vector<std::string> &args, std::string &why) {
    ProgramVersion version;
    auto bytes = store_.load(args[0], &why, &version);
    if (!bytes) return -1;
    auto image = parse_elf(*bytes, why);
    if (!image) return -1;
    Registers regs;
    auto space = load_program(*image, *bytes, args, regs, &why);
    if (!space) return -1;
    Task *t = new_task(0, args[0], std::move(space), regs);
    if (!t) why = "too many tasks";
    if (t) t->version = version;
    return t ? t->id : -1;
}

bool Kernel::start_idle(const std::string &name, std::string &why) {
    int id = start_program({name}, why);
    if (id < 0) return false;
    Thread *t = thread(id);
    // The idle thread never waits in the ready queue: pick() falls back to it.
    ready_.erase(std::remove(ready_.begin(), ready_.end(), id), ready_.end());
    t->queued = false;
    idle_tid_ = id;
    return true;
}

void Kernel::end_thread(Thread &t) {
    if (t.state == ThreadState::Dead) return;
    t.state = ThreadState::Dead;
    // A call this thread was blocked in ends with it, and says so.
    if (!t.trace_call.empty()) {
        trace(t.tid, t.trace_call, "(cut short: the task ended)");
        t.trace_call.clear();
    }
    Task &task = *t.task;
    if (fpu_holder_ == &t) fpu_holder_ = nullptr;
    if (debugger_) debug_thread_ended(t);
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
    if (Task *p = this->task(task.parent)) {
        p->children.erase(task.id);
        p->ended_children.erase(task.id);
    }
    auto it = tasks_.find(task.id);
    dead_tasks_.push_back(std::move(it->second));
    tasks_.erase(it);
}

void Kernel::end_task(Task &task, int32_t status) {
    if (task.ended) return;
    task.ended = true;
    live_tasks_--;
    task.exit_status = status;
    if (debugger_) debug_task_ended(task, status);
    std::vector<Thread *> threads = task.threads;
    for (Thread *t : threads) end_thread(*t);
    task.space.reset();  // frees the frames

    // Orphans go to the adopter, or to the machine, which reaps them.
    Task *adopter = this->task(adopter_);
    if (adopter && (adopter->ended || adopter == &task)) adopter = nullptr;
    std::set<int> children = std::move(task.children);
    task.children.clear();
    task.ended_children.clear();
    for (int id : children) {
        Task *child = this->task(id);
        if (!child) continue;
        child->parent = adopter ? adopter->id : 0;
        if (adopter) {
            adopter->children.insert(id);
            if (child->ended) {
                adopter->ended_children.insert(id);
                notify_parent(*child);
            }
        } else if (child->ended) {
            release_task(*child);
        }
    }
    if (task.id == watched_) stop({StopReason::Kind::Exited, status});
    if (Task *parent = this->task(task.parent)) {
        parent->ended_children.insert(task.id);
        notify_parent(task);
    } else {
        release_task(task);
    }
}

// Offers ended children to the parent's waiting threads in turn until this child has been
// collected. reap_into takes the lowest id that has ended, so a waiter may get a different child,
// and the loop then goes on to the next waiter.
void Kernel::notify_parent(Task &child) {
    Task *parent = task(child.parent);
    if (!parent) return;
    int child_id = child.id;
    std::vector<Thread *> threads = parent->threads;
    for (Thread *t : threads) {
        if (t->state != ThreadState::Blocked || t->wait != WaitReason::Child) continue;
        int32_t result;
        if (reap_into(*t, result)) wake(*t, result);
        // A waiter whose status word went away fails and leaves the child
        // for the next one.
        if (!parent->children.count(child_id)) break;
    }
    release_childless_waiters(*parent);
}

// Without this a waiter could block for good: if two threads wait for one child, the first gets
// its id and the second is woken here with -1. A hook can turn this off.
void Kernel::release_childless_waiters(Task &parent) {
    if (!parent.children.empty() || !hooks_->releases_childless_waiters()) return;
    std::vector<Thread *> threads = parent.threads;
    for (Thread *t : threads)
        if (t->state == ThreadState::Blocked && t->wait == WaitReason::Child) wake(*t, -1);
}

// The ended children are a set of their own, so a wait costs the same
// however many children still run; it reaps the lowest id first.
bool Kernel::reap_into(Thread &waiter, int32_t &result) {
    Task &parent = *waiter.task;
    for (int id : parent.ended_children) {
        Task *child = task(id);
        if (!child) continue;
        std::optional<int32_t> status = hooks_->reported_status(child->exit_status);
        if (waiter.status_ptr && status) {
            if (!parent.space->write_word(waiter.status_ptr, uint32_t(*status))) {
                result = -1;  // the status word went away while waiting
                return true;
            }
            if (tracing())
                trace(waiter.tid, "wait-status(" + hex(waiter.status_ptr) + ")", std::to_string(*status));
        }
        result = hooks_->reported_child_id(child->id);
        release_task(*child);
        return true;
    }
    return false;
}

void Kernel::kill_task(Task &task, const std::string &why) {
    std::string line = "machine: task " + std::to_string(task.id) + " (" + task.name + ") killed: " + why;
    kills_.add(task.name, why);
    if (settings_.kill_reports == KillReports::All) {
        report(line);
    } else {
        frontend_.keep(line);
        host_.note(line);
    }
    int32_t status = hooks_->killed_status();
    // The first stop reason wins, so end_task's own one adds nothing here.
    if (task.id == watched_) stop({StopReason::Kind::Exited, status, true, line});
    end_task(task, status);
}

void Kernel::give_new_id(Thread &t) {
    int old_id = t.tid, id = free_id();
    if (id == 0) return;   // no id to move to: the thread keeps its own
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
        if (p->ended_children.erase(old_id)) p->ended_children.insert(id);
    }
    for (int child : task.children)
        if (Task *c = this->task(child)) c->parent = id;
    if (watched_ == old_id) watched_ = id;
    if (adopter_ == old_id) adopter_ = id;
}

}  // namespace d7e

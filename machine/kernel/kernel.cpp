// The kernel's construction, its lookups and the address spaces it hands
// out, programs loaded into them included. Its work lives in one file per
// job: tasks.cpp (the task table and reaping), scheduler.cpp (who runs
// next), trap.cpp (what a thread's trap or exception asks for) and
// clock.cpp (ticks, the idle wait and the front end's input); the system
// calls live in sys_*.cpp by family.
#include "kernel/kernel.h"

#include <stdexcept>

#include "kernel/fault_hooks.h"
#include "kernel/syscalls.h"
#include "loader/elf_loader.h"

namespace d7e {

Kernel::Kernel(KernelSettings settings, ProgramStore &store, Console &console,
               Keyboard &keyboard, KeySchedule &keys, SimHost &host, Operator &frontend)
    : settings_(std::move(settings)), store_(store), console_(console), keyboard_(keyboard),
      keys_(keys), host_(host), frontend_(frontend),
      calls_(std::make_unique<SyscallHandlers>()),
      hooks_(install_faults(settings_.faults, *calls_)),
      frames_(settings_.memory_frames),
      // Frames for all that tasks may map, the zero frame, and the shared
      // frames kept for later runs.
      physical_(settings_.memory_frames + 1 + kKeptSharedFrames),
      cpu_(physical_.host_base(), PhysicalMemory::kPhysicalBase, physical_.bytes(), D7E_USER_BASE,
           D7E_USER_TOP, &is_kernel_vector),
      shared_(physical_, kKeptSharedFrames),
      trace_("trace", settings_.trace_file, settings_.trace_limit, LineFile::Flush::WhenFull) {
    physical_.on_code_freed([this](uint64_t frame) { cpu_.drop_translations(frame); });
    started_ = clock_origin_ = last_poll_ = std::chrono::steady_clock::now();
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

std::unique_ptr<AddressSpace> Kernel::new_space() {
    return hooks_->new_space(MachineMemory{frames_, physical_, shared_, cpu_});
}

std::unique_ptr<AddressSpace> Kernel::load_program(const ElfImage &image,
                                                   std::span<const uint8_t> file,
                                                   const std::vector<std::string> &args,
                                                   Registers &regs, std::string *why) {
    auto space = new_space();
    if (!load_image(image, file, *space, why)) return nullptr;
    hooks_->image_loaded(image, *space);
    space->share_read_only_pages();
    if (!build_initial_stack(*space, args, image.entry, regs, why)) return nullptr;
    return space;
}

}  // namespace d7e

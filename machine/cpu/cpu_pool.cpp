// Handing engines out again: the one that last ran the same program, else
// the one given back last.
#include "cpu/cpu_pool.h"

#include <sys/prctl.h>

namespace d7e {

CpuPool::CpuPool(uint32_t user_base, uint32_t user_top, bool (*is_kernel_vector)(uint32_t))
    : user_base_(user_base), user_top_(user_top), is_kernel_vector_(is_kernel_vector) {
    // The emulator asks for huge pages for its code buffer, so every engine
    // would touch 2 MiB of it at its first translation (measured: 2.9 MiB
    // per engine that ran one instruction, 0.9 MiB without huge pages).
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void CpuReturn::operator()(Cpu *cpu) const { pool->give(std::unique_ptr<Cpu>(cpu), program); }

CpuLease CpuPool::take(const std::string &program) {
    CpuReturn back{this, program};
    if (idle_.empty())
        return CpuLease(new Cpu(user_base_, user_top_, is_kernel_vector_), back);
    size_t pick = idle_.size() - 1;
    for (size_t i = idle_.size(); i-- > 0;) {
        if (idle_[i].program == program) {
            pick = i;
            break;
        }
    }
    CpuLease cpu(idle_[pick].cpu.release(), back);
    idle_.erase(idle_.begin() + long(pick));
    return cpu;
}

void CpuPool::give(std::unique_ptr<Cpu> cpu, const std::string &program) {
    if (idle_.size() >= kIdle) idle_.erase(idle_.begin());
    idle_.push_back({program, std::move(cpu)});
}

}  // namespace d7e

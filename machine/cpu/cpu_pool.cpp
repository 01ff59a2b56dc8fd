// Handing engines out again: the one that last ran the same program, else
// the one given back last.
#include "cpu/cpu_pool.h"

namespace d7e {

std::unique_ptr<Cpu> CpuPool::take(const std::string &program) {
    if (idle_.empty()) return std::make_unique<Cpu>(user_base_, user_top_, is_kernel_vector_);
    size_t pick = idle_.size() - 1;
    for (size_t i = idle_.size(); i-- > 0;) {
        if (idle_[i].program == program) {
            pick = i;
            break;
        }
    }
    std::unique_ptr<Cpu> cpu = std::move(idle_[pick].cpu);
    idle_.erase(idle_.begin() + long(pick));
    return cpu;
}

void CpuPool::give(std::unique_ptr<Cpu> cpu, const std::string &program) {
    if (idle_.size() >= kIdle) idle_.erase(idle_.begin());
    idle_.push_back({program, std::move(cpu)});
}

}  // namespace d7e

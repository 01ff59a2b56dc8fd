// Engines kept between address spaces. Opening an engine and translating a
// program's code are most of what a fork or an exec would cost, so a task
// leases its engine from here and the engine comes back when the lease
// ends, translations included; the next lease gets the engine that last
// served the same program when there is one (Cpu::attach keeps only the
// translations whose code is unchanged). At most kIdle engines wait; more
// are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"

namespace d7e {

class CpuPool;

// Gives a leased engine back to its pool when the lease ends.
struct CpuReturn {
    CpuPool *pool = nullptr;
    std::string program;
    void operator()(Cpu *cpu) const;
};
using CpuLease = std::unique_ptr<Cpu, CpuReturn>;

class CpuPool {
public:
    CpuPool(uint32_t user_base, uint32_t user_top, bool (*is_kernel_vector)(uint32_t));

    // An engine for a task that will run program; throws
    // std::runtime_error when the host cannot give one.
    CpuLease take(const std::string &program);

    static constexpr size_t kIdle = 8;

private:
    friend struct CpuReturn;
    void give(std::unique_ptr<Cpu> cpu, const std::string &program);

    struct Idle {
        std::string program;
        std::unique_ptr<Cpu> cpu;
    };
    uint32_t user_base_;
    uint32_t user_top_;
    bool (*is_kernel_vector_)(uint32_t);
    std::vector<Idle> idle_;  // the most recently given last
};

}  // namespace d7e

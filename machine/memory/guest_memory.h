// What the devices and the simulation host may do with a task's memory:
// copy bytes in and out through checked accessors. Every access is checked
// against the task's mappings and permissions; a failed check is a false
// result, never a host fault. Implemented by the task's address space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace d7e {

class GuestMemory {
public:
    virtual ~GuestMemory() = default;

    // Copies guest bytes [addr, addr + out.size()) out; false if any byte
    // is not mapped readable by user code.
    virtual bool read(uint32_t addr, std::span<uint8_t> out) const = 0;
    // Copies bytes into the guest; false (and nothing written) if any
    // byte is not mapped writable by user code.
    virtual bool write(uint32_t addr, std::span<const uint8_t> in) = 0;
    // A zero-terminated string of at most max_len bytes before its zero;
    // nullopt if unmapped before the zero or longer than max_len.
    virtual std::optional<std::string> read_string(uint32_t addr, size_t max_len) const = 0;
};

}  // namespace d7e

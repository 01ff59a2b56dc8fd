// Where the gdb stub listens: "PORT", ":PORT" or "HOST:PORT", and the host
// only ever a loopback name, so that no other machine can reach the stub
// (it reads and writes every task's memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace d7e {

struct GdbAddress {
    std::string host = "127.0.0.1";   // as the user wrote it, for messages
    uint16_t port = 0;
};

// The address, or nullopt with the reason in why.
std::optional<GdbAddress> parse_gdb_address(const std::string &text, std::string &why);

}  // namespace d7e

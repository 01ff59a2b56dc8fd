// Parsing --gdb's value: a port, with an optional loopback host before it.
#include "debug/gdb_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace d7e {

namespace {

// Loopback names and IPv4 loopback addresses (127.0.0.0/8); the stub
// listens on 127.0.0.1 for every one of them.
bool loopback(const std::string &host) {
    if (host == "localhost" || host == "localhost.localdomain" || host == "ip6-localhost") return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

std::optional<GdbAddress> parse_gdb_address(const std::string &text, std::string &why) {
    GdbAddress address;
    std::string port = text;
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        port = text.substr(colon + 1);
        if (colon > 0) address.host = text.substr(0, colon);
        if (!loopback(address.host)) {
            why = "'" + address.host + "' is not a loopback address: the stub listens on 127.0.0.1 only "
                  "(use PORT, :PORT or localhost:PORT)";
            return std::nullopt;
        }
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
        why = "'" + text + "' is not a port (1 to 65535), :PORT or HOST:PORT";
        return std::nullopt;
    }
    address.port = uint16_t(value);
    return address;
}

}  // namespace d7e

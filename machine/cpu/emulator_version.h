// The version of the CPU emulator library the machine runs on, as the
// library itself reports it (the one loaded, not the one built against).
#pragma once

#include <string>

namespace d7e {

// "MAJOR.MINOR.PATCH", e.g. "2.1.1".
std::string emulator_version();

}  // namespace d7e

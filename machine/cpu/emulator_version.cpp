// Asks the loaded Unicorn library for its version.
#include "cpu/emulator_version.h"

#include <unicorn/unicorn.h>

namespace d7e {

std::string emulator_version() {
    unsigned major = 0, minor = 0;
    // The combined value holds the patch level in its third byte.
    unsigned combined = uc_version(&major, &minor);
    unsigned patch = (combined >> 8) & 0xff;
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace d7e

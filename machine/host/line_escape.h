// Guest text made into exactly one line: control bytes inside it (a
// trailing newline from a format, for instance) become escapes, so a
// guest can never start a line of its own in a file or a report.
#pragma once

#include <string>
#include <string_view>

namespace d7e {

// \n and \r as themselves escaped, other control bytes as \xHH; tabs and
// printable bytes unchanged.
std::string escape_line(std::string_view text);

}  // namespace d7e

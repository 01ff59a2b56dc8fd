// Guest text made into exactly one line: control bytes inside it (a
// trailing newline from a format, for instance) become escapes, so a
// guest can never start a line of its own in a file or a report. And guest
// text made into XML text, for the reports that are XML.
#pragma once

#include <string>
#include <string_view>

namespace d7e {

// \n and \r as themselves escaped, other control bytes as \xHH; tabs and
// printable bytes unchanged.
std::string escape_line(std::string_view text);

// Text for an XML attribute or element: the five markup characters as
// entities; control bytes and bytes outside ASCII, which XML either
// forbids or would read as broken UTF-8, as \xHH.
std::string xml_escaped(std::string_view text);

}  // namespace d7e

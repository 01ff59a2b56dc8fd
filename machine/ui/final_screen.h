// The console screen as text for an ordinary terminal, left behind when
// the full-screen front end stops so that nothing shown is lost: the rows
// down to the last one in use, each in its colours (SGR sequences), the
// line-drawing characters as UTF-8 where the terminal takes it.
#pragma once

#include <string>

#include "devices/console.h"

namespace d7e {

std::string final_screen(const Console &console, bool colors, bool utf8);

}  // namespace d7e

// Guest text on its way to a person's terminal. A terminal obeys control
// bytes (a title, the clipboard, answer-back queries, the 8-bit CSI 0x9b),
// so on a terminal every control byte but the few that only move the
// cursor is shown as text instead; pipes and files get the bytes as the
// program wrote them.
#pragma once

#include <string>
#include <string_view>

namespace d7e {

// Console text for a terminal: newline, carriage return, tab and
// backspace pass; other control bytes show in caret notation (ESC as ^[,
// DEL as ^?); bytes from 0x80 show as M- and the notation of their low
// seven bits (0x9b as M-^[, 0xe9 as M-i), since a terminal reading UTF-8
// would otherwise take some of them for control sequences too.
std::string shown_on_terminal(std::string_view bytes);

// One diagnostic line (a kill report, a verdict label): every control
// byte, newline included, made visible, so guest text can neither drive a
// terminal nor start a line of its own; bytes from 0x80 too when the line
// goes to a terminal.
std::string diagnostic_text(std::string_view line, bool terminal);

}  // namespace d7e

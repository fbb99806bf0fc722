// Text for a terminal: bytes that a terminal would act on are shown instead.
//
// Device texts (names, descriptions, messages) and anything else that came
// from the network may carry escape sequences, line feeds or bytes that a
// terminal reads as the start of a control sequence. Before such text goes
// to stdout or stderr it is passed through EscapeForTerminal.
//
// Plain C++: no Qt.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// Every byte below 0x20, 0x7F and every byte from 0x80 up becomes "\xNN"
// (two lower-case hex digits, e.g. ESC -> "\x1b"); a backslash becomes "\\",
// so that the result reads back unambiguously. All other bytes (printable
// ASCII) are kept. Device texts are single bytes, not UTF-8, so high bytes
// are never passed through: the result is always plain printable ASCII.
std::string EscapeForTerminal(std::string_view text);

}  // namespace quillon

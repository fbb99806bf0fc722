/*
 * Escapes control, DEL and high bytes as \xNN so that only printable ASCII reaches a terminal.
 */
#include "protocol/TerminalText.h"

namespace quillon {

std::string EscapeForTerminal(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            // Doubling the backslash keeps a literal "\x" in device text distinct from an escape.
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out.push_back(Hex[b >> 4]);
            out.push_back(Hex[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace quillon

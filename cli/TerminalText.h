// Making text safe to print on a terminal: control characters (below 0x20,
// 0x7F, 0x80-0x9F) and invisible format characters (such as the bidi
// overrides) are written as visible escapes, "\x1b" or "\u202e", so that
// bytes from a device can neither move the cursor nor hide text.
#pragma once

#include <QString>

namespace quillon::cli {

QString EscapeForTerminal(const QString& text);

}  // namespace quillon::cli

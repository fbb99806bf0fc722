// Qt texts for a terminal, through the one escaper (protocol/TerminalText).
//
// A character up to U+00FF stands for one byte: device texts are single
// bytes, read one character each (DeviceText), so a device's name prints here
// exactly as the simulator prints its bytes. Any other character stands for
// its UTF-8 bytes. Each byte then shows as EscapeForTerminal shows it: the
// result is plain printable ASCII, accents included as "\xNN".
#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

QByteArray TerminalBytes(const QString& text);
// TerminalBytes as a QString (ASCII only), for texts that are laid out
// further before they are printed.
QString TerminalSafe(const QString& text);

}  // namespace quillon

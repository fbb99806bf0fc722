/*
 * Turns a QString into bytes for EscapeForTerminal: characters up to U+00FF become that one byte,
 * others their UTF-8 bytes, and the escaped result is returned.
 */
#include "operations/TerminalSafe.h"

#include <string>

#include "protocol/TerminalText.h"

namespace quillon {

QByteArray TerminalBytes(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u <= 0xFF) {
            bytes.push_back(static_cast<char>(u));
            continue;
        }
        // A surrogate pair stays one character.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        bytes += text.mid(i, length).toUtf8().toStdString();
        i += length - 1;
    }
    return QByteArray::fromStdString(EscapeForTerminal(bytes));
}

QString TerminalSafe(const QString& text) { return QString::fromLatin1(TerminalBytes(text)); }

}  // namespace quillon

#include "cli/TerminalText.h"

namespace quillon::cli {

QString EscapeForTerminal(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(unsigned{u}, 2, 16, QLatin1Char('0'));
        else if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control ||
                 c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(unsigned{u}, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace quillon::cli

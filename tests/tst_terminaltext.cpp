// Text for a terminal: control and high bytes are shown, never passed on.
#include <QTest>

#include "operations/TerminalSafe.h"
#include "protocol/TerminalText.h"

using namespace quillon;

// Data-driven checks of the byte-level escaper, then of the two QString entry points built on it,
// then an exhaustive sweep over all 256 single bytes.
class TestTerminalText : public QObject {
    Q_OBJECT

private slots:
    void escapeForTerminal_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");

        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("printable ASCII kept") << QByteArray("Door 3 (lab) ~!") << QByteArray("Door 3 (lab) ~!");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2J\x1b]0;owned\x07") << QByteArray("\\x1b[2J\\x1b]0;owned\\x07");
        // The explicit length of 8 is needed because the NUL would otherwise end the literal after
        // "a". Tab, CR and LF are escaped like any other control byte.
        QTest::newRow("NUL, tab, CR, LF") << QByteArray("a\0b\tc\rd\n", 8) << QByteArray("a\\x00b\\x09c\\x0dd\\x0a");
        QTest::newRow("0x1f and 0x20") << QByteArray("\x1f ") << QByteArray("\\x1f ");
        QTest::newRow("DEL") << QByteArray("\x7e\x7f") << QByteArray("~\\x7f");
        QTest::newRow("C1 controls") << QByteArray("\x80\x9b\x9f") << QByteArray("\\x80\\x9b\\x9f");
        QTest::newRow("other high bytes") << QByteArray("\xa0\xc3\xa4\xff") << QByteArray("\\xa0\\xc3\\xa4\\xff");
        QTest::newRow("backslash doubled") << QByteArray("C:\\x1b") << QByteArray("C:\\\\x1b");
    }
    void escapeForTerminal()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        // The string_view carries the size explicitly, so embedded NUL bytes reach the escaper.
        const std::string out = EscapeForTerminal(std::string_view(text.constData(), std::size_t(text.size())));
        QCOMPARE(QByteArray::fromStdString(out), shown);
    }

    // Qt texts: a character up to U+00FF is one byte (as a device's text
    // is read), any other its UTF-8 bytes; then the same escaping.
    void qtTextsAsBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("ASCII") << QStringLiteral("Door 3") << QByteArray("Door 3");
        QTest::newRow("device byte 0xE9") << QString(QChar(0xE9)) << QByteArray("\\xe9");
        QTest::newRow("C1 control") << QString(QChar(0x9B)) << QByteArray("\\x9b");
        QTest::newRow("bidi override") << QString(QChar(0x202E)) << QByteArray("\\xe2\\x80\\xae");
        QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9F\x94\x91") << QByteArray("\\xf0\\x9f\\x94\\x91");
        // An unpaired surrogate has no byte form and comes out as '?', while the following 'a' is
        // kept.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QLatin1Char('a') << QByteArray("?a");
        QTest::newRow("typed escape text") << QStringLiteral("\\x1b") << QByteArray("\\\\x1b");
    }
    void qtTextsAsBytes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, shown);
        QCOMPARE(TerminalBytes(text), shown);
        // TerminalSafe returns the same escaped bytes as TerminalBytes, widened one byte per
        // character into a QString.
        QCOMPARE(TerminalSafe(text), QString::fromLatin1(shown));
    }

    // Every single byte: the result is printable ASCII only.
    void everyByteIsShownPrintable()
    {
        // Expected lengths: 'A' (0x41) stays 1 character, '\' (0x5C) becomes 2, and 0x1B becomes 4
        // as "\x1b". No byte produces output outside 0x20–0x7E.
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const std::string out = EscapeForTerminal(std::string_view(&c, 1));
            for (const char o : out)
                QVERIFY2(o >= 0x20 && o < 0x7F, qPrintable(QString::number(b, 16)));
            const bool kept = b >= 0x20 && b < 0x7F && b != '\\';
            QCOMPARE(out.size(), kept ? std::size_t(1) : b == '\\' ? std::size_t(2) : std::size_t(4));
        }
    }
};

// Runs without constructing any application object, since only pure functions are tested.
QTEST_APPLESS_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"

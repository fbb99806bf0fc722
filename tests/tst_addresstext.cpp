// Table texts back into bytes: dotted quads, MAC texts, hex pairs.
#include <QTest>

#include "protocol/AddressText.h"

using namespace quillon;

using Quad = std::array<std::int32_t, 4>;
// Registering Quad as a metatype lets it serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Quad)

class TestAddressText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this _data function with parseDottedQuad by name and runs that test once per
    // row. The rows describe a lenient reading: it drops characters that are neither digits nor
    // dots, and a NUL ends the text.
    void parseDottedQuad_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Quad>("values");  // checked when accepted

        QTest::newRow("plain") << QByteArray("192.168.0.1") << true << Quad{192, 168, 0, 1};
        // A leading newline is dropped like any other non-digit.
        QTest::newRow("reply cell") << QByteArray("\n192.168.1.100") << true << Quad{192, 168, 1, 100};
        QTest::newRow("small") << QByteArray("1.2.3.4") << true << Quad{1, 2, 3, 4};
        QTest::newRow("zeros") << QByteArray("0.0.0.0") << true << Quad{0, 0, 0, 0};
        QTest::newRow("all 255") << QByteArray("255.255.255.255") << true << Quad{255, 255, 255, 255};
        QTest::newRow("leading zeros are decimal") << QByteArray("010.001.000.001") << true << Quad{10, 1, 0, 1};
        QTest::newRow("letters dropped") << QByteArray("192.168.1.1abc") << true << Quad{192, 168, 1, 1};
        // The letter is dropped before the digits are read, so "19a2" joins into 192.
        QTest::newRow("letter inside a number") << QByteArray("19a2.168.1.1") << true << Quad{192, 168, 1, 1};
        // The blank is dropped, so "1 2" reads as 12.
        QTest::newRow("blank dropped") << QByteArray("1 2.3.4.5") << true << Quad{12, 3, 4, 5};
        QTest::newRow("minus dropped") << QByteArray("-10.1.1.1") << true << Quad{10, 1, 1, 1};
        // The literal is split in two because "\xB99" would be read as a single longer hex escape.
        // The bytes 0xB9 and 0xFF are both dropped.
        QTest::newRow("high bytes dropped") << QByteArray("\xB9" "9.1.2.3\xFF") << true << Quad{9, 1, 2, 3};
        QTest::newRow("ten leading zeros") << QByteArray("0000000001.0.0.1") << true << Quad{1, 0, 0, 1};
        // The explicit size of 16 (8 + NUL + 7) keeps the embedded NUL and the text after it.
        // Without the size, QByteArray would stop at the NUL.
        QTest::newRow("stops at NUL") << QByteArray("10.0.0.1\0" "9.9.9.9", 16) << true << Quad{10, 0, 0, 1};
        // This row has 25 digit characters plus ".2.3.4", which makes 31 kept characters. It is
        // accepted, while the 32-character row below with the same values is rejected.
        QTest::newRow("31 kept characters fit")
            << QByteArray("0000000000000000000000001.2.3.4") << true << Quad{1, 2, 3, 4};

        QTest::newRow("256") << QByteArray("256.1.1.1") << false << Quad{};
        // Twelve nines are rejected as far beyond 255, not read as a wrapped-around value.
        QTest::newRow("twelve nines") << QByteArray("999999999999.0.0.1") << false << Quad{};
        // This row has 30 nines plus ".0.0.1", which is 36 kept characters.
        QTest::newRow("huge run of digits") << (QByteArray(30, '9') + ".0.0.1") << false << Quad{};
        QTest::newRow("two dots") << QByteArray("1.2.3") << false << Quad{};
        QTest::newRow("four dots") << QByteArray("1.2.3.4.5") << false << Quad{};
        QTest::newRow("empty") << QByteArray("") << false << Quad{};
        QTest::newRow("no dots") << QByteArray("abc") << false << Quad{};
        QTest::newRow("two dots in a row") << QByteArray("1..2.3") << false << Quad{};
        QTest::newRow("begins with a dot") << QByteArray(".1.2.3") << false << Quad{};
        QTest::newRow("ends with a dot") << QByteArray("1.2.3.") << false << Quad{};
        QTest::newRow("32 kept characters") << QByteArray("00000000000000000000000001.2.3.4") << false << Quad{};
        QTest::newRow("dots only after NUL") << QByteArray("1\0.2.3.4", 8) << false << Quad{};
    }
    void parseDottedQuad()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(Quad, values);
        // -7 can never be a parsed part, so any value written on an accepted row shows up in the
        // comparison.
        Quad out{-7, -7, -7, -7};
        // The string_view carries the explicit size so that embedded NULs reach the parser.
        QCOMPARE(ParseDottedQuad(std::string_view(text.constData(), std::size_t(text.size())), out), accepted);
        if (accepted)
            QCOMPARE(out, values);
    }

    // A wrong number of dots rejects before any value is written.
    void dotCountRejectionLeavesValuesUntouched()
    {
        // Plain C strings become string_views that end at their terminator.
        for (const char* text : {"1.2.3", "1.2.3.4.5", "", "abc"}) {
            Quad out{-7, -7, -7, -7};
            QVERIFY(!ParseDottedQuad(text, out));
            QCOMPARE(out, (Quad{-7, -7, -7, -7}));
        }
    }

    // The four parts become bytes in order: 192 is 0xC0, 168 is 0xA8, 0 is 0x00 and 100 is 0x64.
    void quadBytes() { QCOMPARE(QuadBytes({192, 168, 0, 100}), (Ipv4Bytes{0xC0, 0xA8, 0x00, 0x64})); }

    void hexPairToByte_data()
    {
        QTest::addColumn<char>("high");
        QTest::addColumn<char>("low");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << '4' << 'B' << 0x4B;
        QTest::newRow("lower case") << 'f' << 'e' << 0xFE;
        // A character that is not a hex digit counts as zero in whichever half it sits: G with 1
        // gives 0x01, and 1 with G gives 0x10.
        QTest::newRow("G in high half") << 'G' << '1' << 0x01;
        QTest::newRow("G in low half") << '1' << 'G' << 0x10;
        QTest::newRow("two separators") << '-' << ':' << 0x00;
        QTest::newRow("NUL") << '\0' << 'A' << 0x0A;
        // Bytes above 0x7F also count as zero rather than as some other digit value.
        QTest::newRow("high bytes count as zero") << char(0xC1) << char(0xF9) << 0x00;
    }
    void hexPairToByte()
    {
        QFETCH(char, high);
        QFETCH(char, low);
        QFETCH(int, value);
        QCOMPARE(int(HexPairToByte(high, low)), value);
    }

    void parseMacText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mixed case") << QByteArray("02-4B-7E-0A-1b-FF") << QByteArray("\x02\x4B\x7E\x0A\x1B\xFF", 6);
        QTest::newRow("colons") << QByteArray("02:4B:7E:0A:1B:FF") << QByteArray("\x02\x4B\x7E\x0A\x1B\xFF", 6);
        QTest::newRow("short") << QByteArray("02-4B-7E") << QByteArray("\x02\x4B\x7E\x00\x00\x00", 6);
        // Pairs are read with a stride of three characters, expecting a separator after each pair.
        // Here "02", "B7", "0A" and "BF" are read, while '4', 'E', '1' and 'F' are skipped as
        // separators. The last two bytes are left as zero.
        QTest::newRow("no separators") << QByteArray("024B7E0A1BFF") << QByteArray("\x02\xB7\x0A\xBF\x00\x00", 6);
        // "0G" reads as 0x00 because G counts as zero.
        QTest::newRow("bad digit") << QByteArray("0G-4B-7E-0A-1B-FF") << QByteArray("\x00\x4B\x7E\x0A\x1B\xFF", 6);
        QTest::newRow("empty") << QByteArray() << QByteArray(6, '\0');
        // The size of 18 (5 + NUL + 12) keeps the tail, but the NUL ends the reading after 02 and
        // 4B.
        QTest::newRow("NUL ends the text") << QByteArray("02-4B\0-7E-0A-1B-FF", 18) << QByteArray("\x02\x4B\x00\x00\x00\x00", 6);
    }
    void parseMacText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        // The bytes start at 1, so the zero bytes in the expected rows show that the parser clears
        // every byte the text does not reach.
        MacBytes mac{1, 1, 1, 1, 1, 1};
        ParseMacText(std::string_view(text.constData(), std::size_t(text.size())), mac);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(mac.data()), 6), bytes);
    }

    // The strict readings of typed options and plan cells. A rejected text
    // leaves the value as it was.
    void parseIpv4Strict_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");  // empty: rejected
        QTest::newRow("plain") << QByteArray("192.0.2.7") << QByteArray("\xC0\x00\x02\x07", 4);
        QTest::newRow("leading zeros, decimal") << QByteArray("010.000.002.007") << QByteArray("\x0A\x00\x02\x07", 4);
        QTest::newRow("all 255") << QByteArray("255.255.255.255") << QByteArray("\xFF\xFF\xFF\xFF", 4);
        QTest::newRow("above 255") << QByteArray("192.0.2.256") << QByteArray();
        QTest::newRow("three parts") << QByteArray("192.0.2") << QByteArray();
        QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << QByteArray();
        QTest::newRow("empty part") << QByteArray("1..3.4") << QByteArray();
        // The lenient reading would drop the slash and read the last part as 124. The strict
        // reading rejects the text instead.
        QTest::newRow("prefix the lenient reading would merge") << QByteArray("10.0.0.1/24") << QByteArray();
        QTest::newRow("blank") << QByteArray(" 1.2.3.4") << QByteArray();
        QTest::newRow("sign") << QByteArray("+1.2.3.4") << QByteArray();
        // The NUL is inside the size, so it counts as a bad character here instead of ending the
        // text.
        QTest::newRow("NUL inside") << QByteArray("1.2.3.4\0", 8) << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void parseIpv4Strict()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        // The 9s act as a marker. On rejection, the comparison below expects all four bytes still
        // to be 9.
        Ipv4Bytes value{9, 9, 9, 9};
        const bool accepted = ParseIpv4Strict(std::string_view(text.constData(), std::size_t(text.size())), value);
        QCOMPARE(accepted, !bytes.isEmpty());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(value.data()), 4),
                 accepted ? bytes : QByteArray("\x09\x09\x09\x09", 4));
    }

    void parseMacStrict_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");  // empty: rejected
        const QByteArray mac("\x02\x4B\x7E\x0A\x1B\xFF", 6);
        QTest::newRow("dashes") << QByteArray("02-4B-7E-0A-1B-FF") << mac;
        QTest::newRow("colons, lower case") << QByteArray("02:4b:7e:0a:1b:ff") << mac;
        // Unlike the lenient MAC reading, twelve digits with no separators are taken as six
        // consecutive pairs.
        QTest::newRow("nothing between, mixed case") << QByteArray("024b7E0A1bff") << mac;
        QTest::newRow("mixed separators") << QByteArray("02-4B:7E-0A-1B-FF") << QByteArray();
        QTest::newRow("other separator") << QByteArray("02.4B.7E.0A.1B.FF") << QByteArray();
        QTest::newRow("five pairs") << QByteArray("02-4B-7E-0A-1B") << QByteArray();
        // One digit more than twelve is rejected rather than ignored.
        QTest::newRow("thirteen digits") << QByteArray("024B7E0A1BFF0") << QByteArray();
        QTest::newRow("not hex") << QByteArray("02-4B-7E-0A-1B-FG") << QByteArray();
        QTest::newRow("blanks") << QByteArray(" 02-4B-7E-0A-1B-FF") << QByteArray();
        // The high byte 0xB9 is rejected, whereas the lenient hex-pair reading would count it as
        // zero.
        QTest::newRow("high byte") << QByteArray("02-4B-7E-0A-1B-F\xB9") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void parseMacStrict()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        MacBytes mac{1, 1, 1, 1, 1, 1};
        const bool accepted = ParseMacStrict(std::string_view(text.constData(), std::size_t(text.size())), mac);
        QCOMPARE(accepted, !bytes.isEmpty());
        // A rejected text must leave all six starting 1 bytes in place.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(mac.data()), 6), accepted ? bytes : QByteArray(6, '\x01'));
    }
};

// The tests create no widgets, so this main builds no QApplication.
QTEST_APPLESS_MAIN(TestAddressText)
#include "tst_addresstext.moc"

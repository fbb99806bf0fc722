// The wire messages: exact bytes of what the program sends, and the
// recognition and decoding of what it receives.
#include <QTest>

#include "protocol/Wire.h"
#include "HandWrittenReplies.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Copies raw protocol bytes into a QByteArray so QCOMPARE can show differences in readable form.
QByteArray Bytes(const Byte* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Overload for fixed-size encoder output, with the size taken from the array type.
template <std::size_t N>
QByteArray Bytes(const std::array<Byte, N>& a)
{
    return Bytes(a.data(), N);
}

// A well-formed DiscoveryReply of 112 bytes with recognisable field values.
QByteArray SampleDiscoveryReply()
{
    // Fields left unset keep their default values; the test checks only the ones set here.
    DiscoveryReply r;
    r.mac = {0x02, 0x4B, 0x7E, 0x0A, 0x1B, 0xFF};
    r.ipAddress = {192, 168, 0, 100};
    r.netMask = {255, 255, 255, 0};
    r.gateway = {192, 168, 0, 1};
    r.deviceName = TextField<DeviceNameWidth>("CAM");
    r.version = TextField<VersionWidth>("1.0.3");
    r.description = TextField<DescriptionWidth>("Door");
    return Bytes(EncodeDiscoveryReply(r));
}

}  // namespace

class TestWire : public QObject {
    Q_OBJECT

private slots:
    void discoveryRequestIsExactly16Bytes()
    {
        // 16 bytes: the 8-byte magic, a zero byte, opcode 0x16 and six 0xFF bytes. The explicit
        // length is needed because of the embedded NUL.
        QCOMPARE(Bytes(BuildDiscoveryRequest()), QByteArray("TOLVEXut\x00\x16\xFF\xFF\xFF\xFF\xFF\xFF", 16));
    }

    void swapNibbles_data()
    {
        // Bytes below 0x80 have their halves swapped (0x61→0x16). From 0x80 up, the high half
        // moves low and F fills the top (0xC1→0xFC, 0x9A→0xF9).
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("zero") << 0x00 << 0x00;
        QTest::newRow("a") << 0x61 << 0x16;
        QTest::newRow("z") << 0x7A << 0xA7;
        QTest::newRow("7F") << 0x7F << 0xF7;
        QTest::newRow("80 keeps high half only") << 0x80 << 0xF8;
        QTest::newRow("C1 is FC, not 1C") << 0xC1 << 0xFC;
        QTest::newRow("9A") << 0x9A << 0xF9;
        QTest::newRow("FF") << 0xFF << 0xFF;
    }
    void swapNibbles()
    {
        QFETCH(int, in);
        QFETCH(int, out);
        QCOMPARE(int(SwapNibbles(Byte(in))), out);
    }

    // Checks all 255 non-zero bytes: none maps to zero, so a swapped password cannot gain a zero
    // byte inside it.
    void swapNibblesNeverMapsNonZeroToZero()
    {
        for (int b = 1; b < 256; ++b)
            QVERIFY2(SwapNibbles(Byte(b)) != 0, qPrintable(QString::number(b, 16)));
    }

    void macAndAddressTexts()
    {
        // The MAC prints as upper-case hex with dashes; the address prints in dotted decimal
        // without leading zeros.
        QCOMPARE(MacText({0x02, 0x4B, 0x7E, 0x0A, 0x1B, 0xFF}), std::string("02-4B-7E-0A-1B-FF"));
        QCOMPARE(MacText({0, 0, 0, 0, 0, 0}), std::string("00-00-00-00-00-00"));
        QCOMPARE(DottedDecimal({192, 168, 0, 100}), std::string("192.168.0.100"));
        QCOMPARE(DottedDecimal({0, 0, 0, 0}), std::string("0.0.0.0"));
        QCOMPARE(DottedDecimal({255, 255, 255, 255}), std::string("255.255.255.255"));
    }

    // Every byte of a full ConfigRequest, built field by field.
    void configRequestLayout()
    {
        // 98-byte layout: 0–9 header with opcode 0x90, 10–15 MAC, 16–19 zero, 20–31
        // IP/mask/gateway, 32–63 description, 64–79 password, 80–95 new password, 96–97.
        ConfigRequest request;
        request.SetMac({0x02, 0x4B, 0x7E, 0x01, 0x02, 0x03});
        request.SetIpAddress({10, 0, 0, 1});
        request.SetNetMask({255, 0, 0, 0});
        request.SetGateway({10, 0, 0, 254});
        // "%s" is written literally; no formatting is applied to the description.
        request.SetDescription("Hall %s");
        request.SetPassword("abc");
        QVERIFY(request.SetNewPassword("xy"));

        QByteArray expected(98, '\0');
        expected.replace(0, 10, QByteArray("TOLVEXut\x00\x90", 10));
        expected.replace(10, 6, QByteArray("\x02\x4B\x7E\x01\x02\x03", 6));
        expected.replace(20, 12, QByteArray("\x0A\x00\x00\x01\xFF\x00\x00\x00\x0A\x00\x00\xFE", 12));
        expected.replace(32, 7, QByteArray("Hall %s"));
        // The password "abc" (0x61 0x62 0x63) is stored nibble-swapped as 0x16 0x26 0x36.
        expected.replace(64, 3, QByteArray("\x16\x26\x36"));
        // The new password "xy" (0x78 0x79) becomes 0x87 0x97.
        expected.replace(80, 2, QByteArray("\x87\x97"));
        QCOMPARE(Bytes(request.Bytes()), expected);
    }

    void configRequestTextFields_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("newPassword");
        // This column is the 66-byte tail from offset 32: description 32, password 16, new
        // password 16 and bytes 96–97.
        QTest::addColumn<QByteArray>("expected32to97");

        const QByteArray d32 = QByteArray(32, 'D');
        const QByteArray zeros16(16, '\0');
        // Builds a password field the way the request is expected to: each byte swapped, cut at 16
        // and zero-padded to 16.
        auto swapped = [](const QByteArray& plain) {
            QByteArray out(16, '\0');
            for (int i = 0; i < plain.size() && i < 16; ++i)
                out[i] = char(SwapNibbles(Byte(plain[i])));
            return out;
        };
        QTest::newRow("32-byte description fills the field, next field intact")
            << d32 << QByteArray("abc") << QByteArray() << (d32 + swapped("abc") + zeros16 + QByteArray(2, '\0'));
        QTest::newRow("longer description is cut at 32")
            << (d32 + "XYZ") << QByteArray("abc") << QByteArray() << (d32 + swapped("abc") + zeros16 + QByteArray(2, '\0'));
        QTest::newRow("password of 20 carries its first 16")
            << QByteArray() << QByteArray("abcdefghijklmnopqrst") << QByteArray()
            << (QByteArray(32, '\0') + swapped("abcdefghijklmnop") + zeros16 + QByteArray(2, '\0'));
        // Shows the high-byte rule inside a field: 0xC1 goes out as 0xFC.
        QTest::newRow("password byte C1 is sent as FC")
            << QByteArray() << QByteArray("\xC1") << QByteArray()
            << (QByteArray(32, '\0') + QByteArray("\xFC") + QByteArray(15, '\0') + zeros16 + QByteArray(2, '\0'));
        QTest::newRow("new password of 16")
            << QByteArray() << QByteArray("p") << QByteArray("0123456789abcdef")
            << (QByteArray(32, '\0') + swapped("p") + swapped("0123456789abcdef") + QByteArray(2, '\0'));
        // A 17-character new password fills 80–95 swapped, and its 17th byte 'Z' lands unswapped
        // in byte 96; byte 97 stays zero.
        QTest::newRow("17th new-password byte goes plain into byte 96")
            << QByteArray() << QByteArray("p") << QByteArray("0123456789abcdefZ")
            << (QByteArray(32, '\0') + swapped("p") + swapped("0123456789abcdef") + QByteArray("Z") + QByteArray(1, '\0'));
    }
    void configRequestTextFields()
    {
        QFETCH(QByteArray, description);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, newPassword);
        QFETCH(QByteArray, expected32to97);
        ConfigRequest request;
        request.SetDescription(description.toStdString());
        request.SetPassword(password.toStdString());
        QVERIFY(request.SetNewPassword(newPassword.toStdString()));
        const QByteArray bytes = Bytes(request.Bytes());
        QCOMPARE(bytes.size(), 98);
        // Bytes 16–19, between the MAC and the IP address, stay zero whatever text is set.
        QCOMPARE(bytes.mid(16, 4), QByteArray(4, '\0'));
        QCOMPARE(bytes.mid(32), expected32to97);
    }

    // A 17-byte new password is accepted (see the rows above); 18 or more is rejected.
    void newPasswordOf18IsRefusedAndLeavesTheRequestAlone()
    {
        ConfigRequest request;
        QVERIFY(request.SetNewPassword("ab"));
        const auto before = request.Bytes();
        QVERIFY(!request.SetNewPassword(std::string(18, 'x')));
        QVERIFY(!request.SetNewPassword(std::string(100, 'x')));
        // A rejected call must leave every byte unchanged, including the earlier "ab".
        QVERIFY(request.Bytes() == before);
    }

    void recognition_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("kind");
        // Each datagram is 16 bytes: the 8-byte magic, a zero at byte 8, the opcode at byte 9,
        // then a MAC.
        const QByteArray header = QByteArray("TOLVEXut\x00", 9);
        const QByteArray mac("\x02\x4B\x7E\x00\x00\x01", 6);
        QTest::newRow("discovery reply") << (header + '\x70' + mac) << int(MessageKind::DiscoveryReply);
        QTest::newRow("config reply") << (header + '\x30' + mac) << int(MessageKind::ConfigReply);
        // The program's own request opcodes (0x16, 0x90), echoed back, are protocol traffic but
        // not replies.
        QTest::newRow("discovery request echoed") << (header + '\x16' + mac) << int(MessageKind::OtherOpcode);
        QTest::newRow("config request echoed") << (header + '\x90' + mac) << int(MessageKind::OtherOpcode);
        // The magic is matched case-sensitively, byte 8 must be zero, and anything under 16 bytes
        // is rejected.
        QTest::newRow("lower-case magic") << (QByteArray("tolvexut\x00\x70", 10) + mac) << int(MessageKind::NotProtocol);
        QTest::newRow("byte 8 not zero") << (QByteArray("TOLVEXut\x01\x70", 10) + mac) << int(MessageKind::NotProtocol);
        QTest::newRow("15 bytes") << (header + '\x70' + mac).left(15) << int(MessageKind::NotProtocol);
        QTest::newRow("empty") << QByteArray() << int(MessageKind::NotProtocol);
    }
    void recognition()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, kind);
        QCOMPARE(int(Recognise(reinterpret_cast<const Byte*>(datagram.constData()), std::size_t(datagram.size()))), kind);
    }

    void decodeDiscoveryReply()
    {
        // 112 reply bytes followed by 188 bytes of 0xEE. Bytes past the reply are ignored by the
        // decoder.
        const QByteArray datagram = SampleDiscoveryReply() + QByteArray(188, '\xEE');  // 300 bytes
        const auto reply = DecodeDiscoveryReply(reinterpret_cast<const Byte*>(datagram.constData()), 300);
        QVERIFY(reply);
        QCOMPARE(MacText(reply->mac), std::string("02-4B-7E-0A-1B-FF"));
        QCOMPARE(DottedDecimal(reply->ipAddress), std::string("192.168.0.100"));
        QCOMPARE(DottedDecimal(reply->netMask), std::string("255.255.255.0"));
        QCOMPARE(DottedDecimal(reply->gateway), std::string("192.168.0.1"));
        QCOMPARE(FieldText(reply->deviceName), std::string("CAM"));
        QCOMPARE(FieldText(reply->version), std::string("1.0.3"));
        QCOMPARE(FieldText(reply->description), std::string("Door"));
    }

    void decodeHandWrittenReplies()
    {
        // The hand-written discovery reply carries 4 bytes beyond the 112-byte reply; the config
        // reply carries 2 beyond 48.
        QCOMPARE(HandWrittenDiscoveryReply.size(), 116);
        QCOMPARE(HandWrittenConfigReply.size(), 50);
        const auto* discovery = reinterpret_cast<const Byte*>(HandWrittenDiscoveryReply.constData());
        QCOMPARE(int(Recognise(discovery, 116)), int(MessageKind::DiscoveryReply));
        const auto reply = DecodeDiscoveryReply(discovery, 116);
        QVERIFY(reply);
        QCOMPARE(MacText(reply->mac), std::string("02-4B-7E-0A-1B-FF"));
        QCOMPARE(DottedDecimal(reply->ipAddress), std::string("192.0.2.10"));
        QCOMPARE(DottedDecimal(reply->netMask), std::string("255.255.255.0"));
        QCOMPARE(DottedDecimal(reply->gateway), std::string("192.0.2.1"));
        // This name is exactly 32 characters with no terminating zero, so FieldText must stop at
        // the field width.
        QCOMPARE(FieldText(reply->deviceName), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
        QCOMPARE(FieldText(reply->version), std::string("1.0.3"));
        QCOMPARE(FieldText(reply->description), std::string("Door"));
        // The encoder writes the same bytes (bytes 16-19 and the tail aside).
        QByteArray encoded = Bytes(EncodeDiscoveryReply(*reply));
        // The encoder emits 112 bytes, so 92 bytes from offset 20 are compared. Bytes 16–19 and
        // the hand-written reply's extra tail are excluded.
        QCOMPARE(encoded.mid(20).toHex(' '), HandWrittenDiscoveryReply.mid(20, 92).toHex(' '));
        QCOMPARE(encoded.left(16).toHex(' '), HandWrittenDiscoveryReply.left(16).toHex(' '));

        const auto* config = reinterpret_cast<const Byte*>(HandWrittenConfigReply.constData());
        QCOMPARE(int(Recognise(config, 50)), int(MessageKind::ConfigReply));
        const auto answer = DecodeConfigReply(config, 50);
        QVERIFY(answer);
        QCOMPARE(MacText(answer->mac), std::string("02-4B-7E-0A-1B-FF"));
        QCOMPARE(FieldText(answer->message), std::string("Password Error"));
        // The encoder emits 48 bytes, compared against the first 48 of the 50 hand-written ones.
        QCOMPARE(Bytes(EncodeConfigReply(*answer)).toHex(' '), HandWrittenConfigReply.left(48).toHex(' '));
    }

    // Short datagrams are ignored; the decoders never read past the length.
    // Each row hands over a heap copy of exactly the received bytes, so the
    // sanitizer build catches any read beyond them.
    void decodersRefuseShortDatagrams_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("decoded");
        // Minimum lengths are 112 for a discovery reply and 48 for a config reply; one byte fewer
        // is refused.
        QTest::newRow("discovery 111") << 0x70 << 111 << false;
        QTest::newRow("discovery 112") << 0x70 << 112 << true;
        QTest::newRow("discovery 16") << 0x70 << 16 << false;
        QTest::newRow("config 47") << 0x30 << 47 << false;
        QTest::newRow("config 48") << 0x30 << 48 << true;
    }
    void decodersRefuseShortDatagrams()
    {
        QFETCH(int, opcode);
        QFETCH(int, length);
        QFETCH(bool, decoded);
        // A vector sized to exactly length gives a heap block with nothing after it, so any
        // over-read falls outside the allocation.
        std::vector<Byte> datagram(std::size_t(length), 0);
        // Only the magic and opcode are filled in. The decoders are expected to judge by length
        // alone, since the field contents stay zero.
        std::copy(Magic.begin(), Magic.end(), datagram.begin());
        datagram[9] = Byte(opcode);
        const bool ok = opcode == 0x70 ? bool(DecodeDiscoveryReply(datagram.data(), datagram.size()))
                                       : bool(DecodeConfigReply(datagram.data(), datagram.size()));
        QCOMPARE(ok, decoded);
    }

    void configReplyAndRequestRoundTrip()
    {
        ConfigReply reply;
        reply.mac = {0x02, 0x4B, 0x7E, 0, 0, 9};
        // TextField cuts the 40 'M's to the 32-byte width, leaving no terminating zero.
        reply.message = TextField<MessageWidth>(std::string(40, 'M'));
        const auto bytes = EncodeConfigReply(reply);
        const auto decoded = DecodeConfigReply(bytes.data(), bytes.size());
        QVERIFY(decoded);
        QCOMPARE(FieldText(decoded->message), std::string(32, 'M'));  // no zero: all 32

        ConfigRequest request;
        request.SetMac({0x02, 0x4B, 0x7E, 0, 0, 9});
        request.SetPassword("admin");
        // 17 characters are accepted; the 17th, 'Q', must come back as newPasswordOverflow.
        QVERIFY(request.SetNewPassword("0123456789abcdefQ"));
        const auto fields = DecodeConfigRequest(request.Bytes().data(), request.Bytes().size());
        QVERIFY(fields);
        // The decoder returns the password field still nibble-swapped, as sent.
        QCOMPARE(fields->password[0], SwapNibbles('a'));
        QCOMPARE(fields->newPasswordOverflow, Byte('Q'));
        // One byte short of the 98-byte request is refused.
        QVERIFY(!DecodeConfigRequest(request.Bytes().data(), 97));
        QVERIFY(IsDiscoveryRequest(BuildDiscoveryRequest().data(), 16));
        // A 98-byte config request must not pass as a discovery request.
        QVERIFY(!IsDiscoveryRequest(request.Bytes().data(), 98));
    }
};

// Runs without constructing any application object; only byte functions are tested.
QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"

// Handling received datagrams: listing devices, showing replies, ignoring
// everything else without a trace.
#include <QTest>

#include "table/ReplyHandling.h"
#include "table/StatusPanels.h"
#include "table/DeviceTable.h"
#include "HandWrittenReplies.h"

using namespace quillon;
using namespace quillon::test;

namespace {

QByteArray Discovery(MacBytes mac, const char* name = "CAM", Ipv4Bytes ip = {10, 0, 0, 1})
{
    DiscoveryReply r;
    r.mac = mac;
    r.ipAddress = ip;
    r.netMask = {255, 255, 255, 0};
    r.gateway = {10, 0, 0, 254};
    r.deviceName = TextField<DeviceNameWidth>(name);
    r.version = TextField<VersionWidth>("1.0.3");
    r.description = TextField<DescriptionWidth>("Door");
    const auto bytes = EncodeDiscoveryReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray Config(MacBytes mac, const std::string& message)
{
    ConfigReply r;
    r.mac = mac;
    r.message = TextField<MessageWidth>(message);
    const auto bytes = EncodeConfigReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

constexpr MacBytes Mac1{0x02, 0x4B, 0x7E, 0x00, 0x00, 0x01};

// 10.0.0.n in host byte order.
constexpr std::uint32_t Net10(int n) { return (10u << 24) | std::uint32_t(n); }

// One answer: its source address (0: unknown), the address it names and its
// name.
struct Answer {
    std::uint32_t source;
    Byte claims;  // 10.0.0.<claims>
    const char* name;
};
using Answers = QList<Answer>;

QByteArray NameCell(const char* name)
{
    QByteArray cell = "\n" + QByteArray(name);
    cell.resize(1 + int(DeviceNameWidth), '\0');
    return cell;
}
constexpr MacBytes Mac2{0x02, 0x4B, 0x7E, 0x00, 0x00, 0x02};

struct Fixture {
    DeviceTable table;
    StatusPanels status;
    // Hands over a heap copy of exactly the datagram's bytes, so that any
    // read past them shows in the sanitizer build.
    void Feed(const QByteArray& datagram, std::uint32_t source = 0)
    {
        std::vector<Byte> copy(datagram.begin(), datagram.end());
        DatagramOrigin origin;
        origin.sourceAddress = source;
        HandleDatagram(table, status, copy.empty() ? nullptr : copy.data(), copy.size(), origin);
    }
    QByteArray Panel(int i) const { return status.Text(i); }
};

}  // namespace

Q_DECLARE_METATYPE(Answers)

class TestHandleDatagram : public QObject {
    Q_OBJECT

private slots:
    // One device gives a RowCount of 3: the counts in these tests are always the device rows plus
    // two, and the first device sits at row 1. Two devices give 4.
    void firstDeviceBecomesRowOne()
    {
        Fixture f;
        f.table.SetupHeader();
        f.Feed(Discovery({0x02, 0x4B, 0x7E, 0x0A, 0x1B, 0xFF}));
        QCOMPARE(f.table.RowCount(), 3);
        // Text cells start with a newline. The name and the description are padded with NULs to 32
        // bytes, and the version to 16. Column 5 stays empty. Columns 4 and 6 both receive the
        // address, so column 6 starts as a copy of it.
        const QList<QByteArray> expected = {
            "1",
            "02-4B-7E-0A-1B-FF",
            "\nCAM" + QByteArray(29, '\0'),
            "\n1.0.3" + QByteArray(11, '\0'),
            "\n10.0.0.1",
            "",
            "\n10.0.0.1",
            "\n255.255.255.0",
            "\n10.0.0.254",
            "\nDoor" + QByteArray(28, '\0'),
        };
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QCOMPARE(f.table.Cell(c, 1), expected[c]);
        // Panel 0 is "\nDevice : " followed by the name cell up to its first NUL, then the MAC in
        // brackets. The name cell carries its own leading newline here.
        QCOMPARE(f.Panel(0), QByteArray("\nDevice : \nCAM (02-4B-7E-0A-1B-FF)"));
        QCOMPARE(f.Panel(1), QByteArray("Get Device Information done."));
    }

    // Replies written byte by byte become exactly these cells and texts.
    void handWrittenReplies()
    {
        Fixture f;
        // The hand-written name fills all 32 bytes with no NUL, so its cell is the newline and all
        // 32 characters with no padding.
        f.Feed(HandWrittenDiscoveryReply);
        QCOMPARE(f.table.RowCount(), 3);
        const QList<QByteArray> expected = {
            "1",
            "02-4B-7E-0A-1B-FF",
            "\nABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
            "\n1.0.3" + QByteArray(11, '\0'),
            "\n192.0.2.10",
            "",
            "\n192.0.2.10",
            "\n255.255.255.0",
            "\n192.0.2.1",
            "\nDoor" + QByteArray(28, '\0'),
        };
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QCOMPARE(f.table.Cell(c, 1), expected[c]);
        f.Feed(HandWrittenConfigReply);
        QCOMPARE(f.Panel(0), QByteArray("\nDevice : \nABCDEFGHIJKLMNOPQRSTUVWXYZ012345 (02-4B-7E-0A-1B-FF)"));
        QCOMPARE(f.Panel(1), QByteArray("\nPassword Error"));
    }

    // Bytes 64 to 79 are the version, shown in column 3. Filling them with no NUL shows all 16
    // bytes. The bytes after the reply are ignored, and the description cell keeps its 33 bytes.
    void fullFieldsAndLongDatagram()
    {
        Fixture f;
        QByteArray datagram = Discovery(Mac1);
        datagram.replace(64, 16, QByteArray(16, 'V'));
        // 300 minus the 188 bytes appended here leaves 112 bytes for the encoded reply itself.
        datagram += QByteArray(188, '\x7F');  // 300 bytes: listed from the first 112
        f.Feed(datagram);
        QCOMPARE(f.table.Cell(3, 1), "\n" + QByteArray(16, 'V'));
        QCOMPARE(f.table.Cell(9, 1).size(), 33);
    }

    // A second reply for a listed MAC keeps the first name, "ONE", and leaves panel 0 as it was. A
    // MAC with the prefix 02-4B-7F is not listed, so two devices leave a RowCount of 4.
    void duplicatesAndForeignDevicesAreIgnored()
    {
        Fixture f;
        f.Feed(Discovery(Mac1, "ONE"));
        f.Feed(Discovery(Mac2, "TWO"));
        const QByteArray panel0 = f.Panel(0);
        f.Feed(Discovery(Mac1, "AGAIN"));
        f.Feed(Discovery({0x02, 0x4B, 0x7F, 0, 0, 3}, "FOREIGN"));
        QCOMPARE(f.table.RowCount(), 4);
        QCOMPARE(f.table.Cell(2, 1), "\nONE" + QByteArray(29, '\0'));
        QCOMPARE(f.Panel(0), panel0);
    }

    // Nothing of these changes the table or the status texts.
    void ignoredDatagrams_data()
    {
        // Each row differs from a valid reply in one way. It may be shorter than 112 bytes, or
        // have the first eight bytes in lower case. It may have byte 8 nonzero, or carry a request
        // or an unknown value in byte 9. Or it may be noise.
        QTest::addColumn<QByteArray>("datagram");
        const QByteArray valid = Discovery(Mac1);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("T");
        QTest::newRow("header only") << valid.left(16);
        QTest::newRow("111 bytes") << valid.left(111);
        QTest::newRow("config reply of 47") << Config(Mac1, "Setting OK").left(47);
        QTest::newRow("lower-case magic") << QByteArray("tolvexut") + valid.mid(8);
        QTest::newRow("byte 8 set") << valid.left(8) + '\x01' + valid.mid(9);
        QTest::newRow("discovery request") << QByteArray("TOLVEXut\x00\x16\xFF\xFF\xFF\xFF\xFF\xFF", 16);
        QTest::newRow("config request opcode") << valid.left(9) + '\x90' + valid.mid(10);
        QTest::newRow("unknown opcode") << valid.left(9) + '\x71' + valid.mid(10);
        QTest::newRow("noise") << QByteArray(1024, '\xA5');
    }
    void ignoredDatagrams()
    {
        QFETCH(QByteArray, datagram);
        Fixture f;
        // One listed device, and both panels overwritten with "before", so that any new row or any
        // text written by HandleDatagram would make the comparisons fail.
        f.Feed(Discovery(Mac2));
        f.status.SetText(0, "before");
        f.status.SetText(1, "before");
        f.Feed(datagram);
        QCOMPARE(f.table.RowCount(), 3);
        QCOMPARE(f.Panel(0), QByteArray("before"));
        QCOMPARE(f.Panel(1), QByteArray("before"));
    }

    // A ConfigReply adds no row. Panel 0 shows the matching row's name, and panel 1 shows the
    // message after a newline.
    void configReply()
    {
        Fixture f;
        f.Feed(Discovery(Mac1, "CAM"));
        f.Feed(Discovery(Mac2, "DOOR"));
        f.Feed(Config(Mac1, "Setting OK"));
        QCOMPARE(f.Panel(0), QByteArray("\nDevice : \nCAM (02-4B-7E-00-00-01)"));
        QCOMPARE(f.Panel(1), QByteArray("\nSetting OK"));
        QCOMPARE(f.table.RowCount(), 4);

        // The message has no NUL within its 32 bytes, so the panel keeps all 32 characters rather
        // than stopping at a terminator.
        f.Feed(Config(Mac2, std::string(32, 'M')));  // no zero byte: all 32
        QCOMPARE(f.Panel(1), "\n" + QByteArray(32, 'M'));
    }

    // A ConfigReply is matched by MAC text only: the vendor prefix does not
    // matter, and an unlisted MAC shows with an empty name.
    void configReplyMatching()
    {
        // The row is written by hand with a vendor prefix that a DiscoveryReply would not list.
        // The match still succeeds because only the MAC text is compared.
        Fixture f;
        f.table.AppendDeviceRow();
        f.table.SetCell(1, 1, "AA-BB-CC-00-00-01");
        f.table.SetCell(2, 1, "\nOTHER");
        f.Feed(Config({0xAA, 0xBB, 0xCC, 0, 0, 1}, "Password Error"));
        QCOMPARE(f.Panel(0), QByteArray("\nDevice : \nOTHER (AA-BB-CC-00-00-01)"));
        QCOMPARE(f.Panel(1), QByteArray("\nPassword Error"));

        // No row holds this MAC, so the name part is empty, leaving two spaces between the colon
        // and the bracket.
        f.Feed(Config({0x02, 0x4B, 0x7E, 9, 9, 9}, "Setting OK"));
        QCOMPARE(f.Panel(0), QByteArray("\nDevice :  (02-4B-7E-09-09-09)"));
        QCOMPARE(f.Panel(1), QByteArray("\nSetting OK"));
        QCOMPARE(f.table.RowCount(), 3);
    }

    // Answers for one MAC that disagree, or that come from another address
    // than they name, mark the row; the listed values and the status texts
    // stay those of the first answer. An unknown source is no difference.
    void answersThatDisagree_data()
    {
        // The expected string need only be contained in ConflictText, so each row checks the part
        // that shows its case.
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("why");  // a part of the conflict text; empty: not marked

        // One answer from the address it names, repeated answers, and answers whose source is
        // unknown never mark the row.
        QTest::newRow("one answer from its own address") << Answers{{Net10(1), 1, "CAM"}} << "";
        QTest::newRow("the same answer twice") << Answers{{Net10(1), 1, "CAM"}, {Net10(1), 1, "CAM"}} << "";
        QTest::newRow("sources unknown") << Answers{{0, 1, "CAM"}, {0, 1, "CAM"}} << "";
        QTest::newRow("the same answer, later source unknown") << Answers{{Net10(1), 1, "CAM"}, {0, 1, "CAM"}} << "";
        QTest::newRow("from another address than it names")
            << Answers{{Net10(9), 1, "CAM"}} << "Listed: 10.0.0.1 \"CAM\" from 10.0.0.9 (not the address it names)";
        QTest::newRow("the same answer from another source")
            << Answers{{Net10(1), 1, "CAM"}, {Net10(9), 1, "CAM"}}
            << "Listed: 10.0.0.1 \"CAM\" from 10.0.0.1\nOther: 10.0.0.1 \"CAM\" from 10.0.0.9 (differs in source)";
        QTest::newRow("another address and name")
            << Answers{{Net10(1), 1, "CAM"}, {Net10(9), 9, "EVIL"}}
            << "Other: 10.0.0.9 \"EVIL\" from 10.0.0.9 (differs in address, name, source)";
        QTest::newRow("a differing answer, sources unknown")
            << Answers{{0, 1, "CAM"}, {0, 1, "EVIL"}}
            << "Listed: 10.0.0.1 \"CAM\" from an unknown address\nOther: 10.0.0.1 \"EVIL\" from an unknown address (differs in name)";
        // The repeated CAM answer equals the listed one and is not counted. SEVEN, EIGHT and NINE
        // make 3, and the text shows the first of them.
        QTest::newRow("three differing: the first is kept, all are counted")
            << Answers{{Net10(1), 1, "CAM"}, {Net10(7), 7, "SEVEN"}, {Net10(1), 1, "CAM"}, {Net10(8), 8, "EIGHT"},
                       {Net10(9), 9, "NINE"}}
            << "Other: 10.0.0.7 \"SEVEN\" from 10.0.0.7 (differs in address, name, source)\n"
               "3 answers differed from the listed one; the first is shown.";
    }
    void answersThatDisagree()
    {
        QFETCH(Answers, answers);
        QFETCH(QString, why);
        Fixture f;
        // Each answer comes from its own source and names 10.0.0.<claims>. Every answer carries
        // Mac1, so all of them compete for row 1.
        for (const Answer& a : answers)
            f.Feed(Discovery(Mac1, a.name, {10, 0, 0, a.claims}), a.source);
        const Answer& first = answers.front();
        QCOMPARE(f.table.RowCount(), 3);
        QCOMPARE(f.table.Cell(2, 1), NameCell(first.name));
        QCOMPARE(f.table.Cell(4, 1), "\n10.0.0." + QByteArray::number(first.claims));
        QCOMPARE(f.table.Cell(6, 1), "\n10.0.0." + QByteArray::number(first.claims));
        QCOMPARE(f.Panel(0), "\nDevice : \n" + QByteArray(first.name) + " (02-4B-7E-00-00-01)");
        // The listed source stays the first answer's source, even when later answers come from
        // elsewhere.
        QCOMPARE(f.table.ListedSource(1), first.source);

        const bool marked = !why.isEmpty();
        QCOMPARE(f.table.IsMarked(1), marked);
        const QString text = f.table.ConflictText(1);
        QVERIFY2(marked ? text.contains(why) : text.isEmpty(), qPrintable(text));
        // The grid's face: a tinted number cell with the text as its tooltip.
        const QModelIndex number = f.table.ModelIndex(DeviceTable::ColRowNumber, 1);
        // Only the row-number cell is tinted and given the tooltip. The MAC cell next to it has no
        // background, which the next check shows.
        QCOMPARE(number.data(Qt::BackgroundRole).isValid(), marked);
        QCOMPARE(number.data(Qt::ToolTipRole).isValid(), marked);
        QVERIFY(!f.table.ModelIndex(DeviceTable::ColMac, 1).data(Qt::BackgroundRole).isValid());

        // A new round forgets the mark.
        f.table.ClearDeviceTable();
        QVERIFY(!f.table.IsMarked(1));
        // After ClearDeviceTable this answer is the first of a new round, so it is listed afresh
        // and its agreement with itself leaves no mark.
        f.Feed(Discovery(Mac1, "CAM", {10, 0, 0, 1}), Net10(1));
        QVERIFY(!f.table.IsMarked(1));
    }

    // Every field of a later answer counts, even bytes after a NUL; what the
    // user typed into the columns that start as copies does not.
    void everyFieldCounts_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("field");
        QTest::newRow("address") << 23 << "address";
        QTest::newRow("mask") << 27 << "mask";
        QTest::newRow("gateway") << 31 << "gateway";
        QTest::newRow("name, after its NUL") << 40 << "name";
        QTest::newRow("version") << 79 << "version";
        QTest::newRow("description, last byte") << 111 << "description";
    }
    void everyFieldCounts()
    {
        QFETCH(int, offset);
        QFETCH(QString, field);
        Fixture f;
        // Feeding the same bytes again is not a difference. This holds even after the user edits
        // columns 6 to 9, so later answers are compared with the first answer's received fields,
        // not with the cells.
        const QByteArray first = Discovery(Mac1);  // names 10.0.0.1
        f.Feed(first, Net10(1));
        f.table.SetCell(6, 1, "10.9.9.9");
        f.table.SetCell(7, 1, "255.0.0.0");
        f.table.SetCell(8, 1, "10.9.9.1");
        f.table.SetCell(9, 1, "typed");
        f.Feed(first, Net10(1));
        QVERIFY(!f.table.IsMarked(1));
        QByteArray other = first;
        // Flipping bit 0x40 changes one byte inside the named field. At offset 40 that byte lies
        // past the NUL after "CAM", so the shown name is unchanged, yet the answer still differs.
        other[offset] = char(other[offset] ^ 0x40);
        f.Feed(other, Net10(1));
        QVERIFY(f.table.IsMarked(1));
        const QString text = f.table.ConflictText(1);
        QVERIFY2(text.contains("(differs in " + field + ")"), qPrintable(text));
    }

    // At most MaxDevices devices are listed. Further devices are counted
    // once each; the message panel says so when the first is left out and
    // keeps the count current while it shows that, without taking the panel
    // back from a later message. A new round starts again.
    void fullList()
    {
        Fixture f;
        DiscoveryReply r;
        r.ipAddress = {10, 0, 0, 1};
        r.deviceName = TextField<DeviceNameWidth>("MANY");
        auto bytes = EncodeDiscoveryReply(r);
        // Bytes 10 to 15 hold the MAC. The first three are 02-4B and the given last vendor byte,
        // and the device number follows big-endian in three bytes. For example, 65536 gives
        // 01-00-00.
        auto feed = [&](int device, Byte vendorLast = 0x7E) {
            bytes[10] = 0x02;
            bytes[11] = 0x4B;
            bytes[12] = vendorLast;
            bytes[13] = Byte(device >> 16);
            bytes[14] = Byte(device >> 8);
            bytes[15] = Byte(device);
            HandleDatagram(f.table, f.status, bytes.data(), bytes.size());
        };
        for (int device = 1; device <= DeviceTable::MaxDevices; ++device)
            feed(device);
        // This shows that MaxDevices is 65536. The last listed device has the MAC ending 01-00-00.
        QCOMPARE(f.table.DeviceRowCount(), 65536);
        QCOMPARE(f.table.Cell(1, 65536), QByteArray("02-4B-7E-01-00-00"));
        QCOMPARE(f.Panel(1), QByteArray("Get Device Information done."));
        const QByteArray devicePanel = f.Panel(0);

        QList<QByteArray> messages;
        // Records each change of the message panel, so the test sees how often the "list full"
        // text is written, not just its final state.
        QObject::connect(&f.status, &StatusPanels::textChanged, [&](int panel, const QByteArray& text) {
            if (panel == StatusPanels::MessagePanel)
                messages << text;
        });
        // Of these four, only 65537 is left out, and it is counted once. Device 1 is already
        // listed, and vendor 0x7F is ignored entirely, so LeftOutCount is 1.
        feed(65537);
        feed(65537);  // counted once
        feed(1);      // listed already
        feed(65538, 0x7F);  // another vendor's: never listed, not counted
        QCOMPARE(f.table.LeftOutCount(), 1);
        feed(65539);
        // Only two messages arrive. The repeated 65537 and the ignored datagrams write nothing,
        // and 65539 updates the count to 2.
        QCOMPARE(messages, (QList<QByteArray>{"Device list full: 65536 devices listed, 1 left out.",
                                              "Device list full: 65536 devices listed, 2 left out."}));
        QCOMPARE(f.table.DeviceRowCount(), 65536);
        QCOMPARE(f.table.FindRowByMac("02-4B-7E-01-00-01"), DeviceTable::NoRow);
        QCOMPARE(f.Panel(0), devicePanel);

        // A ConfigReply takes the message panel. A later left-out device still raises the count to
        // 3, but no longer overwrites "Setting OK".
        f.Feed(Config(Mac1, "Setting OK"));
        feed(65540);
        QCOMPARE(f.table.LeftOutCount(), 3);
        QCOMPARE(f.Panel(1), QByteArray("\nSetting OK"));

        // Clearing resets the left-out count, so device 65540 is listed as row 1 and the usual
        // completion text returns.
        f.table.ClearDeviceTable();
        QCOMPARE(f.table.LeftOutCount(), 0);
        feed(65540);
        QCOMPARE(f.table.Cell(1, 1), QByteArray("02-4B-7E-01-00-04"));
        QCOMPARE(f.Panel(1), QByteArray("Get Device Information done."));
    }

    // The status texts follow the table: the panel shows the row's cells as
    // they stand, up to their first NUL.
    void configReplyShowsTheRowAsItStands()
    {
        Fixture f;
        f.Feed(Discovery(Mac1, "CAM"));
        // The cell is set without a leading newline and with a NUL inside. The panel therefore
        // shows "Renamed" directly after "Device : " and drops "tail".
        f.table.SetCell(2, 1, QByteArray("Renamed\0tail", 12));
        f.Feed(Config(Mac1, "Setting OK"));
        QCOMPARE(f.Panel(0), QByteArray("\nDevice : Renamed (02-4B-7E-00-00-01)"));
    }
};

// Runs the class without creating an application object; the tests only use the table and the
// status panels.
QTEST_APPLESS_MAIN(TestHandleDatagram)
#include "tst_handledatagram.moc"

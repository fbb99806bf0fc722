// Discovered devices: merging by MAC, the local addresses that heard a
// device, their written forms (JSON, NDJSON, CSV), and choosing the local
// addresses to ask from.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "operations/AdapterAddresses.h"
#include "operations/Csv.h"
#include "operations/DeviceRecord.h"

using namespace quillon;

namespace {

DiscoveryReply Reply(Byte last, Ipv4Bytes ip = {192, 0, 2, 70})
{
    DiscoveryReply reply;
    reply.mac = {0x02, 0x4B, 0x7E, 0x00, 0x00, last};
    reply.ipAddress = ip;
    reply.netMask = {255, 255, 255, 0};
    reply.gateway = {192, 0, 2, 1};
    reply.deviceName = TextField<DeviceNameWidth>("CAM");
    reply.version = TextField<VersionWidth>("1.0.3");
    reply.description = TextField<DescriptionWidth>("Lab");
    return reply;
}

AdapterAddress Entry(const char* name, int index, std::uint32_t address, int prefix, bool loopback = false)
{
    AdapterAddress entry;
    entry.interfaceName = name;
    entry.interfaceIndex = index;
    entry.address = address;
    entry.prefixLength = prefix;
    entry.loopback = loopback;
    return entry;
}

// lo 127.0.0.1/8; seg-a 192.0.2.1/24 and 192.0.2.129/25 (two addresses);
// seg-b 198.51.100.1/24.
std::vector<AdapterAddress> Host()
{
    return {Entry("lo", 1, 0x7F000001, 8, true), Entry("seg-a", 2, 0xC0000201, 24), Entry("seg-a", 2, 0xC0000281, 25),
            Entry("seg-b", 3, 0xC6336401, 24)};
}

QStringList Texts(const std::vector<AdapterAddress>& entries)
{
    QStringList texts;
    for (const AdapterAddress& e : entries)
        texts << QString::fromStdString(e.Text());
    return texts;
}

}  // namespace

class TestDeviceList : public QObject {
    Q_OBJECT

private slots:
    // One record per MAC, in the order first heard; a device heard again
    // takes the latest values and collects the addresses that heard it; only
    // the vendor's prefix; a bound on the number of devices.
    void mergeByMac()
    {
        DeviceList list(3);
        QCOMPARE(int(list.Add(Reply(1), 0xC0000246, 0xC0000201)), int(DeviceList::Added::New));
        QCOMPARE(int(list.Add(Reply(2), 0xC0000247, 0xC0000201)), int(DeviceList::Added::New));
        QCOMPARE(int(list.Add(Reply(1, {192, 0, 2, 99}), 0xC0000263, 0xC6336401)), int(DeviceList::Added::Again));
        QCOMPARE(int(list.Add(Reply(1), 0xC0000246, 0xC0000201)), int(DeviceList::Added::Again));
        DiscoveryReply foreign = Reply(3);
        foreign.mac[2] = 0x7F;
        QCOMPARE(int(list.Add(foreign, 0, 0)), int(DeviceList::Added::NotVendor));
        QCOMPARE(int(list.Add(Reply(3), 0, 0)), int(DeviceList::Added::New));
        QCOMPARE(int(list.Add(Reply(4), 0, 0)), int(DeviceList::Added::OverLimit));
        QCOMPARE(list.Size(), std::size_t(3));

        const DeviceRecord* first = list.Find(Reply(1).mac);
        QVERIFY(first == &list.Records()[0]);
        QCOMPARE(first->heardOn, (std::vector<std::uint32_t>{0xC0000201, 0xC6336401}));
        QCOMPARE(first->source, std::uint32_t(0xC0000246));
        QCOMPARE(list.Records()[2].heardOn, std::vector<std::uint32_t>{});
        QVERIFY(list.Find(Reply(4).mac) == nullptr);
    }

    // A record found before more devices are added is still the one the
    // list holds afterwards (a provisioning run keeps such pointers while
    // verification hears new devices).
    void recordsStayInPlace()
    {
        DeviceList list;
        QCOMPARE(int(list.Add(Reply(1), 0, 0)), int(DeviceList::Added::New));
        const DeviceRecord* first = list.Find(Reply(1).mac);
        for (int i = 2; i <= 5000; ++i) {
            DiscoveryReply reply = Reply(1);
            reply.mac[4] = Byte(i >> 8);
            reply.mac[5] = Byte(i & 0xFF);
            QCOMPARE(int(list.Add(reply, 0, 0)), int(DeviceList::Added::New));
        }
        QCOMPARE(list.Size(), std::size_t(5000));
        QVERIFY(list.Find(Reply(1).mac) == first);
        QCOMPARE(first->reply.mac, Reply(1).mac);
    }

    // The JSON fields and their values: text fields up to the first zero
    // byte, read as Latin-1; a field with no zero byte in full; control
    // characters kept as JSON escapes; source null when unknown.
    void json()
    {
        DeviceRecord record;
        record.reply = Reply(0x1B);
        record.reply.deviceName = TextField<DeviceNameWidth>(std::string("Caf\xE9\0hidden", 11));
        record.reply.version = TextField<VersionWidth>("0123456789abcdefXYZ");  // 16 bytes, no zero
        record.reply.description = TextField<DescriptionWidth>("a\x1b[2Jb");
        record.heardOn = {0x7F000001};
        record.source = 0x7F000101;
        const QJsonObject o = DeviceJson(record);
        QCOMPARE(o.keys(), (QStringList{"description", "gateway", "heard_on", "ip", "mac", "mask", "name", "source",
                                        "version"}));
        QCOMPARE(o["mac"].toString(), QString("02-4B-7E-00-00-1B"));
        QCOMPARE(o["name"].toString(), QString::fromUtf8("Caf\xC3\xA9"));
        QCOMPARE(o["version"].toString(), QString("0123456789abcdef"));
        QCOMPARE(o["ip"].toString(), QString("192.0.2.70"));
        QCOMPARE(o["mask"].toString(), QString("255.255.255.0"));
        QCOMPARE(o["gateway"].toString(), QString("192.0.2.1"));
        QCOMPARE(o["description"].toString(), QString("a\x1b[2Jb"));
        QCOMPARE(o["heard_on"].toArray(), QJsonArray{"127.0.0.1"});
        QCOMPARE(o["source"].toString(), QString("127.0.1.1"));

        record.source = 0;
        QVERIFY(DeviceJson(record)["source"].isNull());
        const QByteArray line = DeviceNdjsonLine(record);
        QVERIFY(line.endsWith("}\n"));
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(!line.contains('\x1b'));  // escaped as \u001b
        QCOMPARE(QJsonDocument::fromJson(line).object(), DeviceJson(record));

        const DeviceRecord* both[] = {&record, &record};
        const QJsonDocument document = QJsonDocument::fromJson(DevicesJson({both[0], both[1]}));
        QVERIFY(document.isArray());
        QCOMPARE(document.array(), (QJsonArray{DeviceJson(record), DeviceJson(record)}));
        QCOMPARE(QJsonDocument::fromJson(DevicesJson({})).array(), QJsonArray());
    }

    // The written objects are exactly what QJsonDocument writes for
    // DeviceJson, for every byte value a text field can hold, several local
    // addresses and none.
    void jsonWriterMatchesQt()
    {
        for (int first = 1; first < 256; first += 31) {
            DeviceRecord record;
            record.reply = Reply(static_cast<Byte>(first));
            std::string bytes;
            for (int b = first; b < first + 31 && b < 256; ++b)
                bytes.push_back(static_cast<char>(b));
            record.reply.description = TextField<DescriptionWidth>(bytes);
            record.reply.deviceName = TextField<DeviceNameWidth>(std::string(32, char(first)));  // no zero byte
            if (first % 2)
                record.heardOn = {0x7F000001, 0xC0000201};
            record.source = first % 3 ? 0xC0000242 : 0;
            QCOMPARE(DeviceNdjsonLine(record), QJsonDocument(DeviceJson(record)).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    // CSV: the header, quoting where needed, Latin-1 as UTF-8, heard_on
    // joined by blanks; the filter sees every value.
    void csv()
    {
        DeviceRecord record;
        record.reply = Reply(2);
        record.reply.description = TextField<DescriptionWidth>("Hall, \"east\"\xE9");
        record.heardOn = {0xC0000201, 0xC6336401};
        const QByteArray text = DevicesCsv({&record});
        QCOMPARE(text, QByteArray("mac,name,version,ip,mask,gateway,description,heard_on,source\n"
                                  "02-4B-7E-00-00-02,CAM,1.0.3,192.0.2.70,255.255.255.0,192.0.2.1,"
                                  "\"Hall, \"\"east\"\"\xC3\xA9\",192.0.2.1 198.51.100.1,\n"));
        const CsvParse back = ParseCsv(text, 10);
        QCOMPARE(back.rows.size(), std::size_t(2));
        QCOMPARE(back.rows[1].fields[6], QByteArray("Hall, \"east\"\xC3\xA9"));

        const QByteArray upper = DevicesCsv({&record}, [](const QString& v) { return v.toUpper(); });
        QVERIFY(upper.contains("\"HALL, \"\"EAST\"\"\xC3\x89\""));
    }

    void chooseAdapters_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("error");
        QTest::newRow("default: first not loopback") << QString() << QStringList{"192.0.2.1"} << QString();
        QTest::newRow("all") << "all" << QStringList{"127.0.0.1", "192.0.2.1", "192.0.2.129", "198.51.100.1"} << QString();
        QTest::newRow("address") << "198.51.100.1" << QStringList{"198.51.100.1"} << QString();
        QTest::newRow("interface, two addresses") << "seg-a" << QStringList{"192.0.2.1", "192.0.2.129"} << QString();
        QTest::newRow("unknown address") << "203.0.113.1" << QStringList()
                                         << "no local adapter has the address 203.0.113.1";
        QTest::newRow("unknown interface") << "eth9" << QStringList()
                                           << "no adapter with an IPv4 address is called \"eth9\"";
    }
    void chooseAdapters()
    {
        QFETCH(QString, selector);
        QFETCH(QStringList, chosen);
        QFETCH(QString, error);
        const AdapterChoice choice = ChooseAdapters(Host(), selector);
        QCOMPARE(Texts(choice.chosen), chosen);
        QCOMPARE(QString::fromStdString(choice.error), error);

        // Loopback alone: the default takes it.
        const AdapterChoice loopback = ChooseAdapters({Host().front()}, QString());
        QCOMPARE(Texts(loopback.chosen), QStringList{"127.0.0.1"});
    }

    // Which local address heard a datagram: its destination when local;
    // for a broadcast the address of the interface it came in on whose
    // subnet holds the source, else that interface's first.
    void heardOn_data()
    {
        QTest::addColumn<quint32>("destination");
        QTest::addColumn<int>("interface");
        QTest::addColumn<quint32>("source");
        QTest::addColumn<quint32>("heard");
        QTest::newRow("unicast to loopback") << 0x7F000001u << 1 << 0x7F000101u << 0x7F000001u;
        QTest::newRow("unicast to the second address") << 0xC0000281u << 2 << 0xC0000290u << 0xC0000281u;
        QTest::newRow("broadcast, source in the /25") << 0xFFFFFFFFu << 2 << 0xC00002F0u << 0xC0000281u;
        QTest::newRow("broadcast, source in the /24") << 0xFFFFFFFFu << 2 << 0xC0000242u << 0xC0000201u;
        QTest::newRow("broadcast from a foreign subnet") << 0xFFFFFFFFu << 3 << 0xCB007132u << 0xC6336401u;
        QTest::newRow("unknown interface") << 0xFFFFFFFFu << 9 << 0xCB007132u << 0u;
        QTest::newRow("nothing known") << 0u << 0 << 0u << 0u;
    }
    void heardOn()
    {
        QFETCH(quint32, destination);
        QFETCH(int, interface);
        QFETCH(quint32, source);
        QFETCH(quint32, heard);
        DatagramOrigin origin;
        origin.destinationAddress = destination;
        origin.interfaceIndex = interface;
        origin.sourceAddress = source;
        QCOMPARE(quint32(HeardOn(origin, Host())), heard);
    }
};

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"

// Addresses for a fleet: the assignment's counting and skip rules, the
// description template, MACs in any form, scanned order lists, and the
// assignment that avoids addresses found in use (with a played segment:
// the real probe is tested on a bridged segment, tests/inuse/).
#include <QTest>

#include "operations/AddressInUse.h"
#include "operations/Assignment.h"
#include "protocol/Subnet.h"

using namespace quillon;

namespace {

// Turns dotted text into the 32-bit address number the assignment works with; a fixture that does
// not parse ends the whole run through qFatal, so no row can go on with a meaningless value.
std::uint32_t Ip(const QString& text)
{
    const AddressCheck check = CheckAddressText(text.toStdString());
    if (!check.ok)
        qFatal("bad address in test: %s", qPrintable(text));
    return AddressNumber(check.value);
}

DiscoveryReply Device(Byte last, const QString& ip)
{
    DiscoveryReply reply;
    reply.mac = {0x02, 0x4B, 0x7E, 0x00, 0x00, last};
    reply.ipAddress = AddressBytes(Ip(ip));
    reply.netMask = {255, 255, 255, 0};
    reply.gateway = {192, 0, 2, 1};
    reply.deviceName = TextField<DeviceNameWidth>("CAM-" + std::to_string(last));
    reply.description = TextField<DescriptionWidth>("Lab");
    return reply;
}

// "1@192.0.2.11 2@192.0.2.12": devices by the last byte of their MAC.
DeviceList Listed(const QString& fleet)
{
    // Entries are split on blanks, skipping empty ones, so doubled blanks in a fixture do no harm;
    // each entry must have the form number@address.
    DeviceList list;
    for (const QString& entry : fleet.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split('@');
        list.Add(Device(static_cast<Byte>(parts[0].toInt()), parts[1]), 0, 0);
    }
    return list;
}

// Looks each device up by the MAC that Listed gave it and keeps the order of `lasts`, which is the
// order the assignment hands out addresses in; "3 1 2" yields the records of devices 3, 1 and 2.
std::vector<const DeviceRecord*> Order(const DeviceList& list, const QString& lasts)
{
    std::vector<const DeviceRecord*> devices;
    for (const QString& last : lasts.split(' ', Qt::SkipEmptyParts))
        devices.push_back(list.Find({0x02, 0x4B, 0x7E, 0x00, 0x00, static_cast<Byte>(last.toInt())}));
    return devices;
}

// Joins every row's address with blanks into one string, so one QCOMPARE checks all the addresses
// and their order; each row is expected to carry an address.
QString Addresses(const std::vector<PlanRow>& rows)
{
    QStringList ips;
    for (const PlanRow& row : rows)
        ips << QString::fromStdString(*row.ip);
    return ips.join(' ');
}

// A row without a description shows as "-". The texts are joined with "|" because a description
// may itself hold blanks, as "Door 1" does.
QString Descriptions(const std::vector<PlanRow>& rows)
{
    QStringList texts;
    for (const PlanRow& row : rows)
        texts << (row.description ? QString::fromLatin1(row.description->c_str()) : QStringLiteral("-"));
    return texts.join('|');
}

// Every adapter here is named "seg" with index 7, which is why the notChecked message quotes
// "seg"; only the address and prefix vary between tests.
AdapterAddress Adapter(const QString& address, int prefix)
{
    AdapterAddress adapter;
    adapter.interfaceName = QStringLiteral("seg");
    adapter.interfaceIndex = 7;
    adapter.address = Ip(address);
    adapter.prefixLength = prefix;
    return adapter;
}

}  // namespace

// Tests the assignment row by row through data-driven cases, then the plan check, MAC parsing,
// scanned order lists and the in-use probing; in every probing test a lambda plays the network
// segment.
class TestAssignment : public QObject {
    Q_OBJECT

private slots:
    // A row with an expected error demands an empty result, and only a part of the message has to
    // match; a row without one compares every address and description.
    void assign_data()
    {
        QTest::addColumn<QString>("listed");   // every listed device
        QTest::addColumn<QString>("order");    // those given addresses, in order
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");       // empty: the end of the subnet
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("adapter");  // empty: none
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("ips");      // expected, or empty with an error
        QTest::addColumn<QString>("descriptions");
        QTest::addColumn<QString>("error");    // a part of the expected error

        // Three devices whose current addresses, .11 to .13, lie outside the ranges the rows hand
        // out, so they never collide with the new addresses.
        const QString three = "1@192.0.2.11 2@192.0.2.12 3@192.0.2.13";
        const QString m24 = "255.255.255.0";
        // With no end address the count runs upward one address at a time, and with no template
        // the rows carry no description, shown as "-".
        QTest::newRow("counts up") << three << "1 2 3" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << ""
                                   << "" << "192.0.2.100 192.0.2.101 192.0.2.102" << "-|-|-" << "";
        // The rows follow the order given, not the list's: device 3 gets .100, as its {name}
        // description shows.
        QTest::newRow("order is kept") << three << "3 1 2" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << ""
                                       << "{name}" << "192.0.2.100 192.0.2.101 192.0.2.102"
                                       << "CAM-3|CAM-1|CAM-2" << "";
        QTest::newRow("octet boundary in a /16")
            << "1@10.0.0.5 2@10.0.0.6 3@10.0.0.7" << "1 2 3" << "10.0.0.254" << "" << "255.255.0.0" << "10.0.0.1"
            << "" << "" << "" << "10.0.0.254 10.0.0.255 10.0.1.0" << "-|-|-" << "";
        QTest::newRow("a /23 across its middle")
            << three << "1 2 3" << "198.51.100.254" << "" << "255.255.254.0" << "198.51.100.1" << "" << ""
            << "" << "198.51.100.254 198.51.100.255 198.51.101.0" << "-|-|-" << "";
        QTest::newRow("a /23 ends before its broadcast")
            << three << "1 2 3" << "198.51.101.253" << "" << "255.255.254.0" << "198.51.100.1" << "" << "" << ""
            << "" << "" << "room for 2 of 3 devices: 1 address missing";
        QTest::newRow("skips a listed device that keeps its address")
            << three + " 5@192.0.2.101" << "1 2 3" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << "" << ""
            << "192.0.2.100 192.0.2.102 192.0.2.103" << "-|-|-" << "";
        // Device 1 already holds the first address and is one of the devices being moved, so it
        // keeps .100 and device 2 takes .101.
        QTest::newRow("a device being moved may keep its own address")
            << "1@192.0.2.100 2@192.0.2.12" << "1 2" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << ""
            << "" << "192.0.2.100 192.0.2.101" << "-|-" << "";
        // The adapter column is the local adapter's address, which is never handed to a device.
        QTest::newRow("skips the adapter's address") << three << "1 2 3" << "192.0.2.100" << "" << m24
                                                     << "192.0.2.1" << "192.0.2.101" << "" << ""
                                                     << "192.0.2.100 192.0.2.102 192.0.2.103" << "-|-|-" << "";
        // A gateway inside the range is stepped over in the same way.
        QTest::newRow("skips the gateway") << three << "1 2 3" << "192.0.2.100" << "" << m24 << "192.0.2.101" << ""
                                           << "" << "" << "192.0.2.100 192.0.2.102 192.0.2.103" << "-|-|-" << "";
        QTest::newRow("skips the network address") << three << "1 2" << "192.0.2.0" << "" << m24 << "192.0.2.254"
                                                   << "" << "" << "" << "192.0.2.1 192.0.2.2" << "-|-" << "";
        // .253 and .254 fit, and .255 is the /24 broadcast; the count stops there rather than
        // going on into 192.0.3.0.
        QTest::newRow("skips the broadcast address, never leaves the subnet")
            << three << "1 2 3" << "192.0.2.253" << "" << m24 << "192.0.2.1" << "" << "" << "" << ""
            << "" << "192.0.2.253 to 192.0.2.255 have room for 2 of 3 devices: 1 address missing";
        // Two in-use addresses in a row are both stepped over: .100, then .103 and .104.
        QTest::newRow("skips addresses in use")
            << three << "1 2 3" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << "192.0.2.101 192.0.2.102"
            << "" << "192.0.2.100 192.0.2.103 192.0.2.104" << "-|-|-" << "";
        QTest::newRow("no gateway") << three << "1" << "192.0.2.1" << "" << m24 << "0.0.0.0" << "" << "" << ""
                                    << "192.0.2.1" << "-" << "";
        // The end address is inclusive: .100 to .101 holds exactly two devices.
        QTest::newRow("an end address") << three << "1 2" << "192.0.2.100" << "192.0.2.101" << m24 << "192.0.2.1"
                                        << "" << "" << "" << "192.0.2.100 192.0.2.101" << "-|-" << "";
        // .100 to .102 is three addresses, but the gateway takes .101: two for four devices, and
        // with more than one missing the message says "addresses".
        QTest::newRow("range too small") << three + " 4@192.0.2.14" << "1 2 3 4" << "192.0.2.100" << "192.0.2.102"
                                         << m24 << "192.0.2.101" << "" << "" << "" << "" << ""
                                         << "room for 2 of 4 devices: 2 addresses missing";
        // An end outside the subnet of the first address and the mask is an error, not clipped
        // silently to the subnet's end.
        QTest::newRow("end outside the subnet") << three << "1" << "192.0.2.100" << "192.0.3.5" << m24
                                                << "192.0.2.1" << "" << "" << "" << "" << ""
                                                << "the last address 192.0.3.5 lies outside 192.0.2.0/24";
        // An end address below the first one is also an error.
        QTest::newRow("end before start") << three << "1" << "192.0.2.100" << "192.0.2.50" << m24 << "192.0.2.1"
                                          << "" << "" << "" << "" << "" << "comes before the first";
        QTest::newRow("gateway outside") << three << "1" << "192.0.2.100" << "" << m24 << "198.51.100.1" << ""
                                         << "" << "" << "" << "" << "gateway 198.51.100.1 lies outside 192.0.2.0/24";
        QTest::newRow("mask not contiguous") << three << "1" << "192.0.2.100" << "" << "255.0.255.0" << "0.0.0.0"
                                             << "" << "" << "" << "" << "" << "not contiguous";

        // The template, each form.
        const auto templ = [&](const char* name, const char* text, const char* descriptions) {
            // Each template row starts at .98, so {ip} shows the addresses .98 to .100, while
            // {old_ip} shows the devices' listed addresses .11 to .13.
            QTest::newRow(name) << three << "1 2 3" << "192.0.2.98" << "" << m24 << "192.0.2.1" << "" << "" << text
                                << "192.0.2.98 192.0.2.99 192.0.2.100" << descriptions << "";
        };
        templ("template {n}", "Door {n}", "Door 1|Door 2|Door 3");
        // {n:03} pads the device's position, counted from 1, with zeros to three digits.
        templ("template {n:03}", "{n:03}", "001|002|003");
        // A width of 1 pads nothing, so it is accepted and shows the plain numbers.
        templ("template {n:01}", "{n:01}", "1|2|3");
        templ("template {name}", "{name}", "CAM-1|CAM-2|CAM-3");
        // {mac} writes the MAC in upper case with dashes.
        templ("template {mac}", "{mac}", "02-4B-7E-00-00-01|02-4B-7E-00-00-02|02-4B-7E-00-00-03");
        templ("template {ip}", "at {ip}", "at 192.0.2.98|at 192.0.2.99|at 192.0.2.100");
        templ("template {old_ip}", "was {old_ip}", "was 192.0.2.11|was 192.0.2.12|was 192.0.2.13");
        // A doubled brace stands for one brace, so "{{", {n} and "}}" give "{1}".
        templ("template braces", "{{{n}}}", "{1}|{2}|{3}");
        // é is a single Latin-1 byte and passes into the description unchanged.
        templ("template Latin-1", "Caf\u00e9 {n}", "Caf\u00e9 1|Caf\u00e9 2|Caf\u00e9 3");

        const auto bad = [&](const char* name, const QString& text, const char* error) {
            // A bad template fails the whole assignment: assign() then requires the error and no
            // rows at all.
            QTest::newRow(name) << three << "1 2 3" << "192.0.2.100" << "" << m24 << "192.0.2.1" << "" << "" << text
                                << "" << "" << error;
        };
        // A misspelt field is quoted back exactly as written.
        bad("bad: unknown field", "{nmae}", "{nmae} is not a field");
        bad("bad: unclosed", "Door {n", "is not closed");
        bad("bad: lone closing brace", "Door }", "without its \"{\"");
        // A width must start with 0, so {n:3} is refused rather than read as padding with blanks.
        bad("bad: padding without zero", "{n:3}", "{n:3} is not a padded number");
        bad("bad: padding of zero", "{n:00}", "{n:00} is not a padded number");
        // {n:010} asks for ten digits, which is refused as too wide.
        bad("bad: padding too wide", "{n:010}", "{n:010} is not a padded number");
        bad("bad: padding not digits", "{n:0x}", "{n:0x} is not a padded number");
        bad("bad: outside Latin-1", QStringLiteral("Door \u20ac{n}"), "outside Latin-1");
        // Each {mac} expands to 17 characters, so "{mac} {mac}" makes 17 + 1 + 17 = 35 bytes, over
        // the 32 a device keeps; the length counted is that of the expanded text.
        bad("bad: too long", "{mac} {mac}", "has 35 bytes; a device keeps at most 32");
    }

    void assign()
    {
        QFETCH(QString, listed);
        QFETCH(QString, order);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(QString, adapter);
        QFETCH(QString, inUse);
        QFETCH(QString, templ);
        QFETCH(QString, ips);
        QFETCH(QString, descriptions);
        QFETCH(QString, error);

        const DeviceList list = Listed(listed);
        AssignmentInput input;
        input.devices = Order(list, order);
        input.listed = &list;
        input.from = Ip(from);
        // An empty end leaves input.to unset, which the assignment takes as the end of the subnet.
        if (!to.isEmpty())
            input.to = Ip(to);
        input.mask = Ip(mask);
        input.gateway = Ip(gateway);
        // 0 stands for no adapter address.
        input.adapterAddress = adapter.isEmpty() ? 0 : Ip(adapter);
        for (const QString& a : inUse.split(' ', Qt::SkipEmptyParts))
            input.inUse.insert(Ip(a));
        input.descriptionTemplate = templ;

        const Assignment result = AssignAddresses(input);
        if (!error.isEmpty()) {
            // An error must come with no rows, so a partial plan is never returned alongside a
            // message.
            QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
            QVERIFY(result.rows.empty());
            return;
        }
        QVERIFY2(result.error.empty(), result.error.c_str());
        QCOMPARE(Addresses(result.rows), ips);
        QCOMPARE(Descriptions(result.rows), descriptions);
        // Row i belongs to the device at position i of input.devices. It must carry that device's
        // MAC marked valid, and the mask and gateway exactly as the input gave them.
        for (std::size_t i = 0; i < result.rows.size(); ++i) {
            const PlanRow& row = result.rows[i];
            QCOMPARE(row.mac, input.devices[i]->reply.mac);
            QVERIFY(row.macValid);
            QCOMPARE(QString::fromStdString(*row.mask), mask);
            QCOMPARE(QString::fromStdString(*row.gateway), gateway);
        }
    }

    // The rows are a plan the checks accept as they stand, and a device that
    // holds its planned values already is unchanged.
    void rowsPassThePlanChecks()
    {
        const DeviceList list = Listed("1@192.0.2.100 2@192.0.2.12 3@192.0.2.13");
        AssignmentInput input;
        input.devices = Order(list, "1 2 3");
        input.listed = &list;
        input.from = Ip("192.0.2.100");
        input.mask = Ip("255.255.255.0");
        input.gateway = Ip("192.0.2.1");
        const Assignment result = AssignAddresses(input);
        QVERIFY2(result.error.empty(), result.error.c_str());
        // CheckPlan must accept the rows against the same list with no finding of any kind.
        const PlanCheck check = CheckPlan(result.rows, list);
        QVERIFY(check.findings.empty());
        QCOMPARE(check.devices.size(), std::size_t{3});
        QVERIFY(check.devices[0].unchanged);
        QVERIFY(!check.devices[1].unchanged);
        QVERIFY(check.devices[1].valid);
    }

    void macForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // Every accepted form below must yield the same six bytes, 02-4B-7E-00-00-2A.
        QTest::newRow("dashes") << "02-4B-7E-00-00-2A" << true;
        QTest::newRow("colons, lower case") << "02:4b:7e:00:00:2a" << true;
        QTest::newRow("dots between pairs") << "02.4b.7e.00.00.2a" << true;
        QTest::newRow("blanks between pairs") << "02 4B 7E 00 00 2A" << true;
        // Three groups of four digits are accepted with dots between them, but not with dashes, as
        // the last row shows.
        QTest::newRow("groups of four") << "024b.7e00.002a" << true;
        // Blanks and a carriage return around the twelve digits are trimmed, as a line read from a
        // file with CR LF endings would carry them.
        QTest::newRow("twelve digits, blanks and CR around") << "  024B7E00002A\r" << true;
        // A MAC must use one separator throughout.
        QTest::newRow("mixed separators") << "02-4B:7E-00-00-2A" << false;
        QTest::newRow("eleven digits") << "024B7E00002" << false;
        QTest::newRow("not hex") << "02-4B-7E-00-00-2G" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("groups of four, dashes") << "024b-7e00-002a" << false;
    }

    void macForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // mac starts at zero and is compared only when parsing succeeds.
        MacBytes mac{};
        QCOMPARE(ParseMacAnyForm(text.toStdString(), mac), ok);
        if (ok)
            QCOMPARE(mac, (MacBytes{0x02, 0x4B, 0x7E, 0x00, 0x00, 0x2A}));
    }

    // A scanner's list: mixed forms, blank and comment lines, a line that is
    // no MAC, a MAC scanned twice; the order follows the list, MACs not
    // listed are kept apart.
    void scannedOrder()
    {
        const MacList list = ReadMacList("\xEF\xBB\xBF"
                                         "02:4b:7e:00:00:03\r\n"
                                         "\n"
                                         "# hall\n"
                                         "024B7E000001\n"
                                         "LABEL-7\n"
                                         "02-4B-7E-00-00-09\n"
                                         "024b.7e00.0003\n"
                                         "02-4B-7E-00-00-02");
        // Four MACs, 03, 01, 09 and 02 in the order scanned; the second scan of 03 is not counted
        // again.
        QCOMPARE(list.macs.size(), std::size_t{4});
        QCOMPARE(list.faults.size(), std::size_t{1});
        QCOMPARE(list.faults[0].first, 5);
        QCOMPARE(list.faults[0].second, std::string("LABEL-7"));
        QCOMPARE(list.repeated.size(), std::size_t{1});
        // The repeat is reported on its own line, 7, where 024b.7e00.0003 scans device 3 a second
        // time.
        QCOMPARE(list.repeated[0].first, 7);

        const DeviceList listed = Listed("1@192.0.2.11 2@192.0.2.12 3@192.0.2.13 4@192.0.2.14");
        // Devices come in the scanned order. Device 4 is listed but not scanned, so it is left
        // out; 09 was scanned but is not listed, so it is reported as missing.
        const OrderedDevices ordered = DevicesInOrder(listed, list.macs);
        QStringList names;
        for (const DeviceRecord* device : ordered.devices)
            names << QString::fromStdString(FieldText(device->reply.deviceName));
        QCOMPARE(names, (QStringList{"CAM-3", "CAM-1", "CAM-2"}));
        QCOMPARE(ordered.missing.size(), std::size_t{1});
        // A missing MAC is shown in the dashed upper-case form, whatever form it was scanned in.
        QCOMPARE(MacText(ordered.missing[0]), std::string("02-4B-7E-00-00-09"));
    }

    // Found in use: skipped and assigned again; each address is probed once,
    // only the addresses a device is moved to, never one a listed device
    // holds; a host with a listed device's MAC is not reported.
    void avoidsAddressesInUse()
    {
        // Device 1 holds the first address already; device 4 holds .102 and is not being moved, so
        // .102 is neither handed out nor probed.
        const DeviceList list = Listed("1@192.0.2.100 2@192.0.2.12 3@192.0.2.13 4@192.0.2.102");
        const MacBytes pc{0x02, 0x00, 0x5E, 0x00, 0x53, 0x99};
        std::vector<std::vector<std::uint32_t>> asked;
        // The played segment records each request, and answers with a foreign host at .101 and
        // .104 and with device 2's MAC at .103.
        const NeighbourProber segment = [&](const AdapterAddress&, const std::vector<std::uint32_t>& addresses) {
            asked.push_back(addresses);
            InUseCheck check;
            check.checked = addresses.size();
            for (const std::uint32_t a : addresses) {
                if (a == Ip("192.0.2.101") || a == Ip("192.0.2.104"))
                    check.found.push_back({a, pc, {}});
                if (a == Ip("192.0.2.103"))  // a listed device answering for another address
                    check.found.push_back({a, list.Records()[1].reply.mac, {}});
            }
            return check;
        };
        AssignmentInput input;
        input.devices = Order(list, "1 2 3");
        input.listed = &list;
        input.from = Ip("192.0.2.100");
        input.mask = Ip("255.255.255.0");
        input.gateway = Ip("192.0.2.1");
        const AdapterAddress adapter = Adapter("192.0.2.1", 24);
        // Round one gives .100 to device 1, its own, so it is not probed, then .101 to device 2
        // and .103 to device 3; .101 is in use. Round two gives device 2 .103 and device 3 .104,
        // and only .104 is new and is in use too. Round three probes .105 alone, which nobody
        // answers.
        const CheckedAssignment result = AssignAvoidingInUse(input, &adapter, segment);
        QVERIFY2(result.assignment.error.empty(), result.assignment.error.c_str());
        QCOMPARE(Addresses(result.assignment.rows), QString("192.0.2.100 192.0.2.103 192.0.2.105"));
        // Each round: the new addresses, then the listed devices' own ones.
        const std::vector<std::uint32_t> references{Ip("192.0.2.100"), Ip("192.0.2.12"), Ip("192.0.2.13"),
                                                    Ip("192.0.2.102")};
        const auto round = [&references](std::vector<std::uint32_t> addresses) {
            addresses.insert(addresses.end(), references.begin(), references.end());
            return addresses;
        };
        // Three rounds, one probe each, as traced above; .103 is not probed a second time in round
        // two.
        QCOMPARE(asked.size(), std::size_t{3});
        QCOMPARE(asked[0], round({Ip("192.0.2.101"), Ip("192.0.2.103")}));
        QCOMPARE(asked[1], round({Ip("192.0.2.104")}));
        QCOMPARE(asked[2], round({Ip("192.0.2.105")}));
        // Both foreign answers are reported, but device 2's answer at .103 is not.
        QCOMPARE(result.inUse.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(result.inUse[0].text),
                 QString("192.0.2.101 is in use by 02:00:5E:00:53:99, which is not a listed device"));
        QVERIFY(result.notChecked.empty());

        // Too few addresses once those in use are skipped: how many are missing.
        input.to = Ip("192.0.2.104");
        asked.clear();
        // With the end at .104 the range .100 to .104 loses .102, which is held, and .101 and
        // .104, which are in use, leaving .100 and .103 for three devices.
        const CheckedAssignment short_ = AssignAvoidingInUse(input, &adapter, segment);
        QVERIFY2(QString::fromStdString(short_.assignment.error).contains("1 address missing"),
                 short_.assignment.error.c_str());
    }

    // A router that answers ARP for the listed devices (proxy ARP) answers
    // for a new address too: that is no other host. Another host is.
    void proxyAnswersAreNotHosts()
    {
        const DeviceList list = Listed("1@192.0.2.11 2@192.0.2.12");
        const MacBytes router{0x02, 0x00, 0x5E, 0x00, 0x53, 0x01};
        const MacBytes pc{0x02, 0x00, 0x5E, 0x00, 0x53, 0x99};
        // Every probed address answers with the router's MAC, except .80, which the PC answers.
        const NeighbourProber segment = [&](const AdapterAddress&, const std::vector<std::uint32_t>& addresses) {
            InUseCheck check;
            for (const std::uint32_t a : addresses)
                check.found.push_back({a, a == Ip("192.0.2.80") ? pc : router, {}});
            return check;
        };
        // The router's MAC also answers for the listed devices' addresses, which is how its answer
        // at .70 is told apart from a host; only .80 remains as found.
        const InUseCheck check =
            CheckAddressesInUse(Adapter("192.0.2.1", 24), {Ip("192.0.2.70"), Ip("192.0.2.80")}, list, segment);
        QCOMPARE(check.found.size(), std::size_t{1});
        QCOMPARE(check.found[0].address, Ip("192.0.2.80"));
        // checked is 2, the two addresses asked about, although the played prober never sets its
        // own count.
        QCOMPARE(check.checked, std::size_t{2});
    }

    // Addresses outside the adapter's subnet are not probed, and said so.
    void outsideTheAdapterIsNotChecked()
    {
        const DeviceList list = Listed("1@192.0.2.11");
        int calls = 0;
        // Counts the calls, so the test can tell that the prober runs exactly once.
        const NeighbourProber segment = [&](const AdapterAddress&, const std::vector<std::uint32_t>& addresses) {
            ++calls;
            InUseCheck check;
            check.checked = addresses.size();
            return check;
        };
        const InUseCheck check =
            CheckAddressesInUse(Adapter("198.51.100.1", 24),
                                {Ip("192.0.2.11"), Ip("192.0.2.80"), Ip("198.51.100.1"), Ip("198.51.100.7")}, list,
                                segment);
        QCOMPARE(calls, 1);
        QCOMPARE(check.checked, std::size_t{1});
        QCOMPARE(QString::fromStdString(check.notChecked),
                 QString("1 address lies outside 198.51.100.0/24 of the adapter seg and was not checked"));
    }
};

// Runs the test class in a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAssignment)
#include "tst_assignment.moc"

// Plans: the CSV reader and writer, reading a plan, and the checks made
// before anything is sent, against a small discovered fleet.
#include <QTest>

#include "operations/Csv.h"
#include "operations/Plan.h"

using namespace quillon;

namespace {

// Records as "a|b;c|d" (fields joined by '|', records by ';').
QByteArray Joined(const CsvParse& parse)
{
    // Each record becomes its fields joined by '|', and the records are joined by ';'. An empty
    // field leaves two separators side by side, so ",a,," comes out as "|a||".
    QByteArrayList records;
    for (const CsvRow& row : parse.rows)
        records << row.fields.join('|');
    return records.join(';');
}

// Lists the line on which each record starts, so the data rows can check numbering across skipped
// blank lines and across line breaks inside quotes.
QByteArray Lines(const CsvParse& parse)
{
    QByteArrayList lines;
    for (const CsvRow& row : parse.rows)
        lines << QByteArray::number(row.line);
    return lines.join(',');
}

// The default mask is only a marker, handled on the next line; Fleet() passes no mask, so every
// fleet device ends up with 255.255.255.0.
DiscoveryReply Device(Byte last, Ipv4Bytes ip, Ipv4Bytes mask = {192, 0, 2, 0}, Ipv4Bytes gateway = {192, 0, 2, 1})
{
    DiscoveryReply reply;
    reply.mac = {0x02, 0x4B, 0x7E, 0x00, 0x00, last};
    reply.ipAddress = ip;
    reply.netMask = mask[3] == 0 && mask[0] == 192 ? Ipv4Bytes{255, 255, 255, 0} : mask;
    reply.gateway = gateway;
    // The "SIM-n" name is what findings quote after a MAC, as in "(SIM-4)".
    reply.deviceName = TextField<DeviceNameWidth>("SIM-" + std::to_string(last));
    reply.description = TextField<DescriptionWidth>("Lab");
    return reply;
}

// Devices 1-4 at 192.0.2.11-14/24, gateway 192.0.2.1, description "Lab".
DeviceList Fleet()
{
    DeviceList list;
    for (Byte i = 1; i <= 4; ++i)
        list.Add(Device(i, {192, 0, 2, static_cast<Byte>(10 + i)}), 0, 0);
    return list;
}

// The findings as "line:E|W:text" lines.
QStringList Findings(const std::vector<PlanFinding>& findings)
{
    QStringList texts;
    for (const PlanFinding& f : findings)
        texts << QStringLiteral("%1:%2:%3")
                     .arg(f.line)
                     .arg(f.severity == PlanFinding::Severity::Error ? 'E' : 'W')
                     .arg(QString::fromStdString(f.text));
    return texts;
}

}  // namespace

// Each slot ending in _data fills a table, and the slot of the same name without it runs once per
// row, reading the columns with QFETCH.
class TestPlan : public QObject {
    Q_OBJECT

private slots:
    void csvReading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("error");  // "line:text"; empty when read in full
        QTest::newRow("plain") << QByteArray("a,b\n1,2\n") << QByteArray("a|b;1|2") << QByteArray("1,2") << QByteArray();
        QTest::newRow("no final line break") << QByteArray("a,b\n1,2") << QByteArray("a|b;1|2") << QByteArray("1,2")
                                             << QByteArray();
        QTest::newRow("CR LF and lone CR") << QByteArray("a\r\nb\rc\n") << QByteArray("a;b;c") << QByteArray("1,2,3")
                                           << QByteArray();
        // A UTF-8 byte order mark at the start is dropped, so the first header reads "mac".
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFmac\nx\n") << QByteArray("mac;x") << QByteArray("1,2")
                                         << QByteArray();
        QTest::newRow("blank lines skipped") << QByteArray("a\n\n\r\nb\n") << QByteArray("a;b") << QByteArray("1,4")
                                             << QByteArray();
        QTest::newRow("empty fields") << QByteArray(",a,,\n") << QByteArray("|a||") << QByteArray("1") << QByteArray();
        QTest::newRow("quoted comma and quote") << QByteArray("\"x,y\",\"say \"\"hi\"\"\"\n") << QByteArray("x,y|say \"hi\"")
                                                << QByteArray("1") << QByteArray();
        QTest::newRow("line break inside quotes") << QByteArray("\"two\nlines\",b\nnext\n")
                                                  << QByteArray("two\nlines|b;next") << QByteArray("1,3") << QByteArray();
        QTest::newRow("empty quoted") << QByteArray("\"\",x\n") << QByteArray("|x") << QByteArray("1") << QByteArray();
        // The error carries the line where the unclosed quoted field begins, not the end of the
        // text.
        QTest::newRow("unterminated") << QByteArray("a\n\"open,b\nc\n") << QByteArray() << QByteArray()
                                      << QByteArray("2:a quoted field is not closed");
        QTest::newRow("text after quote") << QByteArray("a\n\"x\"y,b\n") << QByteArray() << QByteArray()
                                          << QByteArray("2:text after the closing double quote of a field");
        QTest::newRow("quote inside field") << QByteArray("a\nx\"y\n") << QByteArray() << QByteArray()
                                            << QByteArray("2:a double quote inside a field that does not start with one");
        QTest::newRow("too many rows") << QByteArray("a\nb\nc\nd\n") << QByteArray() << QByteArray()
                                       << QByteArray("4:more than 3 rows");
    }
    void csvReading()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, records);
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, error);
        // The second argument is the row limit that the "too many rows" case runs into.
        const CsvParse parse = ParseCsv(text, 3);
        // When an error is expected, only its line and text are checked; rows that were partly
        // read are not looked at.
        if (!error.isEmpty()) {
            QCOMPARE(QByteArray::number(parse.errorLine) + ':' + QByteArray::fromStdString(parse.error), error);
            return;
        }
        QCOMPARE(QByteArray::fromStdString(parse.error), QByteArray());
        QCOMPARE(Joined(parse), records);
        QCOMPARE(Lines(parse), lines);
    }

    // What the writer writes, the reader reads back unchanged; plain fields
    // stay unquoted.
    void csvRoundTrip()
    {
        // The fields cover every case that needs quoting (a comma, a quote, LF, a lone CR), blanks
        // at either end, an empty field and a two-byte UTF-8 character.
        const QList<QByteArray> fields{"plain", "a,b", "say \"hi\"", "two\nlines", " lead", "trail\t", "", "cr\rx",
                                       "\xC3\xA9"};
        const QByteArray record = CsvRecord(fields);
        // A plain field stays bare, while fields with a comma or quotes are quoted and their inner
        // quotes are doubled.
        QVERIFY(record.startsWith("plain,\"a,b\",\"say \"\"hi\"\"\","));
        // The last field, a non-ASCII character, is written without quotes, and the record ends
        // with LF.
        QVERIFY(record.endsWith(",\xC3\xA9\n"));
        // A second record is appended so that the test also shows where the first one ends.
        const CsvParse parse = ParseCsv(record + CsvRecord({"x"}), 10);
        QCOMPARE(QByteArray::fromStdString(parse.error), QByteArray());
        QCOMPARE(parse.rows.size(), std::size_t(2));
        QCOMPARE(parse.rows[0].fields, fields);
        QCOMPARE(parse.rows[1].line, 4);  // after the LF and the lone CR inside quotes
    }

    void planReading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("findings");
        // Header names are trimmed of blanks and matched without regard to case, in any order.
        QTest::newRow("all columns, any order and case")
            << QByteArray("IP, mac ,Mask,gateway,Description,new_password,password\n"
                          "192.0.2.50,02-4b-7e-00-00-01,255.255.255.0,192.0.2.1,Hall,secret,admin\n")
            << 1 << QStringList();
        // The extra columns here (name, version, heard_on, source) are read and dropped. By
        // contrast "ipaddr" below is an error, so only certain extra names are let through.
        QTest::newRow("device list columns ignored")
            << QByteArray("mac,name,version,ip,mask,gateway,description,heard_on,source\n"
                          "02-4B-7E-00-00-01,SIM-1,1.0.3,192.0.2.11,255.255.255.0,192.0.2.1,Lab,192.0.2.1,192.0.2.11\n")
            << 1 << QStringList();
        // Colons are accepted as MAC separators. A row of empty cells is not counted. A row
        // shorter than the header raises no finding, so two rows remain.
        QTest::newRow("empty cells and rows") << QByteArray("mac,ip\n02:4B:7E:00:00:01,\n,\n02-4B-7E-00-00-02\n") << 2
                                              << QStringList();
        // A header fault stops the rows from being read at all, so the row count is 0.
        QTest::newRow("unknown column") << QByteArray("mac,ipaddr\n02-4B-7E-00-00-01,1.2.3.4\n") << 0
                                        << QStringList{"1:E:unknown column \"ipaddr\" (known: mac, ip, mask, gateway, "
                                                       "description, new_password, password)"};
        // "IP" matches "ip" without regard to case, so the third column is reported as a repeat.
        QTest::newRow("column twice") << QByteArray("mac,ip,IP\n") << 0
                                      << QStringList{"1:E:column \"ip\" appears twice"};
        // With semicolons the whole header is one unknown name, and the missing mac column adds a
        // hint about commas.
        QTest::newRow("semicolons") << QByteArray("mac;ip\n02-4B-7E-00-00-01;1.2.3.4\n") << 0
                                    << QStringList{"1:E:unknown column \"mac;ip\" (known: mac, ip, mask, gateway, "
                                                   "description, new_password, password)",
                                                   "1:E:the header has no \"mac\" column (columns are separated by "
                                                   "commas)"};
        QTest::newRow("header only") << QByteArray("mac,ip\n") << 0 << QStringList{"0:E:the plan has no device rows"};
        QTest::newRow("empty file") << QByteArray("") << 0
                                    << QStringList{"0:E:the plan is empty: it needs a header row and one row per device"};
        QTest::newRow("row faults, others kept")
            << QByteArray("mac,ip,description\n"
                          "02-4B-7E-00-00-01,192.0.2.50,a,extra\n"
                          ",192.0.2.51\n"
                          "02-4B-7E-00-00-0G\n"
                          "02-4B-7E-00-00-04,,\"\xE2\x82\xAC\"\n"
                          "02-4B-7E-00-00-05,,\xFF\n"
                          "02-4B-7E-00-00-06,,caf\xC3\xA9\n")
            << 1
            << QStringList{"2:E:4 fields, but the header has 3", "3:E:the mac cell is empty",
                           "4:E:\"02-4B-7E-00-00-0G\" is not a MAC address such as 02-4B-7E-00-00-01",
                           "5:E:description holds characters outside Latin-1 (such as \xE2\x82\xAC), which devices "
                           "cannot store",
                           "6:E:description is not UTF-8 text"};
        // A CSV reading error is passed on with its own line and text.
        QTest::newRow("bad CSV") << QByteArray("mac\n\"02-4B") << 0 << QStringList{"2:E:a quoted field is not closed"};
    }
    void planReading()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, rows);
        QFETCH(QStringList, findings);
        const ParsedPlan plan = ParsePlan(text);
        QCOMPARE(Findings(plan.findings), findings);
        QCOMPARE(int(plan.rows.size()), rows);
    }

    // Cells: addresses lose blanks, texts and passwords keep theirs, the
    // description becomes Latin-1 bytes, an empty cell keeps the value.
    void planCells()
    {
        // One row exercises trimming for the address cells, kept blanks for the text cells and an
        // empty mask cell.
        const ParsedPlan plan = ParsePlan("mac,ip,mask,description,new_password,password\n"
                                          " 02-4b-7e-00-00-01 , 192.0.2.50 ,, caf\xC3\xA9 , new pw ,x\n");
        QCOMPARE(plan.rows.size(), std::size_t(1));
        const PlanRow& row = plan.rows[0];
        QCOMPARE(row.line, 2);
        QVERIFY(row.macValid);
        // The MAC was written in lower case with blanks around it, and MacText gives it back in
        // upper case with dashes.
        QCOMPARE(MacText(row.mac), std::string("02-4B-7E-00-00-01"));
        QCOMPARE(row.ip.value(), std::string("192.0.2.50"));
        // Both an empty mask cell and a missing gateway column leave the value unset.
        QVERIFY(!row.mask);
        QVERIFY(!row.gateway);
        // The blanks around the description are kept, and é (UTF-8 C3 A9) becomes the single
        // Latin-1 byte E9.
        QCOMPARE(row.description.value(), std::string(" caf\xE9 "));
        QCOMPARE(row.newPassword.value(), std::string(" new pw "));
        QCOMPARE(row.password.value(), std::string("x"));
    }

    void addressTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("value");  // empty when refused
        QTest::addColumn<QByteArray>("problem");
        QTest::newRow("plain") << QByteArray("192.0.2.7") << QByteArray("192.0.2.7") << QByteArray();
        // Leading zeros are read as decimal, so "010" is 10 and "007" is 7.
        QTest::newRow("leading zeros, decimal") << QByteArray("010.000.002.007") << QByteArray("10.0.2.7") << QByteArray();
        QTest::newRow("prefix") << QByteArray("10.0.0.1/24") << QByteArray()
                                << QByteArray("\"10.0.0.1/24\" holds more than digits and dots; it would be read as "
                                              "10.0.0.124");
        QTest::newRow("letters") << QByteArray("192.0.2.7x") << QByteArray()
                                 << QByteArray("\"192.0.2.7x\" holds more than digits and dots; it would be read as "
                                               "192.0.2.7");
        QTest::newRow("above 255") << QByteArray("192.0.2.256") << QByteArray()
                                   << QByteArray("\"192.0.2.256\" is not an IPv4 address");
        // Exactly four dotted parts are needed, so three parts are refused.
        QTest::newRow("three parts") << QByteArray("192.0.2") << QByteArray()
                                     << QByteArray("\"192.0.2\" is not an IPv4 address");
        QTest::newRow("name") << QByteArray("gateway") << QByteArray() << QByteArray("\"gateway\" is not an IPv4 address");
    }
    void addressTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, problem);
        const AddressCheck check = CheckAddressText(text.toStdString());
        // A non-empty value column marks an accepted text; the value itself is compared only in
        // that case.
        QCOMPARE(check.ok, !value.isEmpty());
        QCOMPARE(QByteArray::fromStdString(check.problem), problem);
        if (check.ok)
            QCOMPARE(QByteArray::fromStdString(DottedDecimal(check.value)), value);
    }

    // The checks over the fleet of Fleet(). Rows are plan text after the
    // header "mac,ip,mask,gateway,description,new_password"; `states` gives
    // each row's "valid"/"invalid" and "unchanged"/"changed".
    void checks_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QStringList>("findings");
        QTest::addColumn<QStringList>("states");
        // Turns a list of string literals into the QStringList that the states column needs.
        const auto states = [](std::initializer_list<const char*> s) {
            QStringList list;
            for (const char* x : s)
                list << x;
            return list;
        };
        // Empty cells, and cells equal to the device's current values, both count as unchanged.
        QTest::newRow("nothing to change") << QByteArray("02-4B-7E-00-00-01,,,,,\n"
                                                         "02-4B-7E-00-00-02,192.0.2.12,255.255.255.0,192.0.2.1,Lab,\n")
                                           << QStringList() << states({"valid unchanged", "valid unchanged"});
        // One new value is enough to mark a row changed, even if it is only a new password.
        QTest::newRow("new values") << QByteArray("02-4B-7E-00-00-01,192.0.2.51,,,Hall,\n"
                                                  "02-4B-7E-00-00-02,,,,,only-password\n")
                                    << QStringList() << states({"valid changed", "valid changed"});
        QTest::newRow("not discovered, listed twice")
            << QByteArray("02-4B-7E-00-00-09,192.0.2.90,,,,\n"
                          "02-4B-7E-00-00-01,192.0.2.51,,,,\n"
                          "02-4b-7e-00-00-01,192.0.2.52,,,,\n")
            << QStringList{"2:E:02-4B-7E-00-00-09 was not discovered",
                           "4:E:02-4b-7e-00-00-01 is listed twice (also on line 3)"}
            << states({"invalid changed", "valid changed", "invalid changed"});
        QTest::newRow("target address twice")
            << QByteArray("02-4B-7E-00-00-01,192.0.2.60,,,,\n"
                          "02-4B-7E-00-00-02,192.0.2.60,,,,\n"
                          "02-4B-7E-00-00-03,192.0.2.14,,,,\n")  // device 4's own, which it keeps
            << QStringList{"3:E:ip 192.0.2.60 is also the target of line 2 (02-4B-7E-00-00-01)",
                           "4:W:ip 192.0.2.14 is held by 02-4B-7E-00-00-04 (SIM-4), which the plan does not move away"}
            << states({"valid changed", "invalid changed", "valid changed"});
        QTest::newRow("kept address is a target")
            << QByteArray("02-4B-7E-00-00-01,,,,,\n"
                          "02-4B-7E-00-00-02,192.0.2.11,,,,\n")
            << QStringList{"3:E:ip 192.0.2.11 is also the target of line 2 (02-4B-7E-00-00-01)"}
            << states({"valid unchanged", "invalid changed"});
        QTest::newRow("holder moved away") << QByteArray("02-4B-7E-00-00-01,192.0.2.12,,,,\n"
                                                         "02-4B-7E-00-00-02,192.0.2.52,,,,\n")
                                           << QStringList() << states({"valid changed", "valid changed"});
        QTest::newRow("gateway outside")
            << QByteArray("02-4B-7E-00-00-01,,,198.51.100.1,,\n"
                          "02-4B-7E-00-00-02,198.51.100.12,,,,\n"
                          "02-4B-7E-00-00-03,,,0.0.0.0,,\n"
                          "02-4B-7E-00-00-04,,255.255.0.0,192.0.3.1,,\n")
            << QStringList{"2:W:gateway 198.51.100.1 lies outside 192.0.2.11/24 (mask 255.255.255.0)",
                           "3:W:gateway 192.0.2.1 lies outside 198.51.100.12/24 (mask 255.255.255.0)"}
            << states({"valid changed", "valid changed", "valid changed", "valid changed"});
        // A new password may hold at most 17 bytes, so 17 passes and 18 is refused. A description
        // may hold 32 bytes, so 33 is refused (see "32 bytes fit").
        QTest::newRow("mask, lengths, texts")
            << QByteArray("02-4B-7E-00-00-01,,255.0.255.0,,,\n"
                          "02-4B-7E-00-00-02,,,,,12345678901234567\n"
                          "02-4B-7E-00-00-03,,,,,123456789012345678\n"
                          "02-4B-7E-00-00-04,,,,123456789012345678901234567890123,\n")
            << QStringList{"2:E:mask 255.0.255.0 is not contiguous",
                           "4:E:new password of 18 bytes does not fit (at most 17)",
                           "5:E:description of 33 bytes is longer than 32"}
            << states({"invalid changed", "valid changed", "invalid changed", "invalid changed"});
        // Address text problems are prefixed with the column name and make the row invalid.
        QTest::newRow("address texts")
            << QByteArray("02-4B-7E-00-00-01,10.0.0.1/24,,,,\n"
                          "02-4B-7E-00-00-02,,255.255.255.256,,,\n"
                          "02-4B-7E-00-00-03,,,gw,,\n")
            << QStringList{"2:E:ip \"10.0.0.1/24\" holds more than digits and dots; it would be read as 10.0.0.124",
                           "3:E:mask \"255.255.255.256\" is not an IPv4 address",
                           "4:E:gateway \"gw\" is not an IPv4 address"}
            << states({"invalid changed", "invalid changed", "invalid changed"});
        QTest::newRow("32 bytes fit") << QByteArray("02-4B-7E-00-00-01,,,,12345678901234567890123456789012,\n")
                                      << QStringList() << states({"valid changed"});
    }
    void checks()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QStringList, findings);
        QFETCH(QStringList, states);
        // The plan text has to read with no findings, so every finding compared here comes from
        // CheckPlan.
        const ParsedPlan plan = ParsePlan("mac,ip,mask,gateway,description,new_password\n" + rows);
        QCOMPARE(Findings(plan.findings), QStringList());
        const DeviceList fleet = Fleet();
        const PlanCheck check = CheckPlan(plan.rows, fleet);
        QCOMPARE(Findings(check.findings), findings);
        QStringList got;
        // There is one PlannedDevice for each plan row, in row order, and invalid rows are
        // included.
        for (const PlannedDevice& d : check.devices)
            got << QString("%1 %2").arg(d.valid ? "valid" : "invalid", d.unchanged ? "unchanged" : "changed");
        QCOMPARE(got, states);
        // HasErrors and HasWarnings must match whether any 'E' or 'W' finding is present.
        QCOMPARE(check.HasErrors(), findings.join('\n').contains(":E:"));
        QCOMPARE(check.HasWarnings(), findings.join('\n').contains(":W:"));
    }

    // What a valid row comes to: given values, and the device's own where a
    // cell is empty.
    void resolvedValues()
    {
        const ParsedPlan plan = ParsePlan("mac,ip,gateway\n02-4B-7E-00-00-03,192.0.2.63,0.0.0.0\n");
        const DeviceList fleet = Fleet();
        const PlanCheck check = CheckPlan(plan.rows, fleet);
        QCOMPARE(check.devices.size(), std::size_t(1));
        const PlannedDevice& d = check.devices[0];
        QVERIFY(d.valid);
        // The planned device refers to the fleet entry that was found for the row's MAC.
        QCOMPARE(d.device, fleet.Find(plan.rows[0].mac));
        QCOMPARE(DottedDecimal(d.ip), std::string("192.0.2.63"));
        QCOMPARE(DottedDecimal(d.mask), std::string("255.255.255.0"));
        QCOMPARE(DottedDecimal(d.gateway), std::string("0.0.0.0"));
        QCOMPARE(d.description, std::string("Lab"));
    }
};

// The test class is declared in this .cpp file, so its moc output is included at the end to supply
// the Q_OBJECT code.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"

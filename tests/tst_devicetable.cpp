// The device table model and its rules, without a widget.
#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "platform/Dialogs.h"
#include "table/CellForms.h"
#include "table/ConnectToDevice.h"
#include "table/DeviceSearch.h"
#include "table/DeviceTable.h"

using namespace quillon;

namespace {

// Records the message boxes instead of showing them.
class BoxRecorder {
public:
    // Installs a handler that appends each box text to texts instead of showing a box, and keeps
    // the handler it replaced; the lambda captures this, so the recorder must stay alive while any
    // box can be raised.
    BoxRecorder()
    {
        previous_ = SetBoxHandler([this](BoxKind, const QString& text) { texts << text; });
    }
    // Puts the replaced handler back, so recorders nest correctly when destroyed in reverse order
    // of construction.
    ~BoxRecorder() { SetBoxHandler(previous_); }
    QStringList texts;

private:
    BoxHandler previous_;
};

// Receives what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Routes every http URL the desktop would open to the open slot; the slot is looked up by its
    // name string, so renaming it or changing its signature breaks the routing.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    // Unregisters on destruction so the desktop is never left calling a destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Appends a device the way discovery does.
int AddDevice(DeviceTable& table, const QByteArray& mac, const QByteArray& ip = "\n10.0.0.1")
{
    // AppendDeviceRow turns the spare row into a device row and returns its number, which SetCell
    // then uses as the row; the same text goes into both address columns, and the default address
    // starts with the line feed that reply cells carry (see cellForms).
    const int n = table.AppendDeviceRow();
    table.SetCell(DeviceTable::ColMac, n, mac);
    table.SetCell(DeviceTable::ColDeviceIp, n, ip);
    table.SetCell(DeviceTable::ColIpAddress, n, ip);
    return n;
}

}  // namespace

// Each slot builds its own DeviceTable, so the slots share no table state; the box handler and the
// http URL handler are process-wide, and BoxRecorder and UrlCatcher undo their changes to them
// when destroyed.
class TestDeviceTable : public QObject {
    Q_OBJECT

private slots:
    // A fresh table holds only the header row 0 and the spare row 1, so RowCount is 2 and row 1 is
    // not a device row; the current cell starts at column 5, row 1.
    void newTable()
    {
        DeviceTable table;
        QCOMPARE(table.RowCount(), 2);
        QCOMPARE(table.CurrentColumn(), 5);
        QCOMPARE(table.CurrentRow(), 1);
        QVERIFY(!table.EditingEnabled());
        QVERIFY(!table.IsDeviceRow(1));
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-01"), int(DeviceTable::NoRow));
        for (int c = 0; c < DeviceTable::ColumnCount; ++c) {
            QCOMPARE(table.ColumnWidth(c), 64);
            QVERIFY(table.Cell(c, 0).isEmpty());
        }
    }

    // SetupHeader writes the titles into row 0 as ordinary cells and sets the widths, and
    // headerData reports the same titles, so the header row and the Qt header agree; column 0 has
    // an empty title and the narrowest width.
    void headerSetup()
    {
        DeviceTable table;
        table.SetupHeader();
        const QList<QByteArray> headers = {"", "MAC Address", "Device Name", "Version", "DeviceIP",
                                           "NewPassword", "IP Address", "NetMask", "Gateway", "Description"};
        const QList<int> widths = {16, 96, 80, 80, 80, 72, 72, 72, 72, 116};
        for (int c = 0; c < DeviceTable::ColumnCount; ++c) {
            QCOMPARE(table.Cell(c, 0), headers[c]);
            QCOMPARE(table.ColumnWidth(c), widths[c]);
            QCOMPARE(table.headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(headers[c]));
        }
    }

    // Each append writes the row number into column 0 of the new device row and adds an empty
    // spare row below it; after ten appends the device rows are 1 to 10 and the spare row is 11.
    void appendAndClear()
    {
        DeviceTable table;
        QCOMPARE(table.AppendDeviceRow(), 1);
        QCOMPARE(table.RowCount(), 3);
        QCOMPARE(table.Cell(0, 1), QByteArray("1"));
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QVERIFY(table.Cell(c, 2).isEmpty());
        for (int i = 2; i <= 10; ++i)
            QCOMPARE(table.AppendDeviceRow(), i);
        QCOMPARE(table.Cell(0, 10), QByteArray("10"));

        // Text in the spare row 11 must not survive the clear, which leaves the header and one
        // empty spare row.
        table.SetCell(5, 11, "typed into the spare row");
        table.ClearDeviceTable();
        QCOMPARE(table.RowCount(), 2);
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QVERIFY(table.Cell(c, 1).isEmpty());
        QCOMPARE(table.AppendDeviceRow(), 1);
        QVERIFY(table.Cell(5, 2).isEmpty());  // rows that come back start empty
    }

    void findRowByMac()
    {
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01");
        AddDevice(table, "02-4B-7E-00-00-02");
        AddDevice(table, "02-4B-7E-00-00-03");
        // Rows 1 to 3 hold the MACs ending 01 to 03, so the one ending 02 is at row 2; lookups
        // compare whole bytes, case included.
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-02"), 2);
        QCOMPARE(table.FindRowByMac("02-4b-7e-00-00-02"), int(DeviceTable::NoRow));  // case matters
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-0"), int(DeviceTable::NoRow));   // whole text only

        // The index follows every write of column 1: the last matching row wins.
        table.SetCell(DeviceTable::ColMac, 1, "02-4B-7E-00-00-03");
        // Row 1 now duplicates row 3's MAC and the later row, 3, is returned; row 1's former MAC
        // is no longer indexed.
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), 3);
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-01"), int(DeviceTable::NoRow));
        table.SetCell(DeviceTable::ColMac, 3, "other");
        // Overwriting row 3 brings back the match at row 1, so the index remembers every row
        // holding a MAC, not only the last one.
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), 1);
        // Three rows with one MAC, then one by one fewer.
        table.SetCell(DeviceTable::ColMac, 3, "02-4B-7E-00-00-03");
        table.SetCell(DeviceTable::ColMac, 2, "02-4B-7E-00-00-03");
        // Rows 1, 2 and 3 now share the MAC; removing them one at a time yields 3, then 2, then 1,
        // then none.
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), 3);
        table.SetCell(DeviceTable::ColMac, 3, "other");
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), 2);
        table.SetCell(DeviceTable::ColMac, 2, "02-4B-7E-00-00-02");
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), 1);
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-02"), 2);
        table.SetCell(DeviceTable::ColMac, 1, "");
        // Emptying row 1 drops the last holder of that MAC.
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-03"), int(DeviceTable::NoRow));
        table.SetCell(DeviceTable::ColMac, 1, "02-4B-7E-00-00-03");
        // The header row and the spare row are never considered.
        table.SetCell(DeviceTable::ColMac, 0, "HDR");
        table.SetCell(DeviceTable::ColMac, table.RowCount() - 1, "SPARE");
        // The header row 0 and the spare row hold these texts, yet neither is indexed.
        QCOMPARE(table.FindRowByMac("HDR"), int(DeviceTable::NoRow));
        QCOMPARE(table.FindRowByMac("SPARE"), int(DeviceTable::NoRow));
        // A spare-row text becomes findable once the row turns into a device row.
        table.AppendDeviceRow();
        // The append turns the old spare row into device row RowCount-2, and its existing MAC text
        // becomes findable without being written again.
        QCOMPARE(table.FindRowByMac("SPARE"), table.RowCount() - 2);

        // Clearing drops every index entry, including the one that came from the former spare row.
        table.ClearDeviceTable();
        QCOMPARE(table.FindRowByMac("02-4B-7E-00-00-02"), int(DeviceTable::NoRow));
        QCOMPARE(table.FindRowByMac("SPARE"), int(DeviceTable::NoRow));
    }

    // ReplyTextCell puts a line feed before the whole fixed-width field, NULs kept, so a 32-byte
    // field gives 33 bytes and a 16-byte one 17; ReplyAddressCell gives a line feed plus dotted
    // text, at most 1+15=16 bytes; MacCell joins upper-case hex pairs with hyphens.
    void cellForms()
    {
        std::array<Byte, 32> name = TextField<32>("CAM");
        const QByteArray cell = ReplyTextCell(name);
        QCOMPARE(cell.size(), 33);
        QCOMPARE(cell, QByteArray("\nCAM") + QByteArray(29, '\0'));
        QCOMPARE(ReplyTextCell(TextField<16>("1.0.3")).size(), 17);
        QCOMPARE(ReplyAddressCell({0, 0, 0, 0}), QByteArray("\n0.0.0.0"));
        QCOMPARE(ReplyAddressCell({255, 255, 255, 255}).size(), 16);
        QCOMPARE(MacCell({0x02, 0x4B, 0x7E, 0x0A, 0x1B, 0xFF}), QByteArray("02-4B-7E-0A-1B-FF"));
        QCOMPARE(RowNumberCell(10), QByteArray("10"));
    }

    // SelectCell refuses the fixed column 2 and the header row without emitting anything; each
    // accepted cell emits commandsEnabledBySelection once.
    void selection()
    {
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01");
        QSignalSpy enabled(&table, &DeviceTable::commandsEnabledBySelection);

        // Fixed cells and the header row select nothing.
        QVERIFY(!table.SelectCell(2, 1));
        QVERIFY(!table.SelectCell(6, 0));
        QCOMPARE(enabled.count(), 0);
        QVERIFY(!table.EditingEnabled());

        QVERIFY(table.SelectCell(6, 1));
        QCOMPARE(enabled.count(), 1);
        QVERIFY(table.EditingEnabled());
        QVERIFY(table.CanEditCurrentCell());

        // The spare row: commands enabled, editing off.
        QVERIFY(table.SelectCell(9, 2));
        QCOMPARE(enabled.count(), 2);
        QVERIFY(!table.EditingEnabled());
        QCOMPARE(table.CurrentRow(), 2);
        QCOMPARE(table.CurrentColumn(), 9);
    }

    // Shrinking below the current row moves it to row 1 with a selection event.
    void clearMovesTheCurrentCell()
    {
        // The current row 3 lies beyond the two rows left by the clear, so the clear moves the
        // current cell to row 1, keeps column 7, emits one selection and one cell change, and
        // turns editing off.
        DeviceTable table;
        for (int i = 1; i <= 3; ++i)
            AddDevice(table, "02-4B-7E-00-00-0" + QByteArray::number(i));
        QVERIFY(table.SelectCell(7, 3));
        QVERIFY(table.EditingEnabled());
        QSignalSpy enabled(&table, &DeviceTable::commandsEnabledBySelection);
        QSignalSpy moved(&table, &DeviceTable::currentCellChanged);
        table.ClearDeviceTable();
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(table.CurrentRow(), 1);
        QCOMPARE(table.CurrentColumn(), 7);
        QVERIFY(!table.EditingEnabled());
    }

    // On row 1 with editing on, a clear keeps the switch: the user may type
    // into the spare row, and an appended device keeps that column 5.
    void clearOnRowOneKeepsTheSwitch()
    {
        // Row 1 survives the clear as the spare row, so nothing is emitted and the editing switch
        // stays on.
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01");
        QVERIFY(table.SelectCell(5, 1));
        QSignalSpy enabled(&table, &DeviceTable::commandsEnabledBySelection);
        table.ClearDeviceTable();
        QCOMPARE(enabled.count(), 0);
        QVERIFY(table.EditingEnabled());
        // The spare-row text survives the append because AddDevice writes only the MAC and the two
        // address columns of the row it turns into device row 1.
        table.SetEditText(5, 1, "secret");
        AddDevice(table, "02-4B-7E-00-00-09");
        QCOMPARE(table.Cell(5, 1), QByteArray("secret"));
        QCOMPARE(table.Cell(1, 1), QByteArray("02-4B-7E-00-00-09"));
    }

    // The rows set the limits: address columns 6 to 8 warn above 16 bytes, password column 5 above
    // 17, description column 9 above 33; each is one more than the 15-character dotted address, 16
    // and 32, room for the leading line feed that warningCountsBytes shows is counted.
    void editWarnings_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("message");  // empty: none
        const QString ip = QStringLiteral("IP address Length Error !!");
        const QString pw = QStringLiteral("Password Length must less than 16 !!");
        const QString ds = QStringLiteral("Description Length must less than 32 !!");
        QTest::newRow("ip 16") << 6 << 16 << QString();
        QTest::newRow("ip 17") << 6 << 17 << ip;
        QTest::newRow("mask 17") << 7 << 17 << ip;
        QTest::newRow("gateway 40") << 8 << 40 << ip;
        QTest::newRow("password 17") << 5 << 17 << QString();
        QTest::newRow("password 18") << 5 << 18 << pw;
        QTest::newRow("description 33") << 9 << 33 << QString();
        QTest::newRow("description 34") << 9 << 34 << ds;
    }
    // BoxRecorder catches the warning: exactly one message is expected over the limit and none at
    // or under it, and the cell keeps the full text either way.
    void editWarnings()
    {
        QFETCH(int, column);
        QFETCH(int, length);
        QFETCH(QString, message);
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01");
        BoxRecorder boxes;
        const QByteArray text(length, 'x');
        table.SetEditText(column, 1, text);
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(table.Cell(column, 1), text);  // a warning never refuses the text
    }

    // The limits count bytes, the leading line feed and NULs included.
    void warningCountsBytes()
    {
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01");
        BoxRecorder boxes;
        table.SetEditText(9, 1, "\n" + QByteArray(32, '\0'));
        table.SetEditText(6, 1, "\n255.255.255.255");
        QVERIFY(boxes.texts.isEmpty());
        table.SetEditText(9, 1, "\n" + QByteArray(32, 'a') + "b");
        QCOMPARE(boxes.texts.size(), 1);
    }

    void connectToDevice()
    {
        DeviceTable table;
        UrlCatcher catcher;
        AddDevice(table, "02-4B-7E-00-00-01", "\n192.168.0.100");
        QVERIFY(table.SelectCell(5, 1));
        QCOMPARE(DeviceWebAddress(table).value(), QByteArray("http://192.168.0.100"));
        BtnConDevClick(table);
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("http://192.168.0.100"))});

        // On the spare row nothing happens.
        QVERIFY(table.SelectCell(5, 2));
        QVERIFY(!DeviceWebAddress(table));
        BtnConDevClick(table);
        QCOMPARE(catcher.urls.size(), 1);
    }

    // DisplayText drops one leading line feed, stops at the first NUL, turns each of \n, \r, \v,
    // \f and 0x85 into a space (so \r\n gives two) and reads bytes as Latin-1; EditorText keeps
    // the leading line feed but also stops at the NUL.
    void displayForms()
    {
        QCOMPARE(DeviceTable::DisplayText("\nCAM" + QByteArray(29, '\0')), QStringLiteral("CAM"));
        QCOMPARE(DeviceTable::DisplayText("\n10.0.0.1"), QStringLiteral("10.0.0.1"));
        QCOMPARE(DeviceTable::DisplayText("a\nb"), QStringLiteral("a b"));
        QCOMPARE(DeviceTable::DisplayText("\na\r\nb\vc\fd\x85" "e"), QStringLiteral("a  b c d e"));
        QCOMPARE(DeviceTable::DisplayText("caf\xE9"), QStringLiteral("caf\u00E9"));
        QCOMPARE(DeviceTable::EditorText(QByteArray("\nDoor\0tail", 10)), QStringLiteral("\nDoor"));
    }

    // The Qt face: model rows are table rows 1 and below, fixed cells are
    // not selectable, and only the current cell with editing on is editable.
    void itemModel()
    {
        // The tester watches every model signal for the whole slot and fails the test on any
        // broken model rule, including during the clear.
        DeviceTable table;
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.SetupHeader();
        for (int i = 1; i <= 5; ++i)
            AddDevice(table, "02-4B-7E-00-00-0" + QByteArray::number(i));
        // Model row r is table row r+1: the header is left out and the spare row kept, so five
        // devices give 6 model rows.
        QCOMPARE(table.rowCount(), 6);
        QCOMPARE(table.columnCount(), 10);
        QCOMPARE(table.data(table.index(0, 1)).toString(), QStringLiteral("02-4B-7E-00-00-01"));
        QCOMPARE(table.data(table.index(0, 4)).toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(table.data(table.index(0, 4), DeviceTable::CellBytesRole).toByteArray(), QByteArray("\n10.0.0.1"));
        // A fixed column gets no flags at all, so it is neither editable nor selectable.
        QCOMPARE(table.flags(table.index(0, 4)), Qt::NoItemFlags);
        QVERIFY(!(table.flags(table.index(0, 6)) & Qt::ItemIsEditable));
        // After SelectCell turns editing on, only the current cell is editable: model (0,6) is
        // table cell (6,1), while model (1,6) is another row.
        QVERIFY(table.SelectCell(6, 1));
        QVERIFY(table.flags(table.index(0, 6)) & Qt::ItemIsEditable);
        QVERIFY(!(table.flags(table.index(1, 6)) & Qt::ItemIsEditable));

        BoxRecorder boxes;
        // setData stores the QString as Latin-1 bytes with no line feed added, as the é stored as
        // the single byte E9 shows.
        QVERIFY(table.setData(table.index(0, 6), QStringLiteral("10.0.0.250")));
        QCOMPARE(table.Cell(6, 1), QByteArray("10.0.0.250"));
        QVERIFY(table.setData(table.index(0, 9), QStringLiteral("caf\u00E9")));
        QCOMPARE(table.Cell(9, 1), QByteArray("caf\xE9"));  // typed as Latin-1 bytes
        // A fixed column refuses setData and reports false.
        QVERIFY(!table.setData(table.index(0, 2), QStringLiteral("x")));  // fixed column

        // After the clear only the spare row is left as a model row.
        table.ClearDeviceTable();
        QCOMPARE(table.rowCount(), 1);
    }

    // Accepted forms are hyphens throughout, colons throughout, or twelve bare hex digits, any
    // case, with blanks trimmed at the ends; each gives upper-case pairs joined by hyphens, and
    // any other text gives an empty QByteArray.
    void normalisedMac_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("mac");
        QTest::newRow("table form") << "02-4B-7E-0A-1B-FF" << QByteArray("02-4B-7E-0A-1B-FF");
        QTest::newRow("colons, lower case") << "02:4b:7e:0a:1b:ff" << QByteArray("02-4B-7E-0A-1B-FF");
        QTest::newRow("bare digits, as scanned") << "024b7E0A1bff" << QByteArray("02-4B-7E-0A-1B-FF");
        QTest::newRow("blanks around") << "  02-4b-7e-0a-1b-ff \t" << QByteArray("02-4B-7E-0A-1B-FF");
        QTest::newRow("mixed separators") << "02-4B:7E-0A-1B-FF" << QByteArray();
        QTest::newRow("five bytes") << "02-4B-7E-0A-1B" << QByteArray();
        QTest::newRow("thirteen digits") << "024B7E0A1BFF0" << QByteArray();
        QTest::newRow("not hex") << "02-4B-7E-0A-1B-FG" << QByteArray();
        QTest::newRow("blank inside") << "02 4B 7E 0A 1B FF" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void normalisedMac()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, mac);
        QCOMPARE(NormalisedMac(query), mac);
    }

    // Finding a device by MAC, address or name, from a row on, round to
    // the top.
    void findDevice_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("row");
        const int none = DeviceTable::NoRow;
        QTest::newRow("mac, table form") << "02-4B-7E-00-00-02" << 0 << 2;
        QTest::newRow("mac, bare lower case") << "024b7e000003" << 0 << 3;
        QTest::newRow("mac, colons") << "02:4B:7E:00:00:01" << 0 << 1;
        QTest::newRow("mac not listed") << "02-4B-7E-00-00-09" << 0 << none;
        QTest::newRow("address") << "198.51.100.254" << 0 << 2;
        QTest::newRow("address with blanks") << " 198.51.100.7 " << 0 << 1;
        QTest::newRow("part of an address") << "198.51.100" << 0 << none;
        QTest::newRow("name, other case") << "hall" << 0 << 2;
        QTest::newRow("part of a name") << "oor" << 0 << 1;
        QTest::newRow("next name match") << "door" << 1 << 3;
        QTest::newRow("round to the top") << "door" << 3 << 1;
        QTest::newRow("only match again") << "hall" << 2 << 2;
        QTest::newRow("nothing after a NUL") << "tail" << 0 << none;
        QTest::newRow("the spare row never") << "spare" << 0 << none;
        QTest::newRow("empty") << "" << 0 << none;
        QTest::newRow("blanks only") << "   " << 0 << none;
    }
    // The names are Door 1 with tail after a NUL, HALL and Back door; tail is never found because
    // name text ends at the NUL, and row 4 is the spare row, which is never searched.
    void findDevice()
    {
        QFETCH(QString, query);
        QFETCH(int, after);
        QFETCH(int, row);
        DeviceTable table;
        AddDevice(table, "02-4B-7E-00-00-01", "\n198.51.100.7");
        AddDevice(table, "02-4B-7E-00-00-02", "\n198.51.100.254");
        AddDevice(table, "02-4B-7E-00-00-03", "\n198.51.100.9");
        table.SetCell(DeviceTable::ColDeviceName, 1, QByteArray("\nDoor 1\0tail", 12));
        table.SetCell(DeviceTable::ColDeviceName, 2, "\nHALL");
        table.SetCell(DeviceTable::ColDeviceName, 3, "\nBack door");
        table.SetCell(DeviceTable::ColDeviceName, 4, "spare");  // the spare row
        QCOMPARE(FindDeviceRow(table, query, after), row);
    }

    // 50,000 devices are listed and each found by its MAC (the time per
    // device is measured by bench/bench_table).
    void manyRows()
    {
        DeviceTable table;
        for (int i = 0; i < 50000; ++i) {
            const QByteArray mac = QByteArray("02-4B-7E-") + QByteArray::number(0x100000 + i, 16).toUpper();
            QCOMPARE(table.FindRowByMac(mac), int(DeviceTable::NoRow));
            AddDevice(table, mac);
        }
        QCOMPARE(table.RowCount(), 50002);
        QCOMPARE(table.FindRowByMac("02-4B-7E-10C34F"), 50000);
        QCOMPARE(table.FindRowByMac("02-4B-7E-100000"), 1);
        table.ClearDeviceTable();
        QCOMPARE(table.RowCount(), 2);
    }
};

// Supplies main for this one test class; the .moc include below builds the meta-objects for the
// Q_OBJECT classes of this file.
QTEST_MAIN(TestDeviceTable)
#include "tst_devicetable.moc"

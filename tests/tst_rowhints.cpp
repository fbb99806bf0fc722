// The rows' hints and outcomes over the device table, without a window:
// duplicate addresses counted as rows come and go, the subnet rule, the
// conflict source, and what a row's decoration says.
#include <QSignalSpy>
#include <QTest>

#include "table/CellForms.h"
#include "table/DeviceTable.h"
#include "table/RowHints.h"

using namespace quillon;
using State = RowHints::State;

namespace {

int AddDevice(DeviceTable& table, int number, const QByteArray& ip)
{
    const int n = table.AppendDeviceRow();
    table.SetCell(DeviceTable::ColMac, n, "02-4B-7E-00-00-" + QByteArray::number(number).rightJustified(2, '0'));
    table.SetCell(DeviceTable::ColDeviceIp, n, "\n" + ip);
    table.SetCell(DeviceTable::ColIpAddress, n, "\n" + ip);
    return n;
}

// Rows whose decoration was announced, by dataChanged with the decoration
// roles; -1 for an announcement of more than one row.
QList<int> Announced(const QSignalSpy& spy)
{
    QList<int> rows;
    for (const QList<QVariant>& args : spy) {
        const auto roles = args[2].value<QList<int>>();
        if (!roles.contains(Qt::BackgroundRole))
            continue;
        const auto top = args[0].toModelIndex();
        const auto bottom = args[1].toModelIndex();
        rows << (top.row() == bottom.row() ? DeviceTable::TableRow(top) : -1);
    }
    return rows;
}

}  // namespace

class TestRowHints : public QObject {
    Q_OBJECT

private slots:
    void duplicateAddressesFollowTheTable()
    {
        DeviceTable table;
        RowHints hints(&table);
        const int a = AddDevice(table, 1, "192.0.2.10");
        const int b = AddDevice(table, 2, "192.0.2.11");
        QCOMPARE(hints.DeviceIpCount(a), 1);

        QSignalSpy changed(&table, &DeviceTable::dataChanged);
        const int c = AddDevice(table, 3, "192.0.2.10");
        QCOMPARE(hints.DeviceIpCount(a), 2);
        QCOMPARE(hints.DeviceIpCount(c), 2);
        QCOMPARE(hints.DeviceIpCount(b), 1);
        // Only the earlier holder is drawn again, not every row.
        QCOMPARE(Announced(changed), QList<int>{a});
        QVERIFY(hints.Explanation(a).contains(QStringLiteral("DeviceIP 192.0.2.10 is listed 2 times")));
        QVERIFY(hints.Explanation(b).isEmpty());
        QCOMPARE(hints.Decoration(DeviceTable::ColDeviceIp, c, Qt::BackgroundRole).value<QBrush>().color(),
                 RowHints::HintColour());
        QVERIFY(!hints.Decoration(DeviceTable::ColDeviceIp, b, Qt::BackgroundRole).isValid());

        // A row's address changes: counted again.
        table.SetCell(DeviceTable::ColDeviceIp, c, "\n192.0.2.11");
        QCOMPARE(hints.DeviceIpCount(a), 1);
        QCOMPARE(hints.DeviceIpCount(b), 2);

        table.ClearDeviceTable();
        QCOMPARE(hints.DeviceIpCount(1), 0);
        const int again = AddDevice(table, 1, "192.0.2.11");
        QCOMPARE(hints.DeviceIpCount(again), 1);
    }

    // A burst of distinct devices announces no decoration at all: the count
    // costs one hash step per reply.
    void manyDevicesNoWholeTableRedraw()
    {
        DeviceTable table;
        RowHints hints(&table);
        QSignalSpy changed(&table, &DeviceTable::dataChanged);
        for (int i = 0; i < 5000; ++i)
            AddDevice(table, i, "10.0." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250));
        QCOMPARE(Announced(changed), QList<int>());
        AddDevice(table, 9999, "10.0.0.0");
        QCOMPARE(Announced(changed), QList<int>{1});
    }

    void subnet()
    {
        DeviceTable table;
        RowHints hints(&table);
        const int in = AddDevice(table, 1, "192.0.2.200");
        const int out = AddDevice(table, 2, "198.51.100.7");
        QVERIFY(!hints.IsOutsideSubnet(out));  // no subnet known yet
        QSignalSpy changed(&table, &DeviceTable::dataChanged);
        hints.SetLocalSubnet(0xC0000201, 24);  // 192.0.2.1/24
        QCOMPARE(Announced(changed), QList<int>{-1});
        QVERIFY(!hints.IsOutsideSubnet(in));
        QVERIFY(hints.IsOutsideSubnet(out));
        QVERIFY(hints.Explanation(out).contains(QStringLiteral("outside the chosen adapter's subnet (192.0.2.0/24)")));
        hints.SetLocalSubnet(0xC0000201, 0);  // everything is inside /0
        QVERIFY(!hints.IsOutsideSubnet(out));
        hints.SetLocalSubnet(0, -1);
        QVERIFY(!hints.IsOutsideSubnet(out));
    }

    // Outcomes belong to the device shown: a row that shows another device,
    // or a cleared table, forgets them.
    void outcomesByMac()
    {
        DeviceTable table;
        RowHints hints(&table);
        const int row = AddDevice(table, 1, "192.0.2.10");
        hints.MarkSent(MacCell({0x02, 0x4B, 0x7E, 0, 0, 1}), false);
        QCOMPARE(hints.OutcomeOf(row).state, State::Sent);
        QCOMPARE(hints.Decoration(DeviceTable::ColGateway, row, Qt::BackgroundRole).value<QBrush>().color(),
                 RowHints::OutcomeColour(State::Sent));
        QVERIFY(!hints.Decoration(DeviceTable::ColDeviceIp, row, Qt::BackgroundRole).isValid());
        hints.MarkResult("02-4B-7E-00-00-01", RequestOutcome::Success, "Setting OK");
        QCOMPARE(hints.OutcomeOf(row).state, State::Success);
        hints.MarkResult("02-4B-7E-00-00-01", RequestOutcome::NoAnswer, {});
        QCOMPARE(hints.OutcomeOf(row).state, State::NoAnswer);

        table.SetCell(DeviceTable::ColMac, row, "02-4B-7E-00-00-02");
        QCOMPARE(hints.OutcomeOf(row).state, State::None);
        hints.MarkResult("02-4B-7E-00-00-02", RequestOutcome::WrongPassword, "Password Error");
        table.ClearDeviceTable();
        AddDevice(table, 2, "192.0.2.10");
        QCOMPARE(hints.OutcomeOf(1).state, State::None);
    }

    // Answers that disagree come from a conflict source; its text joins the
    // tooltip, escaped.
    void conflictSource()
    {
        DeviceTable table;
        RowHints hints(&table);
        AddDevice(table, 1, "192.0.2.10");
        const int marked = AddDevice(table, 2, "192.0.2.11");
        hints.SetConflictSource([marked](int row) {
            return row == marked ? QStringLiteral("Answers disagree: <i>name</i>") : QString();
        });
        QCOMPARE(hints.Decoration(DeviceTable::ColRowNumber, marked, Qt::BackgroundRole).value<QBrush>().color(),
                 RowHints::HintColour());
        QVERIFY(!hints.Decoration(DeviceTable::ColRowNumber, 1, Qt::BackgroundRole).isValid());
        const QString tip = table.ModelIndex(DeviceTable::ColMac, marked).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("Answers disagree: &lt;i&gt;name&lt;/i&gt;")), qPrintable(tip));
        QCOMPARE(table.ModelIndex(DeviceTable::ColMac, marked).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Answers disagree: <i>name</i>"));
    }

    // The spare row and the header are never decorated; destroying the hints
    // leaves the table plain.
    void plainRows()
    {
        DeviceTable table;
        auto hints = std::make_unique<RowHints>(&table);
        const int row = AddDevice(table, 1, "192.0.2.10");
        AddDevice(table, 2, "192.0.2.10");
        QVERIFY(table.ModelIndex(DeviceTable::ColMac, row).data(Qt::BackgroundRole).isValid());
        QVERIFY(!table.ModelIndex(DeviceTable::ColMac, table.RowCount() - 1).data(Qt::BackgroundRole).isValid());
        hints.reset();
        QVERIFY(!table.ModelIndex(DeviceTable::ColMac, row).data(Qt::BackgroundRole).isValid());
    }
};

QTEST_MAIN(TestRowHints)
#include "tst_rowhints.moc"

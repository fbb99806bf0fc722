// Assign Addresses in the window: the rows ticked in the selection dialog
// (all when none is), the table's or a scanned order, the preview with the
// addresses found in use, OK filling the cells and Cancel changing nothing;
// and the update that asks before it sends to an address in use. The real
// window offscreen against the real simulator on loopback; loopback has no
// ARP, so the segment's hosts are played through the window's prober.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include "AppFixture.h"
#include "DevsimProcess.h"
#include "ModalAnswer.h"
#include "WindowDriving.h"
#include "app/AssignDlg.h"
#include "platform/Dialogs.h"
#include "protocol/Subnet.h"

using namespace quillon;
using namespace quillon::test;

namespace {

const MacBytes HostMac{0x02, 0x00, 0x5E, 0x00, 0x53, 0x99};
const QString HostFinding = "127.0.3.2 is in use by 02:00:5E:00:53:99, which is not a listed device";

// A segment where a host that is no device answers for 127.0.3.2.
InUseCheck PlayedSegment(const AdapterAddress&, const std::vector<std::uint32_t>& addresses)
{
    InUseCheck check;
    check.checked = addresses.size();
    for (const std::uint32_t a : addresses)
        if (a == AddressNumber({127, 0, 3, 2}))
            check.found.push_back({a, HostMac, {}});
    return check;
}

// The preview's rows as "MAC|IP Address|Description|Note" texts.
QStringList PreviewRows(TAssignDlg* dialog)
{
    QStringList rows;
    QTableWidget* preview = dialog->Preview;
    for (int r = 0; r < preview->rowCount(); ++r) {
        QStringList cells;
        for (int c : {TAssignDlg::ColMac, TAssignDlg::ColIp, TAssignDlg::ColDescription, TAssignDlg::ColNote})
            cells << (preview->item(r, c) ? preview->item(r, c)->text() : QString());
        rows << cells.join('|');
    }
    return rows;
}

// Answers the selection dialog: ticks these entries (from 0), then OK.
ModalAnswer TickAndOk(QList<int> entries)
{
    return AnswerNextModal([entries](QWidget* modal) {
        auto* dialog = qobject_cast<TCfgDlg*>(modal);
        QVERIFY(dialog);
        for (int i : entries)
            dialog->DevSelList()->item(i)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->OKBtn(), Qt::LeftButton);
    });
}

}  // namespace

class TestAssign : public QObject {
    Q_OBJECT

    DevsimProcess sim;
    std::unique_ptr<Windows> ws;

    QByteArray Cell(int column, int row) { return ws->table().Cell(column, row); }
    QList<QByteArray> Cells(int row)
    {
        return {Cell(DeviceTable::ColIpAddress, row), Cell(DeviceTable::ColNetMask, row),
                Cell(DeviceTable::ColGateway, row), Cell(DeviceTable::ColDescription, row)};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        SetAdapterEnumerator([] {
            AdapterInfo info = Adapter({0x02, 0, 0x5E, 0, 0x53, 1}, {"127.0.0.1"});
            info.prefixLengths = {8};
            info.name = QStringLiteral("lo");
            info.loopback = true;
            return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{info});
        });
    }

    void init()
    {
        // Names with markup: shown as they are, never as markup.
        QVERIFY2(sim.Start({"--count", "4", "--quiet", "--name", "<b>C</b>-%1"}), qPrintable(sim.ErrorText()));
        ws = std::make_unique<Windows>();
        ws->w().AddressProber = PlayedSegment;
        QTest::mouseClick(ws->w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws->table().RowCount(), 4 + 2);
    }

    void cleanup()
    {
        ws.reset();
        QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    }

    // Two ticked rows, the table's order: the address in use is skipped and
    // shown; OK fills the four cells of those rows only.
    void tickedRowsInTableOrder()
    {
        const int first = ws->table().FindRowByMac("02-4B-7E-00-00-01");
        const int third = ws->table().FindRowByMac("02-4B-7E-00-00-03");
        QVERIFY(first > 0 && third > 0);
        QVERIFY(first < third);  // one simulator socket answers in MAC order
        QList<QList<QByteArray>> before;
        for (int row = 1; row <= 4; ++row)
            before << Cells(row);

        auto ticks = TickAndOk({first - 1, third - 1});
        QStringList preview;
        QString inUse;
        auto assign = AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<TAssignDlg*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->MaskEdit->text(), QString("255.0.0.0"));  // the adapter's
            QVERIFY(!dialog->OkBtn->isEnabled());                       // no start address yet
            QTest::keyClicks(dialog->StartEdit, "127.0.3.1");
            QTest::keyClicks(dialog->GatewayEdit, "127.0.0.254");
            QTest::keyClicks(dialog->TemplateEdit, "Door {n:02} {name}");
            QTest::mouseClick(dialog->CheckBtn, Qt::LeftButton);
            preview = PreviewRows(dialog);
            inUse = dialog->InUse->text();
            QCOMPARE(dialog->InUse->textFormat(), Qt::PlainText);
            QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
        });
        ws->w().MnuAssign->trigger();
        QVERIFY(ticks.Answered());
        QVERIFY(assign.Answered());
        QCOMPARE(preview, (QStringList{
                              "02-4B-7E-00-00-01|127.0.1.1 -> 127.0.3.1|Simulated device -> Door 01 <b>C</b>-1|",
                              "02-4B-7E-00-00-03|127.0.1.3 -> 127.0.3.3|Simulated device -> Door 02 <b>C</b>-3|"}));
        QCOMPARE(inUse, HostFinding + ": skipped");

        QCOMPARE(Cells(first), (QList<QByteArray>{"127.0.3.1", "255.0.0.0", "127.0.0.254", "Door 01 <b>C</b>-1"}));
        QCOMPARE(Cells(third), (QList<QByteArray>{"127.0.3.3", "255.0.0.0", "127.0.0.254", "Door 02 <b>C</b>-3"}));
        for (int row = 1; row <= 4; ++row)
            if (row != first && row != third)
                QCOMPARE(Cells(row), before[row - 1]);
    }

    // No tick: every row. Scanned MACs in mixed forms set the order; one
    // that is not listed shows in the preview. OK finds the address in use
    // first and stays open; the second OK fills the cells.
    void scannedOrderAllRows()
    {
        auto ticks = TickAndOk({});
        QStringList firstPreview, preview;
        QString problem;
        auto assign = AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<TAssignDlg*>(modal);
            QVERIFY(dialog);
            QTest::keyClicks(dialog->StartEdit, "127.0.3.1");
            QTest::keyClicks(dialog->GatewayEdit, "127.0.0.254");
            QTest::mouseClick(dialog->ScannedOrder, Qt::LeftButton, {}, QPoint(6, dialog->ScannedOrder->height() / 2));
            QVERIFY(dialog->ScanBox->isEnabled());
            dialog->ScanBox->setPlainText("024b7e000003\n02:4B:7E:00:00:09\n02-4b-7e-00-00-01\n");
            firstPreview = PreviewRows(dialog);
            QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
            QVERIFY(dialog->isVisible());
            problem = dialog->Problem->text();
            preview = PreviewRows(dialog);
            QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
        });
        ws->w().MnuAssign->trigger();
        QVERIFY(ticks.Answered());
        QVERIFY(assign.Answered());
        QCOMPARE(firstPreview, (QStringList{"02-4B-7E-00-00-03|127.0.1.3 -> 127.0.3.1|Simulated device|",
                                            "02-4B-7E-00-00-01|127.0.1.1 -> 127.0.3.2|Simulated device|",
                                            "02-4B-7E-00-00-09|||not listed: no address"}));
        QVERIFY2(problem.contains("Addresses in use were skipped"), qPrintable(problem));
        QCOMPARE(preview, (QStringList{"02-4B-7E-00-00-03|127.0.1.3 -> 127.0.3.1|Simulated device|",
                                       "02-4B-7E-00-00-01|127.0.1.1 -> 127.0.3.3|Simulated device|",
                                       "02-4B-7E-00-00-09|||not listed: no address"}));
        QCOMPARE(Cell(DeviceTable::ColIpAddress, ws->table().FindRowByMac("02-4B-7E-00-00-03")), QByteArray("127.0.3.1"));
        QCOMPARE(Cell(DeviceTable::ColIpAddress, ws->table().FindRowByMac("02-4B-7E-00-00-01")), QByteArray("127.0.3.3"));
        QCOMPARE(Cell(DeviceTable::ColIpAddress, ws->table().FindRowByMac("02-4B-7E-00-00-02")), QByteArray("\n127.0.1.2"));  // as listed
    }

    // Cancel (and Esc) change nothing; a selection cancelled opens nothing.
    void cancelChangesNothing()
    {
        QList<QList<QByteArray>> before;
        for (int row = 1; row <= 4; ++row)
            before << Cells(row);
        auto ticks = TickAndOk({0});
        auto assign = AnswerNextModal([](QWidget* modal) {
            auto* dialog = qobject_cast<TAssignDlg*>(modal);
            QVERIFY(dialog);
            QTest::keyClicks(dialog->StartEdit, "127.0.3.1");
            QTest::keyClicks(dialog->GatewayEdit, "127.0.0.254");
            QVERIFY(dialog->OkBtn->isEnabled());
            QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
        });
        ws->w().MnuAssign->trigger();
        QVERIFY(ticks.Answered());
        QVERIFY(assign.Answered());
        for (int row = 1; row <= 4; ++row)
            QCOMPARE(Cells(row), before[row - 1]);
    }

    // Update Device to an address in use asks first, No being the default:
    // No sends nothing; Yes goes on to the confirmation and the device.
    void updateAsksBeforeAnAddressInUse()
    {
        const int row = ws->table().FindRowByMac("02-4B-7E-00-00-02");
        EditCell(ws->grid(), DeviceTable::ColIpAddress, row, "127.0.3.2");
        QStringList asked;
        bool answer = false;
        const QuestionHandler previous = SetQuestionHandler([&](const QString& text) {
            asked << text;
            return answer;
        });
        const auto restore = qScopeGuard([&] { SetQuestionHandler(previous); });

        ws->w().BtnUpdSelClick();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith(HostFinding + "\n\n"), qPrintable(asked[0]));
        QVERIFY(asked[0].endsWith("Send anyway?"));
        QVERIFY(!PwdDlg->isVisible());

        answer = true;
        auto confirm = ConfirmWith("admin");
        ws->w().BtnUpdSelClick();
        QVERIFY(confirm.Answered());
        QCOMPARE(asked.size(), 2);
        QTRY_VERIFY(ws->w().StatusPanel1->text().contains("Setting OK"));

        // An address no host answers for asks nothing.
        const int other = ws->table().FindRowByMac("02-4B-7E-00-00-04");
        EditCell(ws->grid(), DeviceTable::ColIpAddress, other, "127.0.3.9");
        auto confirmOther = ConfirmWith("admin");
        ws->w().BtnUpdSelClick();
        QVERIFY(confirmOther.Answered());
        QCOMPARE(asked.size(), 2);
    }
};

QTEST_MAIN(TestAssign)
#include "tst_assign.moc"

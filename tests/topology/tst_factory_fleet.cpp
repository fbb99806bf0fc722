// A box of new devices on one factory address, each device a host of its
// own on a switched segment (tests/topology/factory-fleet.sh builds it):
// what reaches whom, and the window giving every device its own address.
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppFixture.h"
#include "DevsimProcess.h"
#include "ModalAnswer.h"
#include "WindowDriving.h"
#include "app/MainWindow.h"
#include "app/PwdDlg.h"
#include "operations/LocalAddress.h"
#include "platform/Dialogs.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"
#include "table/DeviceTable.h"
#include "table/RowHints.h"
#include "topology/FactoryFleet.h"

using namespace quillon;
using namespace quillon::test;

namespace {

bool IsDiscoveryRequestRecord(const Recorded& r)
{
    return r.port == DevicePort &&
           IsDiscoveryRequest(reinterpret_cast<const Byte*>(r.bytes.constData()), std::size_t(r.bytes.size()));
}

// Datagrams taken from `socket` until `count` have come or 5 s have passed.
int ReceiveUpTo(UdpSocket& socket, int count)
{
    int got = 0;
    std::vector<Byte> buffer(2048);
    QDeadlineTimer deadline(5000);
    while (got < count && !deadline.hasExpired()) {
        if (socket.Receive(buffer.data(), buffer.size()))
            ++got;
        else
            QTest::qWait(5);
    }
    return got;
}

}  // namespace

class TestFactoryFleet : public QObject {
    Q_OBJECT

    FactoryFleet fleet;
    BroadcastRecorder recorder;
    QStringList boxes;
    BoxHandler previousBoxes;
    // Each device's home address already answers ARP (the fixture gives
    // every device namespace its home address from the start), from a port
    // that is no listed device's: the address-in-use check asks. Answered
    // yes.
    QStringList questions;
    QuestionHandler previousQuestions;

private slots:
    void initTestCase()
    {
        QVERIFY2(FactoryDeviceCount() >= 2, "run through tests/topology/factory-fleet.sh");
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        QVERIFY2(recorder.Start(), qPrintable(recorder.ErrorText()));
    }

    void init()
    {
        fleet = FactoryFleet();
        QVERIFY2(fleet.Start(), qPrintable(fleet.ErrorText()));
        boxes.clear();
        previousBoxes = SetBoxHandler([this](BoxKind kind, const QString& text) {
            boxes << (kind == BoxKind::Error ? "E:" : "M:") + text;
        });
        questions.clear();
        previousQuestions = SetQuestionHandler([this](const QString& text) {
            questions << text;
            return true;
        });
    }

    void cleanup()
    {
        SetBoxHandler(previousBoxes);
        SetQuestionHandler(previousQuestions);
        QVERIFY2(fleet.Stop(), qPrintable(fleet.ErrorText()));
    }

    // A unicast to the shared factory address reaches one device, whichever
    // the ARP cache names; a broadcast reaches all of them, and the passive
    // host hears the broadcast but not the unicast.
    void unicastToTheSharedAddressReachesOneDevice()
    {
        const int devices = FactoryDeviceCount();
        UdpSocket replies;
        replies.Bind("0.0.0.0", ReplyPort);
        replies.SetNonBlocking(true);
        UdpSocket sender;
        sender.Bind(FactoryLocal().toStdString(), 0);
        sender.SetBroadcast(true);
        const auto request = BuildDiscoveryRequest();
        const int recordedBefore = int(recorder.Records().size());

        sender.SendTo(request.data(), request.size(), FactoryAddress().toStdString(), DevicePort);
        QTRY_COMPARE(fleet.CountLines("discovery -> 1 reply (1 device, sent to " + FactoryAddress() + ")"), 1);
        // Sent after the unicast, over the same ports: once every device
        // has logged the broadcast, any device that got the unicast has
        // logged it too.
        sender.SendTo(request.data(), request.size(), "255.255.255.255", DevicePort);
        QTRY_COMPARE(fleet.CountLines("discovery -> 1 reply (1 device)"), devices);
        QCOMPARE(fleet.CountLines("sent to " + FactoryAddress()), 1);
        QCOMPARE(fleet.CountLines("discovery ->"), devices + 1);

        // One reply to the unicast and one from each device to the broadcast.
        QCOMPARE(ReceiveUpTo(replies, devices + 1), devices + 1);

        QVERIFY(recorder.WaitFor(recordedBefore + 1, [](const Recorded& r) { return IsDiscoveryRequestRecord(r); }));
        const QList<Recorded> records = recorder.Records().mid(recordedBefore);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].destination, QStringLiteral("255.255.255.255"));
        QCOMPARE(records[0].source, FactoryLocal());
    }

    // The window: Refresh lists every device on the factory address; each
    // row gets its home address; with force broadcast ticked, Update All
    // with one password for the batch asks once and every row ends in
    // "Setting OK"; Refresh then finds each device at its new address.
    void updateAllWithOneBatchPassword()
    {
        const int devices = FactoryDeviceCount();
        const QList<Recorded> before = recorder.Records();
        const int recordedBefore = int(before.size());
        const int configsBefore = int(std::count_if(before.begin(), before.end(), IsConfigRequest));
        Windows ws;
        TMainF& w = ws.w();
        DeviceTable& table = ws.table();
        int entry = -1;
        for (int i = 0; i < w.EthList->count(); ++i)
            if (AdapterAddressTable[std::size_t(i)] == FactoryLocal())
                entry = i;
        QVERIFY(entry >= 0);
        w.EthList->setCurrentIndex(entry);

        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(table.RowCount(), devices + 2);
        for (int i = 1; i <= devices; ++i) {
            const int row = table.FindRowByMac(FactoryMac(i).toLatin1());
            QVERIFY(row != DeviceTable::NoRow);
            QCOMPARE(table.Cell(DeviceTable::ColDeviceIp, row), "\n" + FactoryAddress().toLatin1());
            QVERIFY(!table.IsMarked(row));
            EditCell(ws.grid(), DeviceTable::ColIpAddress, row, HomeAddress(i).toLatin1());
        }

        w.ChkBcast->click();
        QVERIFY(w.ChkBcast->isChecked());
        int dialogs = 0;
        auto confirm = AnswerNextModal([&](QWidget* modal) {
            ++dialogs;
            auto* dialog = qobject_cast<TPwdDlg*>(modal);
            QVERIFY(dialog->BatchPasswordBox()->isVisible());
            QTest::keyClicks(dialog->Password(), "admin");
            QTest::mouseClick(dialog->BatchPasswordBox(), Qt::LeftButton);
            QTest::keyClick(dialog->Password(), Qt::Key_Return);
        });
        QTest::mouseClick(w.BtnUpdAll, Qt::LeftButton);
        QCOMPARE(dialogs, 1);
        for (int i = 1; i <= devices; ++i) {
            const int row = table.FindRowByMac(FactoryMac(i).toLatin1());
            QTRY_COMPARE(w.Hints().OutcomeOf(row).state, RowHints::State::Success);
            QVERIFY(w.Hints().OutcomeOf(row).broadcast);
            QVERIFY(fleet.Device(i).WaitForLine("config for " + FactoryMac(i) + " -> Setting OK (" + HomeAddress(i) +
                                                " mask 255.255.255.0"));
        }
        // Every broadcast reached every device; each took its own alone.
        QTRY_COMPARE(fleet.CountLines("config for"), devices * devices);
        QCOMPARE(fleet.CountLines("-> Setting OK"), devices);
        QCOMPARE(fleet.CountLines("-> ignored (no such device)"), devices * (devices - 1));
        QCOMPARE(boxes, QStringList{});

        // The passive host heard every request: broadcast, one per device,
        // none with a new password (the rows set none).
        QVERIFY(recorder.WaitFor(configsBefore + devices, [](const Recorded& r) { return IsConfigRequest(r); }));
        int configs = 0;
        for (const Recorded& r : recorder.Records().mid(recordedBefore)) {
            if (!IsConfigRequest(r))
                continue;
            ++configs;
            QCOMPARE(r.destination, QStringLiteral("255.255.255.255"));
            QVERIFY(!CarriesNewPassword(r));
        }
        QCOMPARE(configs, devices);

        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(table.RowCount(), devices + 2);
        for (int i = 1; i <= devices; ++i) {
            const int row = table.FindRowByMac(FactoryMac(i).toLatin1());
            QTRY_COMPARE(table.Cell(DeviceTable::ColDeviceIp, row), "\n" + HomeAddress(i).toLatin1());
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFactoryFleet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_factory_fleet.moc"

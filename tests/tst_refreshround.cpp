// Refresh as a round of its own, in the real window offscreen with real
// sockets in a private network namespace: replies that arrived before
// Refresh are not listed, and replies the kernel dropped bring one
// automatic repeat of the request and, when that loses replies too, a
// message with their number.
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

#include "AppFixture.h"
#include "DevsimProcess.h"
#include "app/RefreshRound.h"
#include "operations/ReplyListener.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"
#include "table/StatusPanels.h"

using namespace quillon;
using namespace quillon::test;

namespace {

QByteArray Reply(const MacBytes& mac, const char* name)
{
    DiscoveryReply r;
    r.mac = mac;
    r.ipAddress = {127, 0, 9, mac[5]};
    r.netMask = {255, 0, 0, 0};
    r.deviceName = TextField<DeviceNameWidth>(name);
    const auto bytes = EncodeDiscoveryReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray SettingOk(const MacBytes& mac)
{
    ConfigReply r;
    r.mac = mac;
    r.message = TextField<MessageWidth>("Setting OK");
    const auto bytes = EncodeConfigReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

void Send(UdpSocket& from, const QByteArray& datagram)
{
    from.SendTo(datagram.constData(), std::size_t(datagram.size()), "127.0.0.1", ReplyPort);
}

// Waits without running any event, as a busy user-interface thread would.
bool SpinUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int DiscoveryRequests(DevsimProcess& sim)
{
    int n = 0;
    for (const QString& line : sim.Lines())
        n += line.contains(QStringLiteral(" discovery -> ")) ? 1 : 0;
    return n;
}

QSet<QByteArray> ListedMacs(DeviceTable& table)
{
    QSet<QByteArray> macs;
    for (int row = 1; row <= table.RowCount() - 2; ++row)
        macs << table.Cell(DeviceTable::ColMac, row);
    return macs;
}

}  // namespace

class TestRefreshRound : public QObject {
    Q_OBJECT

private slots:
    void init() { UseLoopbackAdapter(); }
    void cleanup() { SetAdapterEnumerator({}); }

    // Replies queued while the user-interface thread was busy, before
    // Refresh was pressed in that same busy spell, are not listed; the
    // answers to the Refresh are, and so is a reply sent after it. A
    // configuration reply is not part of a round: it still shows.
    void repliesFromBeforeRefreshAreNotListed()
    {
        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "3"}), qPrintable(sim.ErrorText()));
        Windows ws;
        QList<QByteArray> messages;
        connect(&ws.w().Status(), &StatusPanels::textChanged, this, [&](int panel, const QByteArray& text) {
            if (panel == StatusPanels::MessagePanel)
                messages << text;
        });

        // From here until the first QTRY no event of this thread runs.
        UdpSocket from;
        from.Bind("127.0.0.1", 0);
        Send(from, Reply({0x02, 0x4B, 0x7E, 0x00, 0x09, 0x01}, "OLD-A"));
        Send(from, Reply({0x02, 0x4B, 0x7E, 0x00, 0x00, 0x02}, "OLD-SIM-2"));  // a device that answers again
        Send(from, SettingOk({0x02, 0x4B, 0x7E, 0x00, 0x09, 0x07}));
        Send(from, Reply({0x02, 0x4B, 0x7E, 0x00, 0x09, 0x02}, "OLD-B"));
        ReplyListener& listener = ws.w().IdUDPServer();
        QVERIFY(SpinUntil([&] { return listener.Received() == 4; }));
        QCOMPARE(listener.Handled(), std::uint64_t(0));
        ws.w().BtnRefresh->click();
        Send(from, Reply({0x02, 0x4B, 0x7E, 0x00, 0x09, 0x03}, "NEW"));

        // Every datagram handled (the four old ones, NEW and the fleet's
        // answers) before the list is judged.
        QCOMPARE(sim.DiscoveryRepliesSent(), 3);
        QTRY_COMPARE(listener.Handled(), std::uint64_t(4 + 1 + 3));
        QCOMPARE(ws.table().RowCount() - 2, 4);
        QCOMPARE(ListedMacs(ws.table()), (QSet<QByteArray>{"02-4B-7E-00-00-01", "02-4B-7E-00-00-02",
                                                           "02-4B-7E-00-00-03", "02-4B-7E-00-09-03"}));
        const int simDevice2 = ws.table().FindRowByMac("02-4B-7E-00-00-02");
        QVERIFY(ws.table().Cell(DeviceTable::ColDeviceName, simDevice2).contains("SIM-2"));
        QCOMPARE(messages.first(), QByteArray("\nSetting OK"));
        QTRY_COMPARE(ws.w().Status().Text(StatusPanels::MessagePanel), QByteArray("Get Device Information done."));
        QVERIFY(sim.Stop());
    }

    // Drops during a Refresh: the request is repeated once by itself; when
    // the repeat loses replies too, the message panel says how many.
    void dropsBringOneRepeat_data()
    {
        // The receive buffer asked for (0: the default). A small one, one
        // socket and a hand-over of one datagram: the listener's thread
        // waits for the user-interface thread after each datagram, so a
        // burst sent while that thread is busy certainly overflows it.
        QTest::addColumn<int>("bufferCap");
        QTest::addColumn<QStringList>("fleet");
        // Datagrams sent right after Refresh, while the user-interface thread
        // is still busy.
        QTest::addColumn<int>("noise");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("lossReported");
        QTest::addColumn<int>("listed");  // -1: some, not all
        QTest::newRow("nothing dropped: no repeat")
            << 0 << QStringList{"--count", "20"} << 0 << 1 << false << 20;
        // Room for the ten replies of the repeat however slowly they are
        // handed on, not for the 400 datagrams of noise.
        QTest::newRow("dropped in the first wave: the repeat lists them")
            << 16384 << QStringList{"--count", "10", "--jitter", "1000"} << 400 << 2 << false << 10;
        QTest::newRow("dropped again: the loss is reported")
            << 2048 << QStringList{"--count", "0", "--burst", "500"} << 0 << 2 << true << -1;
    }
    void dropsBringOneRepeat()
    {
        QFETCH(int, bufferCap);
        QFETCH(QStringList, fleet);
        QFETCH(int, noise);
        QFETCH(int, requests);
        QFETCH(bool, lossReported);
        QFETCH(int, listed);
        DevsimProcess sim;
        QVERIFY2(sim.Start(fleet), qPrintable(sim.ErrorText()));
        ReplyListener::Options options;
        if (bufferCap > 0) {
            options.receiveBufferCap = bufferCap;
            options.sockets = 1;
            options.maxPendingDatagrams = 1;
        }
        Windows ws(options);
        RefreshRound& round = ws.w().Round();
        QSignalSpy repeats(&round, &RefreshRound::repeatSent);
        QSignalSpy losses(&round, &RefreshRound::lossReported);

        ws.w().BtnRefresh->click();
        UdpSocket from;
        from.Bind("127.0.0.1", 0);
        for (int i = 0; i < noise; ++i)
            Send(from, QByteArray(16, '\0'));

        if (requests == 2)
            QVERIFY(repeats.wait(10000));
        if (lossReported) {
            QVERIFY(losses.wait(10000));
            const quint64 lost = losses.last().at(0).toULongLong();
            QVERIFY(lost >= 1 && lost <= 500);
            QCOMPARE(ws.w().Status().Text(StatusPanels::MessagePanel),
                     QByteArray::number(lost) + " replies were lost (receive buffer full). Press Refresh again.");
            QCOMPARE(ws.w().StatusPanel1->text(), QString::fromLatin1(
                QByteArray::number(lost) + " replies were lost (receive buffer full). Press Refresh again."));
        }
        if (listed >= 0)
            QTRY_COMPARE_WITH_TIMEOUT(ws.table().RowCount() - 2, listed, 10000);
        // Every datagram sent is accounted for (received, or counted as
        // dropped by the system) and the round waits for nothing more: from
        // here nothing more is sent or reported.
        QTRY_COMPARE_WITH_TIMEOUT(DiscoveryRequests(sim), requests, 10000);
        std::uint64_t sent = std::uint64_t(noise);
        for (int i = 0; i < requests; ++i) {
            const int replies = sim.DiscoveryRepliesSent(i);
            QVERIFY(replies >= 0);
            sent += std::uint64_t(replies);
        }
        const ReplyListener& listener = ws.w().IdUDPServer();
        QTRY_COMPARE_WITH_TIMEOUT(listener.Received() + listener.KernelDrops(), sent, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(round.Settled(), 10000);
        QCOMPARE(DiscoveryRequests(sim), requests);
        QCOMPARE(repeats.size(), requests - 1);
        QCOMPARE(losses.isEmpty(), !lossReported);
        if (listed >= 0) {
            QCOMPARE(ws.table().RowCount() - 2, listed);
            QCOMPARE(ws.w().Status().Text(StatusPanels::MessagePanel), QByteArray("Get Device Information done."));
        } else {
            QVERIFY(ws.table().RowCount() - 2 < 500);
        }
        if (bufferCap > 0)
            QVERIFY(round.DropsBeforeRepeat() > 0);
        QVERIFY(sim.Stop());
    }
};

QTEST_MAIN(TestRefreshRound)
#include "tst_refreshround.moc"

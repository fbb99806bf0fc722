// The sender and the listener on real sockets. Runs inside a private
// network namespace with loopback only (see netns-run.sh).
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <netinet/in.h>
#include <net/if.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "operations/Discovery.h"
#include "operations/LocalAddress.h"
#include "operations/ReplyListener.h"
#include "platform/Error.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"

using namespace quillon;

namespace {

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Plays a device: a socket on the device port that collects what arrives.
struct DevicePortSocket {
    UdpSocket socket;
    DevicePortSocket()
    {
        socket.SetReuseAddress(true);
        socket.Bind("0.0.0.0", DevicePort);
    }
    // Waits up to a second for one datagram.
    std::optional<std::pair<QByteArray, UdpSocket::Received>> Take()
    {
        pollfd fd{socket.Descriptor(), POLLIN, 0};
        if (::poll(&fd, 1, 1000) != 1)
            return std::nullopt;
        char buffer[2048];
        const auto r = socket.Receive(buffer, sizeof buffer);
        if (!r)
            return std::nullopt;
        return std::make_pair(QByteArray(buffer, int(r->length)), *r);
    }
};

void SendToListener(UdpSocket& from, const QByteArray& datagram)
{
    from.SendTo(datagram.constData(), std::size_t(datagram.size()), "127.0.0.1", ReplyPort);
}

std::int64_t MonotonicNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Waits without running any event of this thread, as a busy
// user-interface thread would.
bool SpinUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A datagram numbered `i`: "#<i>".
QByteArray Numbered(int i) { return "#" + QByteArray::number(i); }

// Binds the reply port as another user (uid 65534) would, with
// SO_REUSEPORT: the errno of the bind, 0 when it succeeded.
int BindAsAnotherUser()
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(250);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(ReplyPort);
        ::_exit(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class TestSockets : public QObject {
    Q_OBJECT

private slots:
    void init() { SelectedLocalAddress = QStringLiteral("127.0.0.1"); }

    void discoveryRequestGoesOutByBroadcast()
    {
        DevicePortSocket device;
        SendDiscovery();
        SendDiscovery();
        const auto first = device.Take();
        const auto second = device.Take();
        QVERIFY(first && second);
        QCOMPARE(first->first, QByteArray("TOLVEXut\x00\x16\xFF\xFF\xFF\xFF\xFF\xFF", 16));
        QCOMPARE(Ipv4Text(first->second.sourceAddress), std::string("127.0.0.1"));
        // A fresh socket per request: the source port changes.
        QVERIFY(first->second.sourcePort != second->second.sourcePort);
    }

    // One datagram with what the kernel tells about it: source, the local
    // address it was sent to and the interface it came in on, its receive
    // time, and whether it was longer than the buffer. (Drop counts: see
    // kernelDropsAreCounted.)
    void receiveArrivalTellsWhereAndWhen()
    {
        UdpSocket receiver;
        receiver.Bind("0.0.0.0", 0);
        receiver.SetPacketInfo(true);
        receiver.SetReceiveTimestamps(true);
        receiver.SetDropCounts(true);
        char buffer[8];
        QVERIFY(!receiver.ReceiveArrival(buffer, sizeof buffer));  // nothing waiting: no wait either

        UdpSocket sender;
        sender.Bind("127.0.0.1", 0);
        const std::int64_t before = [] {
            timespec t{};
            ::clock_gettime(CLOCK_REALTIME, &t);
            return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }();
        sender.SendTo("12345678", 8, "127.0.0.2", receiver.LocalPort());
        sender.SendTo("123456789", 9, "127.0.0.1", receiver.LocalPort());
        pollfd ready{receiver.Descriptor(), POLLIN, 0};
        QCOMPARE(::poll(&ready, 1, 5000), 1);

        const auto fits = receiver.ReceiveArrival(buffer, sizeof buffer);
        QVERIFY(fits);
        QCOMPARE(fits->length, std::size_t(8));
        QVERIFY(!fits->truncated);
        QCOMPARE(QByteArray(buffer, 8), QByteArray("12345678"));
        QCOMPARE(Ipv4Text(fits->sourceAddress), std::string("127.0.0.1"));
        QCOMPARE(fits->sourcePort, sender.LocalPort());
        QCOMPARE(Ipv4Text(fits->destinationAddress), std::string("127.0.0.2"));
        QCOMPARE(fits->interfaceIndex, int(::if_nametoindex("lo")));
        QVERIFY(fits->receivedNs >= before);

        QVERIFY(::poll(&ready, 1, 5000) == 1);
        const auto cut = receiver.ReceiveArrival(buffer, sizeof buffer);
        QVERIFY(cut);
        QCOMPARE(cut->length, std::size_t(8));
        QVERIFY(cut->truncated);
        QCOMPARE(Ipv4Text(cut->destinationAddress), std::string("127.0.0.1"));
    }

    void unicastSend()
    {
        DevicePortSocket device;
        const QByteArray payload(98, '\x42');
        SendDatagram(reinterpret_cast<const Byte*>(payload.constData()), 98, QStringLiteral("127.0.0.1"), false);
        const auto got = device.Take();
        QVERIFY(got);
        QCOMPARE(got->first, payload);
    }

    // Failures carry the socket layer's text and leave no socket behind.
    void sendFailures_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<QString>("text");
        QTest::newRow("local address not on this host")
            << "192.0.2.77" << "127.0.0.1" << false << "Cannot assign requested address";
        QTest::newRow("broadcast without permission")
            << "127.0.0.1" << "255.255.255.255" << false << "Permission denied";
        QTest::newRow("no route")
            << "127.0.0.1" << "198.51.100.9" << false << "Network is unreachable";
        QTest::newRow("any address, no route for broadcast")
            << "" << "255.255.255.255" << true << "Network is unreachable";
    }
    void sendFailures()
    {
        QFETCH(QString, local);
        QFETCH(QString, host);
        QFETCH(bool, broadcast);
        QFETCH(QString, text);
        SelectedLocalAddress = local;
        const int before = OpenDescriptors();
        const Byte payload[16] = {};
        try {
            SendDatagram(payload, sizeof payload, host, broadcast);
            QFAIL("no error raised");
        } catch (const PlatformError& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), text);
        }
        QCOMPARE(OpenDescriptors(), before);
    }

    void listenerDeliversInOrderAndDropsWhatItMust()
    {
        ReplyListener listener;
        QList<QByteArray> got;
        QList<DatagramOrigin> origins;
        listener.SetHandler([&](const Byte* b, std::size_t n, const DatagramOrigin& o) {
            got << QByteArray(reinterpret_cast<const char*>(b), int(n));
            origins << o;
        });
        listener.Start();
        const std::int64_t before = MonotonicNow();
        QVERIFY(listener.EffectiveReceiveBuffer() >= 4 * 1024 * 1024);

        UdpSocket sender;
        const QList<QByteArray> sent = {"a", QByteArray(), QByteArray(1024, 'x'), QByteArray(1025, 'y'),
                                        QByteArray(1500, 'z'), "last"};
        for (const QByteArray& d : sent)
            SendToListener(sender, d);
        QTRY_COMPARE(got.size(), 3);
        QCOMPARE(got, (QList<QByteArray>{"a", QByteArray(1024, 'x'), "last"}));
        QCOMPARE(listener.DroppedOversize(), std::uint64_t(2));
        // The kernel's receive time, also on the monotonic clock.
        for (const DatagramOrigin& o : origins) {
            QVERIFY(o.receivedNs > 0);
            QVERIFY(o.receivedMonotonicNs >= before && o.receivedMonotonicNs <= MonotonicNow());
            QCOMPARE(Ipv4Text(o.sourceAddress), std::string("127.0.0.1"));
        }
    }

    // One socket, or several sharing the port (as for a normal user): a
    // second listener in this process fails with the system's text, and
    // another user's process cannot bind the port, not even by asking to
    // share it.
    void secondListenerCannotBind_data()
    {
        QTest::addColumn<int>("sockets");
        QTest::newRow("one socket") << 1;
        QTest::newRow("four sockets sharing the port") << 4;
    }
    void secondListenerCannotBind()
    {
        QFETCH(int, sockets);
        ReplyListener first;
        ReplyListener::Options options;
        options.sockets = sockets;
        first.Start(options);
        QCOMPARE(first.SocketCount(), sockets);
        for (int secondSockets : {1, 4}) {
            ReplyListener second;
            ReplyListener::Options secondOptions;
            secondOptions.sockets = secondSockets;
            try {
                second.Start(secondOptions);
                QFAIL("the second listener was started");
            } catch (const PlatformError& e) {
                QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("Address already in use"));
            }
            QVERIFY(!second.IsActive());
        }
        UdpSocket plain;
        QVERIFY_THROWS_EXCEPTION(PlatformError, plain.Bind("0.0.0.0", ReplyPort));
        QCOMPARE(BindAsAnotherUser(), EADDRINUSE);
        // Stopped, the port is free again.
        first.Stop();
        ReplyListener again;
        again.Start(options);
        QVERIFY(again.IsActive());
    }

    // A normal user's buffers are capped by the system: the listener opens
    // as many sockets as it takes to hold what it asked for, up to its
    // limit; with the cap lifted (root) one is enough.
    void socketCountFollowsTheGrantedBuffer()
    {
        ReplyListener capped;
        ReplyListener::Options options;
        options.receiveBufferCap = 212992;  // a stock net.core.rmem_max
        capped.Start(options);
        QCOMPARE(capped.SocketCount(), ReplyListener::MaxSockets);
        QCOMPARE(capped.EffectiveReceiveBuffer(), ReplyListener::MaxSockets * 2 * 212992);
        capped.Stop();

        options.receiveBufferCap = 4 * 1024 * 1024;  // a raised limit: 8 MiB per socket
        ReplyListener raised;
        raised.Start(options);
        QCOMPARE(raised.SocketCount(), 4);
        raised.Stop();

        ReplyListener root;
        root.Start();
        QCOMPARE(root.SocketCount(), 1);
        QVERIFY(root.EffectiveReceiveBuffer() >= 32 * 1024 * 1024);
    }

    // An exception from the handler loses that datagram only: it is
    // counted, and the datagrams after it, also those that arrive later,
    // are handed on in order.
    void handlerFailureIsCaughtAndCounted_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("std::runtime_error") << 0;
        QTest::newRow("std::bad_alloc") << 1;
        QTest::newRow("not a std::exception") << 2;
    }
    void handlerFailureIsCaughtAndCounted()
    {
        QFETCH(int, kind);
        ReplyListener listener;
        QList<QByteArray> got;
        listener.SetHandler([&](const Byte* b, std::size_t n, const DatagramOrigin&) {
            const QByteArray d(reinterpret_cast<const char*>(b), int(n));
            got << d;
            if (d == Numbered(2)) {
                if (kind == 0)
                    throw std::runtime_error("handler failed");
                if (kind == 1)
                    throw std::bad_alloc();
                throw 42;
            }
        });
        listener.Start();
        UdpSocket sender;
        QList<QByteArray> sent;
        for (int i = 0; i < 5; ++i)
            sent << Numbered(i);
        for (const QByteArray& d : sent)
            SendToListener(sender, d);
        QTRY_COMPARE(got.size(), 5);
        QCOMPARE(listener.HandlerFailures(), std::uint64_t(1));
        // Later datagrams still arrive, in order.
        for (int i = 5; i < 8; ++i) {
            sent << Numbered(i);
            SendToListener(sender, sent.back());
        }
        QTRY_COMPARE(got.size(), 8);
        QCOMPARE(got, sent);
        QCOMPARE(listener.HandlerFailures(), std::uint64_t(1));
        QCOMPARE(listener.Handled(), std::uint64_t(8));
    }

    // The kernel's drops are counted and reported: with a tiny buffer and
    // the user-interface thread busy, every datagram is either handed on
    // or counted as dropped, and the signal brings the total.
    void kernelDropsAreCounted_data()
    {
        QTest::addColumn<int>("sockets");
        QTest::newRow("one socket") << 1;
        QTest::newRow("four sockets") << 4;
    }
    void kernelDropsAreCounted()
    {
        QFETCH(int, sockets);
        constexpr int Count = 400;
        ReplyListener listener;
        ReplyListener::Options options;
        options.receiveBufferCap = 2048;  // the kernel's least: a few datagrams
        options.sockets = sockets;
        options.maxPendingDatagrams = 1;
        QList<int> got;
        listener.SetHandler([&](const Byte* b, std::size_t n, const DatagramOrigin&) {
            got << QByteArray(reinterpret_cast<const char*>(b) + 1, int(n) - 1).toInt();
        });
        QSignalSpy seen(&listener, &ReplyListener::kernelDropsSeen);
        listener.Start(options);

        // The user-interface thread stays busy while the burst arrives: the
        // hand-over fills at once and the kernel buffers overflow.
        UdpSocket sender;
        for (int i = 0; i < Count; ++i)
            SendToListener(sender, Numbered(i));
        QVERIFY(SpinUntil([&] { return listener.KernelDropsNow() > 0; }));

        QTRY_COMPARE(listener.Received() + listener.KernelDrops(), std::uint64_t(Count));
        QTRY_COMPARE(std::uint64_t(got.size()), listener.Received());
        QVERIFY(listener.KernelDrops() > 0);
        QCOMPARE(listener.KernelDropsNow(), listener.KernelDrops());
        QTRY_VERIFY(!seen.isEmpty() && seen.last().at(0).toULongLong() == listener.KernelDrops());
        for (int i = 1; i < got.size(); ++i)
            QVERIFY2(got[i - 1] < got[i], "handed on out of order");
    }

    // Datagrams are handled inside a nested event loop, as while a modal
    // dialog waits for the user.
    void handledWhileAModalDialogIsOpen()
    {
        ReplyListener listener;
        int handled = 0;
        listener.SetHandler([&](const Byte*, std::size_t, const DatagramOrigin&) { ++handled; });
        listener.Start();
        QDialog dialog;
        int seenInside = -1;
        QTimer::singleShot(0, [&] {
            UdpSocket sender;
            for (int i = 0; i < 10; ++i)
                SendToListener(sender, "reply");
            QTRY_COMPARE(handled, 10);  // spins the dialog's own loop
            seenInside = handled;
            dialog.done(1);
        });
        dialog.exec();
        QCOMPARE(seenInside, 10);
    }

    // A burst from another thread, as fast as it can send: nothing lost, in
    // order, and the hand-over stays within its bound while the
    // user-interface thread is busy.
    void burstLosesNothingAndStaysBounded_data()
    {
        QTest::addColumn<int>("sockets");
        QTest::newRow("one socket") << 1;
        QTest::newRow("four sockets, merged by receive time") << 4;
        QTest::newRow("sixteen sockets") << 16;
    }
    void burstLosesNothingAndStaysBounded()
    {
        QFETCH(int, sockets);
        constexpr int Count = 10000;
        ReplyListener listener;
        ReplyListener::Options options;
        options.maxPendingDatagrams = 500;
        options.sockets = sockets;
        std::vector<std::uint32_t> sequence;
        sequence.reserve(Count);
        listener.SetHandler([&](const Byte* b, std::size_t n, const DatagramOrigin&) {
            std::uint32_t v = 0;
            if (n == 112)
                std::memcpy(&v, b + 16, 4);
            sequence.push_back(v);
        });
        listener.Start(options);

        std::thread sender([] {
            UdpSocket socket;
            QByteArray d(112, '\0');
            for (std::uint32_t i = 0; i < Count; ++i) {
                std::memcpy(d.data() + 16, &i, 4);
                SendToListener(socket, d);
            }
        });
        // Keep the user-interface thread away until the sender is done: the
        // kernel buffer must absorb what the hand-over does not take.
        sender.join();
        QTRY_COMPARE_WITH_TIMEOUT(int(sequence.size()), Count, 20000);
        for (int i = 0; i < Count; ++i)
            QCOMPARE(sequence[std::size_t(i)], std::uint32_t(i));
        QVERIFY(listener.PeakPending() <= 500);
        QCOMPARE(listener.KernelDrops(), std::uint64_t(0));
    }
};

QTEST_MAIN(TestSockets)
#include "tst_sockets.moc"

// quillon-devsim as the program meets it: a real simulator process and real
// UDP sockets on loopback, inside the test's own network namespace.
//
// The test plays the program side: it listens on 0.0.0.0:62631 and sends its
// requests from a socket bound to 127.0.0.1, which makes 255.255.255.255
// reachable on the namespace's loopback.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "DevsimProcess.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"
#include "protocol/Wire.h"
#include "tools/devsim/Responder.h"

using namespace quillon;

namespace {

using Datagram = std::vector<Byte>;
constexpr const char* Broadcast = "255.255.255.255";

// Largest datagram the program's listener takes in; it drops longer ones.
bool ListenerWouldTake(const Datagram& d)
{
    return !d.empty() && d.size() <= MaxDatagramSize && DecodeDiscoveryReply(d.data(), d.size()).has_value();
}

QString Mac(const Datagram& d) { return QString::fromStdString(MacText(DecodeDiscoveryReply(d.data(), d.size())->mac)); }

QString MacOf(int deviceNumber)
{
    return QString("02-4B-7E-%1-%2-%3")
        .arg((deviceNumber >> 16) & 0xFF, 2, 16, QChar('0'))
        .arg((deviceNumber >> 8) & 0xFF, 2, 16, QChar('0'))
        .arg(deviceNumber & 0xFF, 2, 16, QChar('0'))
        .toUpper();
}

MacBytes MacBytesOf(const QString& text)
{
    MacBytes mac{};
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<Byte>(text.mid(3 * i, 2).toUInt(nullptr, 16));
    return mac;
}

QString Text(const Ipv4Bytes& a) { return QString::fromStdString(DottedDecimal(a)); }

template <std::size_t N>
QByteArray Field(const std::array<Byte, N>& field)
{
    return QByteArray(reinterpret_cast<const char*>(field.data()), N);
}

QByteArray Padded(const QByteArray& text, int width) { return text.leftJustified(width, '\0', true); }

// The program's side of the wire.
class ProgramSide {
public:
    ProgramSide()
    {
        listener_.Bind("0.0.0.0", ReplyPort);
        receiveBuffer_ = listener_.SetReceiveBuffer(16 << 20, true);
        listener_.SetNonBlocking(true);
        listener_.SetPacketInfo(true);
        sender_.Bind("127.0.0.1", 0);
        sender_.SetBroadcast(true);
    }

    int ReceiveBuffer() const { return receiveBuffer_; }

    template <std::size_t N>
    void Send(const std::array<Byte, N>& bytes, const char* host)
    {
        sender_.SendTo(bytes.data(), bytes.size(), host, DevicePort);
    }
    void Discover(const char* host = Broadcast) { Send(BuildDiscoveryRequest(), host); }

    // Datagrams until `count` have come or `timeoutMs` have passed.
    std::vector<Datagram> Collect(std::size_t count, int timeoutMs)
    {
        std::vector<Datagram> got;
        QDeadlineTimer deadline(timeoutMs);
        std::vector<Byte> buffer(4096);
        while (got.size() < count) {
            if (auto r = listener_.Receive(buffer.data(), buffer.size())) {
                got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r->length));
                continue;
            }
            if (deadline.hasExpired())
                break;
            pollfd watch{listener_.Descriptor(), POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
        return got;
    }
    std::vector<Datagram> CollectFor(int ms) { return Collect(SIZE_MAX, ms); }

    // Datagrams as "what -> address it was sent to" (the IP header's
    // destination, which tells a broadcast from a unicast), until `count`
    // have come or `timeoutMs` have passed. "what" is a discovery reply's
    // "MAC address/mask/gateway" or a config reply's "MAC message". With
    // `withSource`, " from SOURCE" follows: the address it was sent from.
    QStringList CollectAddressed(int count, int timeoutMs, bool withSource = false)
    {
        QStringList got;
        QDeadlineTimer deadline(timeoutMs);
        std::vector<Byte> buffer(4096);
        while (got.size() < count) {
            const auto arrival = listener_.ReceiveArrival(buffer.data(), buffer.size());
            if (!arrival) {
                if (deadline.hasExpired())
                    break;
                pollfd watch{listener_.Descriptor(), POLLIN, 0};
                ::poll(&watch, 1, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
                continue;
            }
            const QString destination = QString::fromStdString(Ipv4Text(arrival->destinationAddress));
            const std::size_t size = arrival->length;
            QString what = "unknown";
            if (const auto reply = DecodeDiscoveryReply(buffer.data(), size))
                what = QString::fromStdString(MacText(reply->mac)) + " " + Text(reply->ipAddress) + "/" +
                       Text(reply->netMask) + "/" + Text(reply->gateway);
            else if (const auto config = DecodeConfigReply(buffer.data(), size))
                what = QString::fromStdString(MacText(config->mac) + " " + FieldText(config->message));
            got << what + " -> " + destination +
                       (withSource ? " from " + QString::fromStdString(Ipv4Text(arrival->sourceAddress)) : "");
        }
        return got;
    }

    // One discovery, its replies by MAC.
    std::map<QString, DiscoveryReply> Snapshot(std::size_t expected)
    {
        Discover();
        std::map<QString, DiscoveryReply> byMac;
        for (const Datagram& d : Collect(expected, 3000))
            if (auto reply = DecodeDiscoveryReply(d.data(), d.size()))
                byMac[QString::fromStdString(MacText(reply->mac))] = *reply;
        return byMac;
    }

    // The message of the one ConfigReply that comes within `timeoutMs`, or
    // an empty text when none does.
    QString ConfigAnswer(int timeoutMs = 2000)
    {
        for (const Datagram& d : Collect(1, timeoutMs))
            if (auto reply = DecodeConfigReply(d.data(), d.size()))
                return QString::fromStdString(FieldText(reply->message));
        return {};
    }

private:
    UdpSocket listener_;
    UdpSocket sender_;
    int receiveBuffer_ = 0;
};

ConfigRequest MakeConfig(const QString& mac, const QByteArray& password)
{
    ConfigRequest request;
    request.SetMac(MacBytesOf(mac));
    request.SetIpAddress({127, 0, 9, 9});
    request.SetNetMask({255, 255, 0, 0});
    request.SetGateway({127, 0, 0, 1});
    // A device takes the description up to its first zero byte.
    request.SetDescription(std::string_view("Lab bench 3\0junk", 16));
    request.SetPassword(password.toStdString());
    return request;
}

// Runs the simulator to its end with arguments that make it stop by itself.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};
Finished RunToEnd(const QStringList& arguments)
{
    QProcess process;
    process.start(DevsimProcess::Program(), arguments);
    Finished f;
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return f;
    }
    f.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    f.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    f.err = QString::fromLocal8Bit(process.readAllStandardError());
    return f;
}

}  // namespace

class TestDevsim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        program_ = std::make_unique<ProgramSide>();
    }
    void init() { program_->CollectFor(0); }  // nothing left over from an earlier test
    void cleanup()
    {
        if (vethMade_)
            QProcess::execute("ip", {"link", "del", "qv0"});
        vethMade_ = false;
    }

    void discoveryReplies_data();
    void discoveryReplies();
    void configRequest_data();
    void configRequest();
    void newPasswordReplacesOld();
    void faultSwitches_data();
    void faultSwitches();
    void malformedDatagrams();
    void burstAnswersAtOnceBeforeDelayedDevices();
    void delayAndJitterHoldBackReplies();
    void badCommandLineIsRefused_data();
    void badCommandLineIsRefused();
    void portTakenEndsWithStatus1();
    void sigintEndsCleanlyWithRepliesPending();
    void quietPrintsOnlyTheListeningLine();
    void helpNamesEveryOption();
    void replyDestinations_data();
    void replyDestinations();
    void autoRepliesFollowTheDevicesAddress();
    void repliesLeaveFromTheDevicesAddress_data();
    void repliesLeaveFromTheDevicesAddress();
    void replyQueueDropsTheOldestFirst();
    void delayedRepliesStayBounded();
    void outputShowsControlBytesEscaped();
    void refusesWhileANetworkIsUp_data();
    void refusesWhileANetworkIsUp();
    void bindServesOneInterface_data();
    void bindServesOneInterface();
    void bindWithoutSuchInterfaceEndsWithStatus1();
    void lostRepliesAndOwnPasswords();
    void whoHearsADiscovery_data();
    void whoHearsADiscovery();
    void unicastFollowsTheCurrentAddress();
    void deliveryOnTheWire();
    void restartKeepsADeviceSilent();
    void maxRateCountsEveryRequestHeard();
    void restartAndRateFromTheCommandLine();

private:
    std::unique_ptr<ProgramSide> program_;
    bool vethMade_ = false;
};

void TestDevsim::discoveryReplies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QStringList>("macs");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("names");  // the full 32-byte fields, zeros cut
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QByteArray>("version");      // all 16 bytes
    QTest::addColumn<QByteArray>("description");  // all 32 bytes

    QStringList macs, addresses, names;
    for (int i = 1; i <= 8; ++i) {
        macs << MacOf(i);
        addresses << QString("127.0.1.%1").arg(i);
        names << QString("SIM-%1").arg(i);
    }
    const QByteArray version = Padded("1.0.3", 16);
    const QByteArray description = Padded("Simulated device", 32);
    QTest::newRow("defaults, broadcast")
        << QStringList{} << Broadcast << macs << addresses << names << "255.0.0.0" << "127.0.0.254" << version
        << description;
    QTest::newRow("defaults, subnet broadcast")
        << QStringList{} << "127.255.255.255" << macs << addresses << names << "255.0.0.0" << "127.0.0.254" << version
        << description;

    // Counting carries across bytes; texts that fill or overfill their fields
    // go out without a terminating zero.
    const QString name32 = "-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 31 bytes after the number
    QTest::newRow("custom fleet, carries, full-width texts")
        << QStringList{"--count", "3", "--first-mac", "02:4b:7e:00:00:fe", "--first-ip", "10.0.0.254",
                       "--mask", "255.255.255.0", "--gateway", "0.0.0.0", "--name", "%1" + name32 + "xyz",
                       "--version", "0123456789ABCDEF", "--description",
                       "Thirty-three bytes of description"}
        << Broadcast << QStringList{"02-4B-7E-00-00-FE", "02-4B-7E-00-00-FF", "02-4B-7E-00-01-00"}
        << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0"}
        << QStringList{"1" + name32, "2" + name32, "3" + name32} << "255.255.255.0" << "0.0.0.0"
        << QByteArray("0123456789ABCDEF") << QByteArray("Thirty-three bytes of descriptio");
}

void TestDevsim::discoveryReplies()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, destination);
    QFETCH(QStringList, macs);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, names);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, description);

    DevsimProcess sim;
    QVERIFY2(sim.Start(arguments), qPrintable(sim.ErrorText()));
    program_->Discover(destination.toLatin1().constData());
    const auto replies = program_->Collect(macs.size(), 3000);
    QCOMPARE(replies.size(), std::size_t(macs.size()));

    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Datagram& d = replies[i];
        QCOMPARE(d.size(), DiscoveryReplySize);
        QVERIFY2(d[16] == 0 && d[17] == 0 && d[18] == 0 && d[19] == 0, "bytes 16-19 are zero");
        const auto reply = DecodeDiscoveryReply(d.data(), d.size());
        QVERIFY(reply);
        // Without delays the devices answer in order.
        QCOMPARE(QString::fromStdString(MacText(reply->mac)), macs[int(i)]);
        QCOMPARE(Text(reply->ipAddress), addresses[int(i)]);
        QCOMPARE(Text(reply->netMask), mask);
        QCOMPARE(Text(reply->gateway), gateway);
        QCOMPARE(QString::fromLatin1(FieldText(reply->deviceName)), names[int(i)]);
        QCOMPARE(Field(reply->version), version);
        QCOMPARE(Field(reply->description), description);
    }
    QVERIFY(program_->CollectFor(200).empty());
    QVERIFY(sim.WaitForLine(QString("discovery -> %1 replies").arg(macs.size())));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::configRequest_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("answer");  // empty: no answer at all
    QTest::addColumn<bool>("applied");

    QTest::newRow("right password, unicast to the device")
        << MacOf(3) << QByteArray("admin") << "127.0.1.3" << "Setting OK" << true;
    QTest::newRow("right password, broadcast") << MacOf(3) << QByteArray("admin") << Broadcast << "Setting OK" << true;
    QTest::newRow("wrong password") << MacOf(3) << QByteArray("admim") << "127.0.1.3" << "Password Error" << false;
    QTest::newRow("password with extra byte") << MacOf(3) << QByteArray("admin!") << Broadcast << "Password Error"
                                              << false;
    QTest::newRow("empty password") << MacOf(3) << QByteArray() << Broadcast << "Password Error" << false;
    QTest::newRow("MAC outside the fleet") << MacOf(9) << QByteArray("admin") << Broadcast << "" << false;
    QTest::newRow("fleet MAC with another prefix")
        << "02-4B-7F-00-00-03" << QByteArray("admin") << Broadcast << "" << false;
}

void TestDevsim::configRequest()
{
    QFETCH(QString, mac);
    QFETCH(QByteArray, password);
    QFETCH(QString, destination);
    QFETCH(QString, answer);
    QFETCH(bool, applied);

    DevsimProcess sim;
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorText()));
    const auto before = program_->Snapshot(8);
    QCOMPARE(before.size(), std::size_t(8));

    program_->Send(MakeConfig(mac, password).Bytes(), destination.toLatin1().constData());
    if (answer.isEmpty()) {
        QVERIFY(program_->CollectFor(300).empty());
        QVERIFY(sim.WaitForLine("config for " + mac + " -> ignored"));
    } else {
        QCOMPARE(program_->ConfigAnswer(), answer);
        QVERIFY(sim.WaitForLine("config for " + mac + " -> " + answer));
    }

    const auto after = program_->Snapshot(8);
    QCOMPARE(after.size(), std::size_t(8));
    for (const auto& [deviceMac, reply] : after) {
        const DiscoveryReply& old = before.at(deviceMac);
        if (applied && deviceMac == MacOf(3)) {
            QCOMPARE(Text(reply.ipAddress), QString("127.0.9.9"));
            QCOMPARE(Text(reply.netMask), QString("255.255.0.0"));
            QCOMPARE(Text(reply.gateway), QString("127.0.0.1"));
            QCOMPARE(Field(reply.description), Padded("Lab bench 3", 32));
            QCOMPARE(Field(reply.deviceName), Field(old.deviceName));
            QCOMPARE(Field(reply.version), Field(old.version));
        } else {
            QCOMPARE(Field(EncodeDiscoveryReply(reply)), Field(EncodeDiscoveryReply(old)));
        }
    }
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::newPasswordReplacesOld()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorText()));
    const QString mac = MacOf(5);
    const auto tryPassword = [&](const QByteArray& password) {
        program_->Send(MakeConfig(mac, password).Bytes(), Broadcast);
        return program_->ConfigAnswer();
    };
    const auto changePassword = [&](const QByteArray& current, const QByteArray& next) {
        ConfigRequest request = MakeConfig(mac, current);
        if (!request.SetNewPassword(next.toStdString()))
            return QString("does not fit");
        program_->Send(request.Bytes(), Broadcast);
        return program_->ConfigAnswer();
    };

    // 0xC1 goes out as 0xFC: its low half is lost on the wire.
    const QByteArray secret("s3cr\xC1t");
    QCOMPARE(changePassword("wrong", secret), QString("Password Error"));
    QCOMPARE(tryPassword(secret), QString("Password Error"));
    QCOMPARE(changePassword("admin", secret), QString("Setting OK"));
    QCOMPARE(tryPassword("admin"), QString("Password Error"));
    QCOMPARE(tryPassword(secret), QString("Setting OK"));  // no new password: it stays
    QCOMPARE(tryPassword("s3cr\xC5t"), QString("Setting OK"));  // same bytes on the wire
    QCOMPARE(tryPassword("s3cr\xD1t"), QString("Password Error"));

    // A 17th character travels untransformed in byte 96, but requests carry
    // only 16 bytes of the current password, so it is never checked.
    QCOMPARE(changePassword(secret, "ABCDEFGHIJKLMNOPQ"), QString("Setting OK"));
    QCOMPARE(tryPassword("ABCDEFGHIJKLMNOP"), QString("Setting OK"));
    QCOMPARE(tryPassword("ABCDEFGHIJKLMNO"), QString("Password Error"));

    // Other devices keep their own password.
    program_->Send(MakeConfig(MacOf(6), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::faultSwitches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("datagrams");
    QTest::addColumn<QStringList>("listed");  // distinct vendor MACs, in order of first arrival
    QTest::addColumn<int>("foreign");         // distinct MACs without the vendor prefix
    QTest::addColumn<int>("addresses");       // distinct IP addresses

    QStringList all;
    for (int i = 1; i <= 8; ++i)
        all << MacOf(i);
    QStringList without3 = all;
    without3.removeAt(2);
    QStringList without1and8 = all.mid(1, 6);

    QTest::newRow("duplicate") << QStringList{"--duplicate"} << 16 << all << 0 << 8;
    QTest::newRow("silent 3") << QStringList{"--silent", "3"} << 7 << without3 << 0 << 7;
    QTest::newRow("silent 1 and 8") << QStringList{"--silent", "1", "--silent", "8"} << 6 << without1and8 << 0 << 6;
    QTest::newRow("foreign 2") << QStringList{"--foreign", "2"} << 10 << all << 2 << 10;
    QTest::newRow("same ip") << QStringList{"--same-ip"} << 8 << all << 0 << 7;
}

void TestDevsim::faultSwitches()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, datagrams);
    QFETCH(QStringList, listed);
    QFETCH(int, foreign);
    QFETCH(int, addresses);

    DevsimProcess sim;
    QVERIFY2(sim.Start(arguments), qPrintable(sim.ErrorText()));
    program_->Discover();
    auto replies = program_->Collect(std::size_t(datagrams), 3000);
    const auto late = program_->CollectFor(200);
    replies.insert(replies.end(), late.begin(), late.end());
    QCOMPARE(replies.size(), std::size_t(datagrams));

    QStringList vendor;
    std::set<QString> others;
    std::set<QString> ips;
    for (const Datagram& d : replies) {
        QVERIFY(ListenerWouldTake(d));
        const QString mac = Mac(d);
        if (mac.startsWith(QString::fromLatin1(VendorPrefix.data(), VendorPrefix.size()))) {
            if (!vendor.contains(mac))
                vendor << mac;
        } else {
            QVERIFY2(mac.startsWith("02-4B-7F-"), qPrintable(mac));
            others.insert(mac);
        }
        ips.insert(Text(DecodeDiscoveryReply(d.data(), d.size())->ipAddress));
    }
    QCOMPARE(vendor, listed);
    QCOMPARE(int(others.size()), foreign);
    QCOMPARE(int(ips.size()), addresses);
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::malformedDatagrams()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--malformed"}), qPrintable(sim.ErrorText()));
    program_->Discover();
    const auto got = program_->Collect(8 + 9, 3000);
    QVERIFY(program_->CollectFor(200).empty());

    // The program's listener takes exactly the fleet's eight replies.
    QStringList taken;
    for (const Datagram& d : got)
        if (ListenerWouldTake(d))
            taken << Mac(d);
    taken.sort();
    QStringList fleet;
    for (int i = 1; i <= 8; ++i)
        fleet << MacOf(i);
    QCOMPARE(taken, fleet);

    const auto has = [&](auto&& condition) { return std::any_of(got.begin(), got.end(), condition); };
    const auto magicAt = [](const Datagram& d, const char* magic) {
        return d.size() >= 8 && std::equal(d.begin(), d.begin() + 8, magic);
    };
    QVERIFY2(has([](const Datagram& d) { return d.empty(); }), "an empty datagram");
    QVERIFY2(has([](const Datagram& d) { return d.size() == 1500; }), "a 1500-byte datagram");
    QVERIFY2(has([&](const Datagram& d) { return d.size() < DiscoveryReplySize && magicAt(d, "TOLVEXut"); }),
             "a truncated reply");
    QVERIFY2(has([&](const Datagram& d) { return magicAt(d, "tolvexut"); }), "a wrong magic");
    QVERIFY2(has([&](const Datagram& d) { return magicAt(d, "TOLVEXut") && d.size() > 9 && d[8] != 0; }),
             "byte 8 not zero");
    for (const Byte opcode : {Byte{OpDiscoveryRequest}, Byte{OpConfigRequest}})
        QVERIFY2(has([&](const Datagram& d) { return magicAt(d, "TOLVEXut") && d.size() > 9 && d[8] == 0 && d[9] == opcode; }),
                 "a request opcode");
    QVERIFY(sim.WaitForLine("9 malformed"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::burstAnswersAtOnceBeforeDelayedDevices()
{
    QVERIFY2(program_->ReceiveBuffer() >= 4 << 20,
             qPrintable(QString("receive buffer only %1 bytes").arg(program_->ReceiveBuffer())));
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--burst", "2000", "--delay", "1000"}), qPrintable(sim.ErrorText()));
    program_->Discover();
    // Devices 9 to 2008 are the burst: all of them well before the fleet's delay ...
    auto got = program_->Collect(2000, 30000);
    QCOMPARE(got.size(), std::size_t(2000));
    // ... and then the delayed fleet.
    const auto fleet = program_->Collect(8, 30000);
    got.insert(got.end(), fleet.begin(), fleet.end());
    QCOMPARE(got.size(), std::size_t(2008));

    std::set<QString> distinct;
    for (std::size_t i = 0; i < got.size(); ++i) {
        QVERIFY(ListenerWouldTake(got[i]));
        distinct.insert(Mac(got[i]));
        QCOMPARE(Mac(got[i]), MacOf(i < 2000 ? int(i) + 9 : int(i) - 2000 + 1));
    }
    QCOMPARE(distinct.size(), std::size_t(2008));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::delayAndJitterHoldBackReplies()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--delay", "300", "--jitter", "200"}), qPrintable(sim.ErrorText()));
    QElapsedTimer clock;
    clock.start();
    program_->Discover();
    QVERIFY(program_->Collect(1, 290).empty());
    QCOMPARE(program_->Collect(8, 30000).size(), std::size_t(8));

    // Config replies wait as well.
    clock.restart();
    program_->Send(MakeConfig(MacOf(2), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(3000), QString("Setting OK"));
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString("after %1 ms").arg(clock.elapsed())));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

void TestDevsim::badCommandLineIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("too many devices") << QStringList{"--count", "60000", "--burst", "40001"} << "100000";
    QTest::newRow("given 127 address runs out of 127/8")
        << QStringList{"--first-ip", "127.255.255.250", "--count", "10"} << "127.0.0.0/8";
    QTest::newRow("addresses wrap") << QStringList{"--first-ip", "255.255.255.254", "--count", "3"}
                                    << "255.255.255.255";
    QTest::newRow("MAC counting changes the prefix")
        << QStringList{"--first-mac", "02-4B-7E-FF-FF-FF", "--count", "2"} << "first three bytes";
    QTest::newRow("short MAC") << QStringList{"--first-mac", "02-4B-7E-00-01"} << "--first-mac";
    QTest::newRow("mask with three parts") << QStringList{"--mask", "255.0.0"} << "--mask";
    QTest::newRow("octet over 255") << QStringList{"--gateway", "127.0.0.256"} << "--gateway";
    QTest::newRow("count not a number") << QStringList{"--count", "eight"} << "--count";
    QTest::newRow("negative delay") << QStringList{"--delay", "-5"} << "--delay";
    QTest::newRow("silent device outside the fleet") << QStringList{"--silent", "9"} << "--silent";
    QTest::newRow("same ip with one device") << QStringList{"--same-ip", "--count", "1"} << "--same-ip";
    QTest::newRow("unknown option") << QStringList{"--port", "9"} << "port";
    QTest::newRow("device without address") << QStringList{"--device", "203.0.113"} << "--device";
    QTest::newRow("device with four parts")
        << QStringList{"--device", "203.0.113.5,255.255.255.0,203.0.113.1,1.2.3.4"} << "--device";
    QTest::newRow("device with empty mask") << QStringList{"--device", "203.0.113.5,"} << "--device";
    QTest::newRow("unknown reply mode") << QStringList{"--reply-to", "sideways"} << "--reply-to";
    QTest::newRow("bind to a non-address") << QStringList{"--bind", "lo"} << "--bind";
    QTest::newRow("bind to the wildcard") << QStringList{"--bind", "0.0.0.0"} << "--bind";
    QTest::newRow("unknown source mode") << QStringList{"--source", "requester"} << "--source";
    QTest::newRow("no pending replies at all") << QStringList{"--max-pending", "0"} << "--max-pending";
    QTest::newRow("rate of nothing") << QStringList{"--max-rate", "0"} << "--max-rate";
    QTest::newRow("rate over the bound") << QStringList{"--max-rate", "100001"} << "--max-rate";
    QTest::newRow("negative restart") << QStringList{"--restart", "-1"} << "--restart";
    QTest::newRow("too many devices with given ones")
        << QStringList{"--count", "100000", "--device", "203.0.113.5"} << "100000";
}

void TestDevsim::badCommandLineIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);
    const Finished f = RunToEnd(arguments);
    QCOMPARE(f.exitCode, 2);
    QVERIFY2(f.err.contains(complaint), qPrintable(f.err));
    QVERIFY2(!f.out.contains("listening"), qPrintable(f.out));
}

void TestDevsim::portTakenEndsWithStatus1()
{
    UdpSocket holder;  // no SO_REUSEADDR: nobody else may bind the port
    holder.Bind("0.0.0.0", DevicePort);
    const Finished f = RunToEnd({});
    QCOMPARE(f.exitCode, 1);
    QVERIFY2(f.err.contains("cannot bind") && f.err.contains("62630"), qPrintable(f.err));
    QVERIFY(!f.out.contains("listening"));
}

void TestDevsim::sigintEndsCleanlyWithRepliesPending()
{
    DevsimProcess sim;
    // Replies an hour away: the simulator ends at all only because it does
    // not wait for them.
    QVERIFY2(sim.Start({"--delay", "3600000"}), qPrintable(sim.ErrorText()));
    program_->Discover();
    QVERIFY(sim.WaitForLine("discovery -> 8 replies"));
    ::kill(static_cast<pid_t>(sim.Process().processId()), SIGINT);
    QVERIFY(sim.Process().waitForFinished(60000));
    QCOMPARE(sim.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Process().exitCode(), 0);
    QVERIFY(sim.WaitForLine("8 delayed replies dropped", 0));
    QVERIFY(program_->CollectFor(100).empty());
}

void TestDevsim::quietPrintsOnlyTheListeningLine()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--quiet"}), qPrintable(sim.ErrorText()));
    program_->Discover();
    QCOMPARE(program_->Collect(8, 3000).size(), std::size_t(8));
    program_->Send(MakeConfig(MacOf(1), "nope").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Password Error"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    QCOMPARE(sim.Lines(), QStringList{"quillon-devsim: 8 devices listening on 0.0.0.0:62630"});
}

void TestDevsim::helpNamesEveryOption()
{
    const Finished f = RunToEnd({"--help"});
    QCOMPARE(f.exitCode, 0);
    for (const char* option : {"--count", "--first-mac", "--first-ip", "--mask", "--gateway", "--name", "--version",
                               "--description", "--password", "--delay", "--jitter", "--burst", "--foreign",
                               "--duplicate", "--malformed", "--silent", "--same-ip", "--quiet", "--device",
                               "--reply-to", "--bind", "--allow-network", "--source", "--max-pending", "--restart",
                               "--max-rate", "62630", "62631",
                               "Setting OK", "Password Error"})
        QVERIFY2(f.out.contains(option), option);
}

// Given devices (--device) and where each reply goes (--reply-to): devices
// count on in MAC after the others and carry their own address, mask and
// gateway; "auto" broadcasts exactly for devices whose own subnet does not
// hold the requester (127.0.0.1).
void TestDevsim::replyDestinations_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("replies");  // in sending order

    const QString one = MacOf(1) + " 127.0.1.1/255.0.0.0/127.0.0.254";
    QTest::newRow("default: to the requester") << QStringList{"--count", "1"} << QStringList{one + " -> 127.0.0.1"};
    QTest::newRow("requester") << QStringList{"--count", "1", "--reply-to", "requester"}
                               << QStringList{one + " -> 127.0.0.1"};
    QTest::newRow("broadcast") << QStringList{"--count", "1", "--reply-to", "broadcast"}
                               << QStringList{one + " -> 255.255.255.255"};
    QTest::newRow("bound to loopback") << QStringList{"--count", "1", "--bind", "127.0.0.1"}
                                       << QStringList{one + " -> 127.0.0.1"};
    QTest::newRow("auto, given devices on and off the requester's subnet")
        << QStringList{"--count", "1", "--mask", "255.255.0.0", "--reply-to", "auto", "--foreign", "1",
                       "--device", "203.0.113.50,255.255.255.0,203.0.113.1", "--device", "127.0.200.1",
                       "--device", "127.0.200.1,255.255.255.0", "--device", "127.0.0.77,0.0.0.0,0.0.0.0"}
        << QStringList{MacOf(1) + " 127.0.1.1/255.255.0.0/127.0.0.254 -> 127.0.0.1",
                       "02-4B-7F-00-00-02 127.0.1.2/255.255.0.0/127.0.0.254 -> 127.0.0.1",
                       MacOf(3) + " 203.0.113.50/255.255.255.0/203.0.113.1 -> 255.255.255.255",
                       MacOf(4) + " 127.0.200.1/255.255.0.0/127.0.0.254 -> 127.0.0.1",
                       MacOf(5) + " 127.0.200.1/255.255.255.0/127.0.0.254 -> 255.255.255.255",
                       MacOf(6) + " 127.0.0.77/0.0.0.0/0.0.0.0 -> 127.0.0.1"};
    QTest::newRow("given devices only, broadcast")
        << QStringList{"--count", "0", "--reply-to", "broadcast", "--device", "192.0.2.1", "--device", "192.0.2.1"}
        << QStringList{MacOf(1) + " 192.0.2.1/255.0.0.0/127.0.0.254 -> 255.255.255.255",
                       MacOf(2) + " 192.0.2.1/255.0.0.0/127.0.0.254 -> 255.255.255.255"};
}

void TestDevsim::replyDestinations()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, replies);
    DevsimProcess sim;
    QVERIFY2(sim.Start(arguments), qPrintable(sim.ErrorText()));
    program_->Discover();
    QCOMPARE(program_->CollectAddressed(replies.size() + 1, 500), replies);
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

// Under "auto" a device answers from its settings as they are after the
// request: a refused request from a foreign device is broadcast, the
// answer to the one that moves it onto the requester's subnet is not.
void TestDevsim::autoRepliesFollowTheDevicesAddress()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "0", "--reply-to", "auto", "--device", "203.0.113.50,255.255.255.0"}),
             qPrintable(sim.ErrorText()));
    // 203.0.113.50 is no address of this namespace: that reply leaves from
    // the one the system picks, which for a broadcast out of loopback is
    // none at all. 127.0.9.9 is local (all of 127.0.0.0/8 is).
    program_->Send(MakeConfig(MacOf(1), "wrong").Bytes(), Broadcast);
    QCOMPARE(program_->CollectAddressed(2, 500, true),
             QStringList{MacOf(1) + " Password Error -> 255.255.255.255 from 0.0.0.0"});
    program_->Send(MakeConfig(MacOf(1), "admin").Bytes(), Broadcast);  // to 127.0.9.9/16
    QCOMPARE(program_->CollectAddressed(2, 500, true), QStringList{MacOf(1) + " Setting OK -> 127.0.0.1 from 127.0.9.9"});
    QVERIFY(sim.WaitForLine("-> Password Error, by broadcast"));
    program_->Discover();
    QCOMPARE(program_->CollectAddressed(2, 500, true),
             QStringList{MacOf(1) + " 127.0.9.9/255.255.0.0/127.0.0.1 -> 127.0.0.1 from 127.0.9.9"});
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

// A reply leaves from the address of the device it is about, as a real
// device's would, where that address is local (all of 127.0.0.0/8 is here);
// otherwise from the address the system picks, which the log says once.
void TestDevsim::repliesLeaveFromTheDevicesAddress_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("replies");  // in sending order
    QTest::addColumn<int>("notices");          // lines saying a device address is not local

    const QString one = MacOf(1) + " 127.0.1.1/255.0.0.0/127.0.0.254";
    const QString two = MacOf(2) + " 127.0.1.2/255.0.0.0/127.0.0.254";
    QTest::newRow("to the requester") << QStringList{"--count", "2"}
                                      << QStringList{one + " -> 127.0.0.1 from 127.0.1.1",
                                                     two + " -> 127.0.0.1 from 127.0.1.2"}
                                      << 0;
    QTest::newRow("by broadcast") << QStringList{"--count", "1", "--reply-to", "broadcast"}
                                  << QStringList{one + " -> 255.255.255.255 from 127.0.1.1"} << 0;
    QTest::newRow("fixed source") << QStringList{"--count", "2", "--source", "fixed"}
                                  << QStringList{one + " -> 127.0.0.1 from 127.0.0.1",
                                                 two + " -> 127.0.0.1 from 127.0.0.1"}
                                  << 0;
    QTest::newRow("devices outside every local address")
        << QStringList{"--count", "1", "--device", "203.0.113.50", "--device", "203.0.113.51,255.255.255.0"}
        << QStringList{one + " -> 127.0.0.1 from 127.0.1.1",
                       MacOf(2) + " 203.0.113.50/255.0.0.0/127.0.0.254 -> 127.0.0.1 from 127.0.0.1",
                       MacOf(3) + " 203.0.113.51/255.255.255.0/127.0.0.254 -> 127.0.0.1 from 127.0.0.1"}
        << 1;
    // A subnet's broadcast address is bound like a local one, but the
    // kernel sends from none: the reply goes all the same.
    QTest::newRow("device on a broadcast address")
        << QStringList{"--count", "0", "--device", "127.255.255.255"}
        << QStringList{MacOf(1) + " 127.255.255.255/255.0.0.0/127.0.0.254 -> 127.0.0.1 from 127.0.0.1"} << 1;
}

void TestDevsim::repliesLeaveFromTheDevicesAddress()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, replies);
    QFETCH(int, notices);
    DevsimProcess sim;
    QVERIFY2(sim.Start(arguments), qPrintable(sim.ErrorText()));
    for (int round = 0; round < 2; ++round) {  // the notice comes once, not once per reply
        program_->Discover();
        QCOMPARE(program_->CollectAddressed(replies.size() + 1, 500, true), replies);
    }
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    const QStringList said = sim.Lines().filter("is not an address of this namespace");
    QCOMPARE(said.size(), notices);
    QCOMPARE(sim.Lines().filter("failed").size(), 0);
}

// Under jitter the oldest reply is not the one due last: a full queue drops
// the one queued first.
void TestDevsim::replyQueueDropsTheOldestFirst()
{
    using namespace std::chrono_literals;
    devsim::ReplyQueue queue(2);
    const auto t = devsim::Clock::now();
    const auto reply = [](Byte marker) { return devsim::Reply{{marker}, 1, 0, 0}; };
    QCOMPARE(queue.Push(t + 300ms, reply(1)), std::size_t(0));
    QCOMPARE(queue.Push(t + 100ms, reply(2)), std::size_t(0));
    QCOMPARE(queue.Push(t + 200ms, reply(3)), std::size_t(1));  // drops 1
    QCOMPARE(queue.Push(t + 100ms, reply(4)), std::size_t(1));  // drops 2
    QCOMPARE(queue.Size(), std::size_t(2));
    QCOMPARE(queue.Dropped(), std::uint64_t(2));
    QVERIFY(!queue.PopDue(t + 99ms));
    QCOMPARE(queue.NextDue(), std::optional(t + 100ms));
    std::vector<Byte> order;
    while (const auto r = queue.PopDue(t + 1s))
        order.push_back(r->bytes.front());
    QCOMPARE(order, (std::vector<Byte>{4, 3}));
    QVERIFY(!queue.NextDue());
}

namespace {

// The simulator's resident memory in KiB, from /proc.
long ResidentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

// Every discovery under --delay queues one reply per device. 10,000 of them
// from a fleet of 100 would queue a million replies (some 300 MB); the
// queue keeps the newest 100,000 and counts the rest.
void TestDevsim::delayedRepliesStayBounded()
{
    DevsimProcess sim;
    // In a sanitizer build freed memory is held back in a quarantine, which
    // would count as growth here; without it the growth is the queue's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") +
                                           "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    sim.Process().setProcessEnvironment(environment);
    QVERIFY2(sim.Start({"--count", "100", "--delay", "3600000"}), qPrintable(sim.ErrorText()));
    const qint64 pid = sim.Process().processId();
    const long before = ResidentKiB(pid);
    QVERIFY(before > 0);

    constexpr int Requests = 10000;
    constexpr int Batch = 100;  // well within the simulator's receive buffer
    const auto handled = [&] { return sim.Lines().filter(" discovery -> 100 replies").size(); };
    for (int sent = 0; sent < Requests;) {
        for (int i = 0; i < Batch; ++i, ++sent)
            program_->Discover();
        QDeadlineTimer deadline(10000);
        while (handled() < sent && !deadline.hasExpired())
            sim.Process().waitForReadyRead(100);
        QCOMPARE(handled(), sent);
    }
    const long after = ResidentKiB(pid);
    qInfo("simulator VmRSS: %ld KiB at start, %ld KiB after %d delayed discoveries of 100 devices", before, after,
          Requests);
    QVERIFY2(after - before < 64 * 1024, qPrintable(QString("grew by %1 KiB").arg(after - before)));
    QVERIFY(program_->CollectFor(0).empty());  // nothing was due yet

    const QStringList lines = sim.Lines();
    QVERIFY(!lines.filter("queue full").isEmpty());
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    QCOMPARE(sim.Lines().last(), QString("quillon-devsim: stopped by SIGTERM, 100000 delayed replies dropped, "
                                         "900000 dropped earlier for a full queue (--max-pending 100000)"));
}

// Texts from the network (a description in a config request) and from the
// command line reach the terminal with their control bytes shown, not
// acted on.
void TestDevsim::outputShowsControlBytesEscaped()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "1"}), qPrintable(sim.ErrorText()));
    ConfigRequest request = MakeConfig(MacOf(1), "admin");
    request.SetDescription("\x1b]0;owned\x07\x1b[2J\r\n\x9b" "1m\x7f\\ok");
    program_->Send(request.Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    const QByteArray out = sim.Lines().join('\n').toLatin1();
    for (const char c : out)
        QVERIFY2(c == '\n' || (c >= 0x20 && c < 0x7F), qPrintable(out.toPercentEncoding(" \"\\:;(),.-")));
    QVERIFY2(out.contains(R"(description "\x1b]0;owned\x07\x1b[2J\x0d\x0a\x9b1m\x7f\\ok")"), out.constData());

    const Finished f = RunToEnd({"\x1b[31m"});
    QCOMPARE(f.exitCode, 2);
    QVERIFY2(f.err.contains(R"("\x1b[31m")") && !f.err.contains(QChar(0x1b)), qPrintable(f.err));
}

// Where any interface but loopback is up, the simulator could answer real
// people's broadcasts: it refuses, unless told which interface to serve or
// that the network is meant. The namespace with a veth pair up is a fresh
// one inside the test's own.
void TestDevsim::refusesWhileANetworkIsUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("starts");
    QTest::newRow("plain") << QStringList{"--count", "1"} << false;
    QTest::newRow("allow network") << QStringList{"--count", "1", "--allow-network"} << true;
    QTest::newRow("bound to loopback") << QStringList{"--count", "1", "--bind", "127.0.0.1"} << true;
}

void TestDevsim::refusesWhileANetworkIsUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, starts);
    DevsimProcess sim;
    sim.SetLauncher({"unshare", "-n", "sh", "-c",
                     "ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
                     "ip link set v1 up && exec \"$@\"",
                     "veth-up"});
    const bool started = sim.Start(arguments);
    if (starts) {
        QVERIFY2(started, qPrintable(sim.ErrorText()));
        QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
        return;
    }
    QVERIFY(!started);
    QCOMPARE(sim.Process().state(), QProcess::NotRunning);
    QCOMPARE(sim.Process().exitCode(), 3);
    const QString why = sim.ErrorText();
    QVERIFY2(why.contains("refusing to start") && why.contains("v0") && why.contains("v1") &&
                 why.contains("fake devices") && why.contains("--allow-network"),
             qPrintable(why));
    QVERIFY(sim.Lines().isEmpty());
}

// --bind serves the interface that holds the address and no other: a
// broadcast that leaves by loopback is not seen by a simulator bound to a
// second interface, and the other way round. The second interface is a
// veth pair made inside this test's own namespace.
void TestDevsim::bindServesOneInterface_data()
{
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("served");
    QTest::newRow("loopback, asked on loopback") << "127.0.0.1" << "127.0.0.1" << true;
    QTest::newRow("loopback, asked on the veth") << "127.0.0.1" << "192.0.2.9" << false;
    QTest::newRow("veth, asked on the veth") << "192.0.2.9" << "192.0.2.9" << true;
    QTest::newRow("veth, asked on loopback") << "192.0.2.9" << "127.0.0.1" << false;
}

void TestDevsim::bindServesOneInterface()
{
    QFETCH(QString, bind);
    QFETCH(QString, from);
    QFETCH(bool, served);

    // Removed again by cleanup(): with it up, a simulator without --bind
    // would refuse to start in later tests.
    vethMade_ = true;
    for (const char* command : {"link add qv0 type veth peer name qv1", "addr add 192.0.2.9/24 dev qv0",
                                "link set qv1 up", "link set qv0 up"})
        QCOMPARE(QProcess::execute("ip", QString(command).split(' ')), 0);

    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "1", "--bind", bind}), qPrintable(sim.ErrorText()));
    QVERIFY(sim.WaitForLine("(" + bind + ") only"));
    UdpSocket sender;
    sender.Bind(from.toStdString(), 0);
    sender.SetBroadcast(true);
    const auto request = BuildDiscoveryRequest();
    sender.SendTo(request.data(), request.size(), Broadcast, DevicePort);
    QCOMPARE(program_->Collect(1, served ? 3000 : 400).size(), std::size_t(served ? 1 : 0));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    QCOMPARE(sim.Lines().filter(" discovery -> ").size(), served ? 1 : 0);
}

void TestDevsim::bindWithoutSuchInterfaceEndsWithStatus1()
{
    const Finished f = RunToEnd({"--bind", "198.51.100.77"});
    QCOMPARE(f.exitCode, 1);
    QVERIFY2(f.err.contains("198.51.100.77") && f.err.contains("no interface"), qPrintable(f.err));
    QVERIFY(!f.out.contains("listening"));
}

// The faults that retries and discovery rounds must make up for, and
// devices with passwords of their own.
void TestDevsim::lostRepliesAndOwnPasswords()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "3", "--lose-discoveries", "2", "--no-config-reply", "2", "--lose-config-replies",
                        "1", "--device-password", "3=other=pw"}),
             qPrintable(sim.ErrorText()));
    // The first two discoveries go unanswered, the third is answered by all.
    program_->Discover();
    program_->Discover();
    QVERIFY(program_->CollectFor(300).empty());
    QCOMPARE(program_->Snapshot(3).size(), std::size_t(3));
    QVERIFY(sim.WaitForLine("discovery -> no replies (lost on purpose, 2 of 2)"));

    // Device 2 takes no config request; device 1 takes the first but its
    // reply is lost; afterwards replies come again.
    program_->Send(MakeConfig(MacOf(2), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(300), QString());
    program_->Send(MakeConfig(MacOf(1), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(300), QString());
    QCOMPARE(Text(program_->Snapshot(3)[MacOf(1)].ipAddress), QString("127.0.9.9"));
    program_->Send(MakeConfig(MacOf(1), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));

    // Device 3's own password; "=" after the first belongs to it.
    program_->Send(MakeConfig(MacOf(3), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Password Error"));
    program_->Send(MakeConfig(MacOf(3), "other=pw").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    QCOMPARE(sim.Lines().filter("answers no config request").size(), 1);
    QCOMPARE(sim.Lines().filter("(reply lost on purpose, 1 of 1)").size(), 1);

    for (const QStringList& bad : {QStringList{"--no-config-reply", "9"}, QStringList{"--device-password", "x=1"},
                                   QStringList{"--device-password", "9=a"}, QStringList{"--lose-discoveries", "-1"}}) {
        const Finished f = RunToEnd(bad);
        QCOMPARE(f.exitCode, 2);
        QVERIFY2(f.err.contains(bad.first()), qPrintable(f.err));
    }
}


// ---- Delivery, restarts and rates, on the fleet directly with a clock of
// the test's own ----

namespace {

using namespace std::chrono_literals;

const devsim::Clock::time_point T0{std::chrono::hours{1}};

std::uint32_t Address(const char* text)
{
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// The device numbers a discovery's replies speak for, in sending order
// (MACs count up from 02-4B-7E-00-00-01).
QList<int> Answering(const devsim::Handling& handling)
{
    QList<int> numbers;
    for (const devsim::Outgoing& out : handling.replies)
        if (const auto reply = DecodeDiscoveryReply(out.bytes.data(), out.bytes.size()))
            numbers << reply->mac[5];
    return numbers;
}

// Three fleet devices at 127.0.1.1-3 (/8), device 4 sharing 127.0.1.2 and
// device 5 on 203.0.113.50/24.
devsim::Settings SharedFleet()
{
    devsim::Settings s;
    s.count = 3;
    s.given.push_back({{127, 0, 1, 2}, {255, 0, 0, 0}, {127, 0, 0, 254}});
    s.given.push_back({{203, 0, 113, 50}, {255, 255, 255, 0}, {203, 0, 113, 1}});
    return s;
}

devsim::Handling Discover(devsim::Fleet& fleet, const char* to, devsim::Clock::time_point at = T0)
{
    const auto request = BuildDiscoveryRequest();
    return fleet.Handle(request.data(), request.size(), Address("127.0.0.1"), Address(to), at);
}

// A config request for device `number` that moves it to `newAddress`.
devsim::Handling Configure(devsim::Fleet& fleet, int number, const char* to, const char* newAddress,
                           devsim::Clock::time_point at = T0, const QByteArray& password = "admin")
{
    ConfigRequest request = MakeConfig(MacOf(number), password);
    const std::uint32_t moved = Address(newAddress);
    request.SetIpAddress({Byte(moved >> 24), Byte(moved >> 16), Byte(moved >> 8), Byte(moved)});
    request.SetNetMask({255, 0, 0, 0});
    return fleet.Handle(request.Bytes().data(), request.Bytes().size(), Address("127.0.0.1"), Address(to), at);
}

QString ConfigMessage(const devsim::Handling& handling)
{
    if (handling.replies.empty())
        return {};
    const auto& bytes = handling.replies.front().bytes;
    const auto reply = DecodeConfigReply(bytes.data(), bytes.size());
    return reply ? QString::fromStdString(FieldText(reply->message)) : QString("?");
}

}  // namespace

// As on a switched segment: a broadcast reaches every device it is a
// broadcast for, a unicast the lowest-numbered device holding the address.
void TestDevsim::whoHearsADiscovery_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QList<int>>("answering");
    QTest::newRow("limited broadcast") << "255.255.255.255" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("broadcast of 127/8") << "127.255.255.255" << QList<int>{1, 2, 3, 4};
    QTest::newRow("broadcast of the foreign /24") << "203.0.113.255" << QList<int>{5};
    QTest::newRow("a device's own address") << "127.0.1.3" << QList<int>{3};
    QTest::newRow("a shared address: the lowest-numbered") << "127.0.1.2" << QList<int>{2};
    QTest::newRow("the foreign device's address") << "203.0.113.50" << QList<int>{5};
    QTest::newRow("no device's address") << "127.0.0.1" << QList<int>{};
    QTest::newRow("a network address is no broadcast") << "127.0.0.0" << QList<int>{};
}

void TestDevsim::whoHearsADiscovery()
{
    QFETCH(QString, destination);
    QFETCH(QList<int>, answering);
    devsim::Fleet fleet(SharedFleet(), 1);
    const devsim::Handling handling = Discover(fleet, destination.toLatin1().constData());
    QCOMPARE(Answering(handling), answering);
    const QString summary = QString::fromStdString(handling.summary);
    QVERIFY2(summary.contains(QString("(%1 device").arg(answering.size())), qPrintable(summary));
    QCOMPARE(summary.contains(", sent to " + destination), destination != "255.255.255.255");
}

// A config request reaches the device only at its current address: not at
// an address another device gets first, not at its old address after a
// move; broadcast reaches it wherever it is.
void TestDevsim::unicastFollowsTheCurrentAddress()
{
    devsim::Fleet fleet(SharedFleet(), 1);
    devsim::Handling h = Configure(fleet, 4, "127.0.1.2", "127.0.4.4");
    QCOMPARE(ConfigMessage(h), QString());
    QVERIFY2(h.summary.find("ignored (sent to 127.0.1.2, which reaches device 2; device 4 is at 127.0.1.2)") !=
                 std::string::npos,
             h.summary.c_str());
    QCOMPARE(Text(fleet.Devices()[3].ipAddress), QString("127.0.1.2"));

    QCOMPARE(ConfigMessage(Configure(fleet, 4, "255.255.255.255", "127.0.4.4")), QString("Setting OK"));
    QCOMPARE(ConfigMessage(Configure(fleet, 3, "127.0.1.3", "127.0.9.9")), QString("Setting OK"));
    QCOMPARE(Answering(Discover(fleet, "127.0.1.3")), QList<int>{});
    QCOMPARE(Answering(Discover(fleet, "127.0.9.9")), QList<int>{3});
    QCOMPARE(Answering(Discover(fleet, "127.0.4.4")), QList<int>{4});
    h = Configure(fleet, 3, "127.0.1.3", "127.0.1.30");
    QCOMPARE(ConfigMessage(h), QString());
    QVERIFY2(h.summary.find("which no device holds; device 3 is at 127.0.9.9") != std::string::npos,
             h.summary.c_str());
    // A request for another MAC that does reach a device is ignored by it.
    QCOMPARE(ConfigMessage(Configure(fleet, 1, "127.0.9.9", "127.0.1.40")), QString());
    QCOMPARE(Text(fleet.Devices()[0].ipAddress), QString("127.0.1.1"));
}

// The same on real sockets: the simulator reads each request's destination
// address, so a unicast to a shared address is answered once, a request
// sent there for the other device goes unanswered, and a moved device is
// found at its new address only.
void TestDevsim::deliveryOnTheWire()
{
    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "3", "--device", "127.0.1.2"}), qPrintable(sim.ErrorText()));
    program_->Discover("127.0.1.2");
    const auto one = program_->Collect(2, 1000);
    QCOMPARE(one.size(), std::size_t(1));
    QCOMPARE(Mac(one.front()), MacOf(2));
    QVERIFY(sim.WaitForLine("discovery -> 1 reply (1 device, sent to 127.0.1.2)"));

    program_->Send(MakeConfig(MacOf(4), "admin").Bytes(), "127.0.1.2");
    QVERIFY(sim.WaitForLine("config for " + MacOf(4) + " -> ignored (sent to 127.0.1.2, which reaches device 2"));
    QVERIFY(program_->CollectFor(100).empty());

    program_->Send(MakeConfig(MacOf(3), "admin").Bytes(), "127.0.1.3");  // to 127.0.9.9
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));
    program_->Discover("127.0.1.3");
    QVERIFY(sim.WaitForLine("discovery -> 0 replies (0 devices, sent to 127.0.1.3)"));
    program_->Discover("127.0.9.9");
    const auto moved = program_->Collect(2, 1000);
    QCOMPARE(moved.size(), std::size_t(1));
    QCOMPARE(Mac(moved.front()), MacOf(3));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

// --restart: from "Setting OK" on, the device takes nothing for the time
// given (after its answer's delay, when there is one); then all is as
// before. A wrong password does not restart it.
void TestDevsim::restartKeepsADeviceSilent()
{
    devsim::Settings settings;
    settings.count = 2;
    settings.restartMs = 3000;
    devsim::Fleet fleet(settings, 1);
    QCOMPARE(ConfigMessage(Configure(fleet, 1, "255.255.255.255", "127.0.1.1", T0, "wrong")),
             QString("Password Error"));
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0)), (QList<int>{1, 2}));

    QCOMPARE(ConfigMessage(Configure(fleet, 1, "255.255.255.255", "127.0.1.1", T0)), QString("Setting OK"));
    devsim::Handling h = Discover(fleet, "255.255.255.255", T0 + 2999ms);
    QCOMPARE(Answering(h), QList<int>{2});
    QVERIFY2(h.summary.find("(1 device, 1 restarting)") != std::string::npos, h.summary.c_str());
    h = Configure(fleet, 1, "127.0.1.1", "127.0.1.1", T0 + 2999ms);
    QCOMPARE(ConfigMessage(h), QString());
    QVERIFY2(h.summary.find("ignored (device 1 is restarting, 1 ms left)") != std::string::npos, h.summary.c_str());
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0 + 3000ms)), (QList<int>{1, 2}));

    // With a delay the silence starts when the answer leaves.
    settings.delayMs = 500;
    devsim::Fleet delayed(settings, 1);
    QCOMPARE(ConfigMessage(Configure(delayed, 2, "127.0.1.2", "127.0.1.2", T0)), QString("Setting OK"));
    QCOMPARE(Answering(Discover(delayed, "127.0.1.2", T0 + 3499ms)), QList<int>{});
    QCOMPARE(Answering(Discover(delayed, "127.0.1.2", T0 + 3500ms)), QList<int>{2});
}

// --max-rate: a device takes at most N requests in any one second. Every
// request it hears counts (a broadcast for every device, a config request
// for another MAC too), a unicast only for the device it reaches; what is
// dropped is not counted.
void TestDevsim::maxRateCountsEveryRequestHeard()
{
    devsim::Settings settings;
    settings.count = 2;
    settings.maxRate = 3;
    devsim::Fleet fleet(settings, 1);

    // Two broadcast discoveries and a broadcast config request for device 2:
    // three requests heard by each device.
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0)), (QList<int>{1, 2}));
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0 + 10ms)), (QList<int>{1, 2}));
    QCOMPARE(ConfigMessage(Configure(fleet, 2, "255.255.255.255", "127.0.1.2", T0 + 20ms)), QString("Setting OK"));
    devsim::Handling h = Configure(fleet, 1, "255.255.255.255", "127.0.1.1", T0 + 999ms);
    QCOMPARE(ConfigMessage(h), QString());
    QVERIFY2(h.summary.find("dropped (device 1 is over --max-rate 3)") != std::string::npos, h.summary.c_str());
    h = Discover(fleet, "255.255.255.255", T0 + 999ms);
    QCOMPARE(Answering(h), QList<int>{});
    QVERIFY2(h.summary.find("2 over --max-rate") != std::string::npos, h.summary.c_str());
    // A second after the first, one place is free again; the drops took none.
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0 + 1000ms)), (QList<int>{1, 2}));
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", T0 + 1005ms)), QList<int>{});
    QCOMPARE(ConfigMessage(Configure(fleet, 1, "255.255.255.255", "127.0.1.1", T0 + 1010ms)), QString("Setting OK"));

    // Unicasts count for the device they reach only: device 1 is full after
    // three, device 2 still takes a broadcast.
    const auto later = T0 + 10s;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Answering(Discover(fleet, "127.0.1.1", later)), QList<int>{1});
    QCOMPARE(Answering(Discover(fleet, "255.255.255.255", later)), QList<int>{2});
    // A datagram that is no request at all still counts: with it, device 2
    // has heard three by now.
    const Byte junk[4] = {1, 2, 3, 4};
    fleet.Handle(junk, sizeof junk, Address("127.0.0.1"), devsim::LimitedBroadcast, later);
    QCOMPARE(Answering(Discover(fleet, "127.0.1.2", later)), QList<int>{2});
    QCOMPARE(Answering(Discover(fleet, "127.0.1.2", later)), QList<int>{});
}

// The options reach the fleet: a real simulator whose device restarts for an
// hour after "Setting OK" stays silent at once; --max-rate is read as given.
void TestDevsim::restartAndRateFromTheCommandLine()
{
    const devsim::CommandLine parsed =
        devsim::ParseCommandLine({"quillon-devsim", "--restart", "2000", "--max-rate", "200"});
    QCOMPARE(int(parsed.action), int(devsim::CommandLine::Action::Run));
    QCOMPARE(parsed.settings.restartMs, 2000);
    QCOMPARE(parsed.settings.maxRate, 200);
    QCOMPARE(devsim::ParseCommandLine({"quillon-devsim"}).settings.maxRate, 0);

    DevsimProcess sim;
    QVERIFY2(sim.Start({"--count", "2", "--restart", "3600000"}), qPrintable(sim.ErrorText()));
    program_->Send(MakeConfig(MacOf(1), "admin").Bytes(), Broadcast);
    QCOMPARE(program_->ConfigAnswer(), QString("Setting OK"));
    program_->Discover();
    const auto replies = program_->Collect(2, 1000);
    QCOMPARE(replies.size(), std::size_t(1));
    QCOMPARE(Mac(replies.front()), MacOf(2));
    QVERIFY(sim.WaitForLine("discovery -> 1 reply (1 device, 1 restarting)"));
    QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
}

QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"

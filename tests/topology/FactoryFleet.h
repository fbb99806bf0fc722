// A box of new devices on one factory address, on a switched segment that
// tests/topology/factory-fleet.sh builds: each device a namespace of its own
// running a simulator of one device, all on 192.0.2.108/24, plus a passive
// host that records every broadcast.
//
//     FactoryFleet fleet;                       // in init()
//     QVERIFY2(fleet.Start({"--restart", "3000"}), qPrintable(fleet.ErrorText()));
//     BroadcastRecorder recorder;
//     QVERIFY2(recorder.Start(), qPrintable(recorder.ErrorText()));
//     ... the program under test, in the program namespace ...
//     for (const Recorded& r : recorder.Records()) QVERIFY(!CarriesNewPassword(r));
//
// Device i (1 up) has the MAC 02-4B-7E-FA-00-ii, the name FAB-i, the
// password "admin" and a home address, HomeAddress(i), that only its own
// namespace holds: a plan that moves it there can reach it by unicast
// afterwards. Link DevsimProcess.cpp; the recorder is the program that
// $QUILLON_RECORDER names (tests/topology/broadcast_recorder.cpp).
#pragma once

#include <memory>
#include <vector>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "DevsimProcess.h"
#include "protocol/Wire.h"

namespace quillon::test {

inline QString FactoryEnv(const char* name) { return qEnvironmentVariable(name); }

inline int FactoryDeviceCount() { return FactoryEnv("QUILLON_FACTORY_DEVICES").toInt(); }
inline QString FactoryAddress() { return FactoryEnv("QUILLON_FACTORY_ADDRESS"); }
inline QString FactoryLocal() { return FactoryEnv("QUILLON_FACTORY_LOCAL"); }

// Device `number`'s MAC, as the programs print it.
inline QString FactoryMac(int number)
{
    return QStringLiteral("02-4B-7E-FA-00-%1").arg(number, 2, 16, QLatin1Char('0')).toUpper();
}

// The address only device `number`'s namespace holds besides the factory one.
inline QString HomeAddress(int number)
{
    return QHostAddress(QHostAddress(FactoryEnv("QUILLON_FACTORY_HOME_BASE")).toIPv4Address() +
                        static_cast<quint32>(number))
        .toString();
}

class FactoryFleet {
public:
    // One simulator per device namespace, each a fleet of one on the factory
    // address, answering as a real device does (--reply-to auto); `extra`
    // goes to every one of them. False, with ErrorText(), when one did not
    // start; those that did are stopped by Stop() or the destructor.
    bool Start(const QStringList& extra = {})
    {
        const QStringList namespaces = FactoryEnv("QUILLON_FACTORY_NS_DEVICES").split(' ', Qt::SkipEmptyParts);
        if (namespaces.isEmpty() || namespaces.size() != FactoryDeviceCount()) {
            error_ = "run through tests/topology/factory-fleet.sh";
            return false;
        }
        for (int i = 1; i <= namespaces.size(); ++i) {
            auto sim = std::make_unique<DevsimProcess>();
            sim->SetNetworkNamespace(namespaces[i - 1]);
            const QStringList arguments = QStringList{"--bind", FactoryAddress(), "--count", "1", "--first-mac",
                                                      FactoryMac(i), "--first-ip", FactoryAddress(), "--mask",
                                                      FactoryEnv("QUILLON_FACTORY_MASK"), "--gateway",
                                                      FactoryLocal(), "--reply-to", "auto", "--name",
                                                      QStringLiteral("FAB-%1").arg(i)} +
                                          extra;
            const bool started = sim->Start(arguments);
            sims_.push_back(std::move(sim));
            if (!started) {
                error_ = QStringLiteral("device %1: %2").arg(i).arg(sims_.back()->ErrorText());
                return false;
            }
        }
        return true;
    }

    // Stops every simulator; false, with ErrorText(), when one did not end
    // cleanly.
    bool Stop()
    {
        bool clean = true;
        for (std::size_t i = 0; i < sims_.size(); ++i) {
            if (sims_[i]->Process().state() == QProcess::NotRunning)
                continue;
            if (!sims_[i]->Stop()) {
                error_ = QStringLiteral("device %1: %2").arg(i + 1).arg(sims_[i]->ErrorText());
                clean = false;
            }
        }
        return clean;
    }

    int Count() const { return static_cast<int>(sims_.size()); }
    // Device `number`'s simulator (1 up), for its log lines.
    DevsimProcess& Device(int number) { return *sims_[static_cast<std::size_t>(number - 1)]; }
    // How many log lines of all simulators contain `text`.
    int CountLines(const QString& text)
    {
        int n = 0;
        for (auto& sim : sims_)
            for (const QString& line : sim->Lines())
                n += line.contains(text) ? 1 : 0;
        return n;
    }
    QString ErrorText() const { return error_; }

private:
    std::vector<std::unique_ptr<DevsimProcess>> sims_;
    QString error_;
};

// One datagram the passive host took in.
struct Recorded {
    int port = 0;
    QString source;
    QString destination;
    QByteArray bytes;
};

// A configuration request whose new-password field (bytes 80 to 95, and
// the 17th character at 96) is not all zero: it sets a new password.
inline bool IsConfigRequest(const Recorded& r)
{
    return r.port == DevicePort && DecodeConfigRequest(reinterpret_cast<const Byte*>(r.bytes.constData()),
                                                       static_cast<std::size_t>(r.bytes.size()))
                                       .has_value();
}

inline bool CarriesNewPassword(const Recorded& r)
{
    if (!IsConfigRequest(r))
        return false;
    for (std::size_t i = offset::NewPassword; i <= offset::NewPasswordOverflow; ++i)
        if (r.bytes[static_cast<qsizetype>(i)] != '\0')
            return true;
    return false;
}

// The passive host: tests/topology/broadcast_recorder in the recorder's
// namespace, from Start() until the object goes.
class BroadcastRecorder {
public:
    ~BroadcastRecorder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }

    bool Start()
    {
        const QString program = qEnvironmentVariable("QUILLON_RECORDER");
        const QString ns = FactoryEnv("QUILLON_FACTORY_NS_RECORDER");
        if (program.isEmpty() || ns.isEmpty()) {
            error_ = "QUILLON_RECORDER and the factory fleet's namespaces must be set";
            return false;
        }
        process_.start("ip", {"netns", "exec", ns, program});
        if (!process_.waitForStarted(5000)) {
            error_ = "cannot start the recorder: " + process_.errorString();
            return false;
        }
        QDeadlineTimer deadline(5000);
        while (!Read(true)) {
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
                error_ = "the recorder did not start: " + QString::fromLocal8Bit(process_.readAllStandardError());
                return false;
            }
            process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
        return true;
    }

    // Everything recorded so far, in arrival order.
    QList<Recorded> Records()
    {
        Read(false);
        return records_;
    }

    // Waits until `count` records match `accept`; false after `timeoutMs`.
    template <typename Accept>
    bool WaitFor(int count, Accept accept, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            int n = 0;
            for (const Recorded& r : Records())
                n += accept(r) ? 1 : 0;
            if (n >= count)
                return true;
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    QString ErrorText() const { return error_; }

private:
    // Takes the complete lines that came; true once the first line has.
    bool Read(bool untilReady)
    {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            if (line == "recording") {
                ready_ = true;
                continue;
            }
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 4)
                continue;
            records_.append({parts[0].toInt(), QString::fromLatin1(parts[1]), QString::fromLatin1(parts[2]),
                             QByteArray::fromHex(parts[3])});
        }
        return untilReady ? ready_ : true;
    }

    QProcess process_;
    QByteArray pending_;
    QList<Recorded> records_;
    bool ready_ = false;
    QString error_;
};

}  // namespace quillon::test

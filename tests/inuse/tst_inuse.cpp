// Addresses in use, on a switched segment (tests/inuse/segment.sh builds
// it) and as a normal user: a host that is not a device answers ARP for
// 192.0.2.80; three simulated devices sit at 192.0.2.10-12.
#include <QTemporaryFile>
#include <QTest>
#include <unistd.h>

#include "CliProcess.h"
#include "operations/AddressInUse.h"
#include "protocol/Subnet.h"

using namespace quillon;

namespace {

std::uint32_t Ip(const char* text) { return AddressNumber(CheckAddressText(text).value); }

QString HostFinding() { return QStringLiteral("192.0.2.80 is in use by 02:00:5E:00:53:99, which is not a listed device"); }

// CSV rows of a plan as "name ip mask gateway description".
QStringList PlanRows(const QByteArray& csv)
{
    QStringList rows;
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(',');
        rows << QString::fromUtf8(f.mid(1).join(' '));
    }
    return rows;
}

}  // namespace

class TestInUse : public QObject {
    Q_OBJECT

    AdapterAddress adapter;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUILLON_SEG_LOCAL").isEmpty(), "run through tests/inuse/segment.sh");
        QVERIFY2(::geteuid() != 0 && ::getuid() != 0, "the check must work without privileges");
        const auto all = ListAdapterAddresses();
        QVERIFY(all.has_value());
        const AdapterChoice choice = ChooseAdapters(*all, qEnvironmentVariable("QUILLON_SEG_INTERFACE"));
        QCOMPARE(choice.chosen.size(), std::size_t{1});
        adapter = choice.chosen.front();
    }

    // The probe itself: the host is found with its hardware address, a free
    // address and the simulator's device (listed) are not reported.
    void probeFindsTheHostOnly()
    {
        DeviceList listed;
        DiscoveryReply device;
        device.mac = {0x02, 0x4B, 0x7E, 0x0C, 0x00, 0x01};
        device.ipAddress = {192, 0, 2, 10};
        listed.Add(device, 0, 0);
        const InUseCheck check = CheckAddressesInUse(
            adapter, {Ip("192.0.2.79"), Ip("192.0.2.80"), Ip("192.0.2.81"), Ip("192.0.2.10")}, listed);
        QVERIFY2(check.notChecked.empty(), check.notChecked.c_str());
        QCOMPARE(check.checked, std::size_t{3});
        QCOMPARE(check.found.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(check.found[0].text), HostFinding());
    }

    // plan skips the address in use and says so; the free addresses next to
    // it are given and not reported. Mask and gateway are the adapter's.
    void planSkipsTheAddressInUse()
    {
        const CliRun run = RunCli({"plan", "--from", "192.0.2.79", "--to", "192.0.2.90", "--order", "mac",
                                   "--description", "{name} {n:02}", "--wait", "600"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        QCOMPARE(PlanRows(run.out), (QStringList{"C-1 192.0.2.79 255.255.255.0 192.0.2.254 C-1 01",
                                                 "C-2 192.0.2.81 255.255.255.0 192.0.2.254 C-2 02",
                                                 "C-3 192.0.2.82 255.255.255.0 192.0.2.254 C-3 03"}));
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(err.contains(HostFinding() + ": skipped"), qPrintable(run.Describe()));
        QCOMPARE(err.count(QStringLiteral(" is in use by ")), 1);
    }

    // provision stops on the address in use unless --force; a free one
    // passes without a word.
    void provisionWarnsOfTheAddressInUse()
    {
        QTemporaryFile taken;
        QVERIFY(taken.open());
        taken.write("mac,ip\n02-4B-7E-0C-00-01,192.0.2.80\n02-4B-7E-0C-00-02,192.0.2.85\n");
        taken.close();
        const CliRun stopped = RunCli({"provision", taken.fileName(), "--dry-run", "--wait", "600"});
        QVERIFY2(stopped.exitCode == 64, qPrintable(stopped.Describe()));
        const QString err = QString::fromUtf8(stopped.err);
        QVERIFY2(err.contains("line 2: warning: " + HostFinding()), qPrintable(stopped.Describe()));
        QVERIFY2(!err.contains("192.0.2.85 is in use"), qPrintable(stopped.Describe()));

        const CliRun forced = RunCli({"provision", taken.fileName(), "--dry-run", "--force", "--wait", "600"});
        QVERIFY2(forced.exitCode == 0, qPrintable(forced.Describe()));
        QVERIFY(QString::fromUtf8(forced.err).contains(HostFinding()));
    }
};

QTEST_GUILESS_MAIN(TestInUse)
#include "tst_inuse.moc"

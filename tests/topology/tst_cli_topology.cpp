// quillon-cli on a host with several adapters: loopback and two Ethernet
// segments, each with a simulated fleet behind it in a namespace of its own
// (tests/topology/topology.sh builds the network).
//
// Segment A (192.0.2.0/24): A-1..A-3 at 192.0.2.65-67.
// Segment B (198.51.100.0/24): B-1, B-2 at 198.51.100.65-66, and B-3 still on
// a foreign subnet (203.0.113.50/24), which answers by broadcast.
#include <QTest>

#include "CliProcess.h"
#include "DevsimProcess.h"
#include "topology/TopologyFleets.h"

using namespace quillon::test;

namespace {

QStringList HeardOn(const QJsonObject& device)
{
    QStringList addresses;
    for (const QJsonValue& v : device["heard_on"].toArray())
        addresses << v.toString();
    return addresses;
}

}  // namespace

class TestCliTopology : public QObject {
    Q_OBJECT

    DevsimProcess simA;
    DevsimProcess simB;

private slots:
    void initTestCase()
    {
        QVERIFY2(!Env("QUILLON_TOPO_NS_A").isEmpty(), "run through tests/topology/topology.sh");
        QVERIFY2(!CliProgram().isEmpty(), "QUILLON_CLI must name quillon-cli");
        simA.SetNetworkNamespace(Env("QUILLON_TOPO_NS_A"));
        simB.SetNetworkNamespace(Env("QUILLON_TOPO_NS_B"));
    }

    void init()
    {
        QVERIFY2(simA.Start(SegmentAFleet()), qPrintable(simA.ErrorText()));
        QVERIFY2(simB.Start(SegmentBFleet()), qPrintable(simB.ErrorText()));
    }

    void cleanup()
    {
        QVERIFY2(simA.Stop(), qPrintable(simA.ErrorText()));
        QVERIFY2(simB.Stop(), qPrintable(simB.ErrorText()));
    }

    // Every address of the namespace, with its interface and prefix.
    void adapters()
    {
        const CliRun run = RunCli({"adapters", "--format", "json"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        QStringList entries;
        for (const QJsonValue& v : run.Json()) {
            const QJsonObject o = v.toObject();
            entries << QString("%1 %2/%3 %4")
                           .arg(o["interface"].toString(), o["address"].toString())
                           .arg(o["prefix_length"].toInt())
                           .arg(o["hardware_address"].toString());
        }
        entries.sort();
        QCOMPARE(entries, (QStringList{"lo 127.0.0.1/8 00:00:00:00:00:00", "seg-a 192.0.2.1/24 02:00:5E:00:53:01",
                                       "seg-b 198.51.100.1/24 02:00:5E:00:53:02"}));
    }

    // --adapter all asks from every address; each device carries the local
    // address of its own segment, the one on a foreign subnet too (its
    // broadcast reply comes in on segment B). One address or one interface
    // asks that segment only.
    void adapterAllNamesEachSegment()
    {
        const CliRun all = RunCli({"discover", "--adapter", "all", "--wait", "600", "--format", "json"});
        QVERIFY2(all.exitCode == 0, qPrintable(all.Describe()));
        const auto devices = ByMac(all.Json());
        QCOMPARE(devices.keys(), (QStringList{"02-4B-7E-0A-00-01", "02-4B-7E-0A-00-02", "02-4B-7E-0A-00-03",
                                              "02-4B-7E-0B-00-01", "02-4B-7E-0B-00-02", "02-4B-7E-0B-00-03"}));
        for (const QJsonObject& d : devices) {
            const bool a = d["mac"].toString().startsWith("02-4B-7E-0A");
            QCOMPARE(HeardOn(d), QStringList{a ? Env("QUILLON_TOPO_A_LOCAL") : Env("QUILLON_TOPO_B_LOCAL")});
        }
        QCOMPARE(devices["02-4B-7E-0B-00-03"]["ip"].toString(), QString("203.0.113.50"));
        QVERIFY2(all.err.contains("asked from 127.0.0.1, 192.0.2.1, 198.51.100.1"), all.err.constData());

        const CliRun a = RunCli({"discover", "--adapter", "seg-a", "--wait", "400", "--format", "json"});
        QCOMPARE(ByMac(a.Json()).keys(),
                 (QStringList{"02-4B-7E-0A-00-01", "02-4B-7E-0A-00-02", "02-4B-7E-0A-00-03"}));
        const CliRun b = RunCli({"discover", "--adapter", Env("QUILLON_TOPO_B_LOCAL"), "--wait", "400", "--format",
                                 "json"});
        QCOMPARE(ByMac(b.Json()).keys(),
                 (QStringList{"02-4B-7E-0B-00-01", "02-4B-7E-0B-00-02", "02-4B-7E-0B-00-03"}));
        for (const QJsonValue& v : b.Json())
            QCOMPARE(HeardOn(v.toObject()), QStringList{Env("QUILLON_TOPO_B_LOCAL")});
    }

    // A device on a foreign subnet: sent to its own address the request has
    // no route (a send failure, status 3, nothing changes); "auto"
    // broadcasts it out of the segment that heard the device, and the
    // device is verified at its new address. A device on the adapter's
    // subnet gets its request unicast.
    void foreignSubnetThroughAuto()
    {
        const QStringList move{"set", "02-4B-7E-0B-00-03", "--ip", "198.51.100.70", "--mask", "255.255.255.0",
                               "--gateway", "198.51.100.1", "--adapter", "all", "--wait", "500", "--format", "json"};
        const CliRun direct = RunCli(move + QStringList{"--broadcast", "never"}, {Password});
        QVERIFY2(direct.exitCode == 3, qPrintable(direct.Describe()));
        const QJsonObject failed = direct.Json()[0].toObject();
        QCOMPARE(failed["outcome"].toString(), QString("send failed"));
        QCOMPARE(failed["destination"].toString(), QString("203.0.113.50"));
        QVERIFY2(failed["message"].toString().contains("unreachable"), qPrintable(direct.Describe()));

        const CliRun run = RunCli(move, {Password});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        const QJsonObject o = run.Json()[0].toObject();
        QCOMPARE(o["outcome"].toString(), QString("verified"));
        QCOMPARE(o["destination"].toString(), QString("255.255.255.255"));
        QCOMPARE(o["local_address"].toString(), Env("QUILLON_TOPO_B_LOCAL"));
        QCOMPARE(o["old_ip"].toString(), QString("203.0.113.50"));
        QVERIFY(simB.WaitForLine("config for 02-4B-7E-0B-00-03 -> Setting OK (198.51.100.70"));

        const CliRun near = RunCli({"set", "02-4B-7E-0B-00-01", "--description", "Dock", "--adapter",
                                    Env("QUILLON_TOPO_B_LOCAL"), "--wait", "500", "--format", "json"},
                                   {Password});
        QVERIFY2(near.exitCode == 0, qPrintable(near.Describe()));
        QCOMPARE(near.Json()[0].toObject()["destination"].toString(), QString("198.51.100.65"));
        QCOMPARE(near.Json()[0].toObject()["outcome"].toString(), QString("verified"));
    }
};

QTEST_GUILESS_MAIN(TestCliTopology)
#include "tst_cli_topology.moc"

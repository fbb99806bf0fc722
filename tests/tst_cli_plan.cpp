// quillon-cli plan against the simulator: its plan goes through provision
// as it stands and every device verifies; a second plan finds every device
// unchanged; a scanner's order file with mixed MAC forms and unknown MACs;
// the faults that stop it before anything is written.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "CliProcess.h"
#include "DevsimProcess.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The CSV plan's rows without the header, as "name ip mask gateway description".
QStringList Rows(const QByteArray& csv)
{
    QStringList rows;
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows << QString::fromUtf8(lines[i].split(',').mid(1).join(' '));
    return rows;
}

QStringList Outcomes(const CliRun& run)
{
    QStringList outcomes;
    for (const QJsonValue& v : run.Json())
        outcomes << v.toObject()["name"].toString() + " " + v.toObject()["outcome"].toString();
    return outcomes;
}

}  // namespace

class TestCliPlan : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
    const QStringList wait{"--wait", "400"};

private slots:
    void initTestCase()
    {
        QVERIFY2(!CliProgram().isEmpty(), "QUILLON_CLI must name quillon-cli");
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        QVERIFY(dir.isValid());
    }

    // The plan crosses an octet boundary with the adapter's mask (lo,
    // 255.0.0.0), provision takes it unchanged, and every device then holds
    // it; planned again, nothing is left to change.
    void planFeedsProvision()
    {
        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "5", "--quiet"}), qPrintable(sim.ErrorText()));
        const QStringList plan = QStringList{"plan", "--from", "127.0.2.253", "--gateway", "127.0.0.254", "--order",
                                             "mac", "--description", "Unit {n:03} was {old_ip}"} +
                                 wait;
        const CliRun planned = RunCli(plan + QStringList{"--output", Path("plan.csv")});
        QVERIFY2(planned.exitCode == 0, qPrintable(planned.Describe()));
        QVERIFY(planned.out.isEmpty());
        QFile file(Path("plan.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        QVERIFY(csv.startsWith("mac,name,ip,mask,gateway,description\n02-4B-7E-00-00-01,SIM-1,"));
        QCOMPARE(Rows(csv), (QStringList{"SIM-1 127.0.2.253 255.0.0.0 127.0.0.254 Unit 001 was 127.0.1.1",
                                         "SIM-2 127.0.2.254 255.0.0.0 127.0.0.254 Unit 002 was 127.0.1.2",
                                         "SIM-3 127.0.2.255 255.0.0.0 127.0.0.254 Unit 003 was 127.0.1.3",
                                         "SIM-4 127.0.3.0 255.0.0.0 127.0.0.254 Unit 004 was 127.0.1.4",
                                         "SIM-5 127.0.3.1 255.0.0.0 127.0.0.254 Unit 005 was 127.0.1.5"}));
        QVERIFY2(planned.err.contains("plan for 5 devices: 127.0.2.253 to 127.0.3.1, 5 to change, 0 unchanged"),
                 qPrintable(planned.Describe()));
        // Loopback does not use ARP: said, not passed over.
        QVERIFY2(planned.err.contains("the adapter lo does not use ARP"), qPrintable(planned.Describe()));

        const CliRun dry = RunCli(QStringList{"provision", Path("plan.csv"), "--dry-run"} + wait);
        QVERIFY2(dry.exitCode == 0, qPrintable(dry.Describe()));
        QVERIFY(dry.err.contains("dry run: 5 of 5 devices would be sent, nothing was sent"));

        const CliRun run =
            RunCli(QStringList{"provision", Path("plan.csv"), "--format", "json"} + wait, {Password});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        QCOMPARE(Outcomes(run), (QStringList{"SIM-1 verified", "SIM-2 verified", "SIM-3 verified", "SIM-4 verified",
                                             "SIM-5 verified"}));

        // The same plan again, to standard output and into provision through
        // standard input: every device holds its row already. ({old_ip} now
        // names the new address, so the template is one without it.)
        const QStringList again = QStringList{"plan", "--from", "127.0.2.253", "--gateway", "127.0.0.254",
                                              "--order", "ip"} + wait;
        const CliRun second = RunCli(again);
        QVERIFY2(second.exitCode == 0, qPrintable(second.Describe()));
        QVERIFY2(second.err.contains("5 to change, 0 unchanged") == false &&
                     second.err.contains("0 to change, 5 unchanged"),
                 qPrintable(second.Describe()));
        const CliRun unchanged =
            RunCli(QStringList{"provision", "-", "--format", "json"} + wait, {Password}, second.out);
        QVERIFY2(unchanged.exitCode == 0, qPrintable(unchanged.Describe()));
        QCOMPARE(Outcomes(unchanged), (QStringList{"SIM-1 unchanged", "SIM-2 unchanged", "SIM-3 unchanged",
                                                   "SIM-4 unchanged", "SIM-5 unchanged"}));
        QVERIFY(sim.Stop());
    }

    // A scanner's file: MACs in mixed forms set the order, devices not in it
    // are left out, a MAC nobody answered for is reported (exit status 2,
    // the plan is still written); --only narrows it further.
    void orderFile()
    {
        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "4", "--quiet"}), qPrintable(sim.ErrorText()));
        QVERIFY(WriteFile(Path("order.txt"), "02:4b:7e:00:00:03\r\n"
                                             "024B7E000001\r\n"
                                             "\r\n"
                                             "02-4B-7E-00-00-09\r\n"
                                             "024b.7e00.0002\r\n"));
        const QStringList common{"--from", "127.0.5.1", "--gateway", "127.0.0.254"};
        const CliRun run = RunCli(QStringList{"plan", "--order", Path("order.txt")} + common + wait);
        QVERIFY2(run.exitCode == 2, qPrintable(run.Describe()));
        QCOMPARE(Rows(run.out), (QStringList{"SIM-3 127.0.5.1 255.0.0.0 127.0.0.254 ",
                                             "SIM-1 127.0.5.2 255.0.0.0 127.0.0.254 ",
                                             "SIM-2 127.0.5.3 255.0.0.0 127.0.0.254 "}));
        QVERIFY2(run.err.contains("02-4B-7E-00-00-09 was not discovered: it has no row in the plan"),
                 qPrintable(run.Describe()));

        const CliRun only = RunCli(QStringList{"plan", "--order", Path("order.txt"), "--only",
                                               "02:4B:7E:00:00:02,024b7e000003"} + common + wait);
        QVERIFY2(only.exitCode == 2, qPrintable(only.Describe()));
        QCOMPARE(Rows(only.out), (QStringList{"SIM-3 127.0.5.1 255.0.0.0 127.0.0.254 ",
                                              "SIM-2 127.0.5.2 255.0.0.0 127.0.0.254 "}));

        // A line that is no MAC stops it: nothing is written.
        QVERIFY(WriteFile(Path("bad.txt"), "02-4B-7E-00-00-01\nLABEL 7\n"));
        const CliRun bad = RunCli(QStringList{"plan", "--order", Path("bad.txt")} + common + wait);
        QVERIFY2(bad.exitCode == 64, qPrintable(bad.Describe()));
        QVERIFY(bad.out.isEmpty());
        QVERIFY2(bad.err.contains("line 2: \"LABEL 7\" is not a MAC address"), qPrintable(bad.Describe()));
        QVERIFY(sim.Stop());
    }

    // Faults: a range too small says how many addresses are missing; a bad
    // template, a bad address and a missing --from stop at once; an address
    // off the adapter's subnet needs its mask and gateway given.
    void faults_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("range too small") << QStringList{"--from", "127.0.5.1", "--to", "127.0.5.2", "--gateway",
                                                        "127.0.5.2"}
                                         << "room for 1 of 3 devices: 2 addresses missing: nothing was written";
        QTest::newRow("bad template") << QStringList{"--from", "127.0.5.1", "--description", "Door {number}"}
                                      << "--description: the template's {number} is not a field";
        QTest::newRow("bad address") << QStringList{"--from", "127.0.5.1/8"} << "--from: \"127.0.5.1/8\" holds more";
        QTest::newRow("no --from") << QStringList{} << "plan: --from ADDRESS is required";
        QTest::newRow("off the adapter's subnet") << QStringList{"--from", "192.0.2.10"}
                                                  << "--from 192.0.2.10 lies outside the subnet of the sending "
                                                     "adapter 127.0.0.1 (lo): give --mask and --gateway";
        QTest::newRow("output format") << QStringList{"--from", "127.0.5.1", "--output", "plan.txt"}
                                       << "must end in .json or .csv";
    }

    void faults()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "3", "--quiet"}), qPrintable(sim.ErrorText()));
        const CliRun run = RunCli(QStringList{"plan"} + arguments + wait);
        QVERIFY2(run.exitCode == 64, qPrintable(run.Describe()));
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(message.toUtf8()), qPrintable(run.Describe()));
        QVERIFY(sim.Stop());
    }
};

QTEST_GUILESS_MAIN(TestCliPlan)
#include "tst_cli_plan.moc"

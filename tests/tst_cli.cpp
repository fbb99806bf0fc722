// quillon-cli end to end: the real program as a child process against the
// real simulator, in a private network namespace with loopback only.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "CliProcess.h"
#include "DevsimProcess.h"
#include "operations/Csv.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"

using namespace quillon;

namespace {

// Splits n into the MAC's last two bytes in upper-case hex: 1 gives 02-4B-7E-00-00-01 and 300
// gives 02-4B-7E-00-01-2C, matching the MAC the simulator gives its device n.
QString MacOf(int n) { return QString("02-4B-7E-00-%1-%2").arg(n / 256, 2, 16, QChar('0')).arg(n % 256, 2, 16, QChar('0')).toUpper(); }

// Lines of the simulator's output holding `text`, once it has had a moment
// to write what it is doing.
int CountLines(DevsimProcess& sim, const QString& text)
{
    sim.WaitForLine("\n", 150);  // no line holds a line feed: reads for 150 ms
    int n = 0;
    // Counts every line read from the simulator so far, so a caller that wants only a later run's
    // lines takes the difference of two counts.
    for (const QString& line : sim.Lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

// True only when the file opened and every byte was written.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// Runs quillon-cli and the simulator as child processes. The temporary directory holds every
// test's password files, plans and reports, and it is removed with the object.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Path(const QString& name) const { return dir.filePath(name); }

private slots:
    // Both programs' paths come from the environment, as the messages say; a failure here stops
    // every later test.
    void initTestCase()
    {
        QVERIFY2(!CliProgram().isEmpty(), "QUILLON_CLI must name quillon-cli");
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        QVERIFY(dir.isValid());
    }

    // The program links the engine only: no Qt Gui or Widgets library.
    void linksNoGuiLibrary()
    {
        QProcess ldd;
        // ldd lists the shared libraries the program loads, so each check is a plain substring
        // search of its output.
        ldd.start("ldd", {CliProgram()});
        // A machine without ldd skips the test rather than failing it.
        if (!ldd.waitForStarted())
            QSKIP("ldd is not installed");
        QVERIFY(ldd.waitForFinished());
        const QByteArray libraries = ldd.readAllStandardOutput();
        QVERIFY2(libraries.contains("libQt6Core"), libraries.constData());
        QVERIFY2(libraries.contains("libQt6Network"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt6Gui"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt6Widgets"), libraries.constData());
    }

    // Help, version and command-line mistakes; nothing here needs a device.
    void commandLine_data()
    {
        // Status 0 is success and 64 a mistake on the command line. An expected text only has to
        // appear somewhere in its stream, and an empty one asks nothing of that stream.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "provision" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "quillon-cli 1." << "";
        // Every command has its own help, which starts with its usage line.
        for (const char* command : {"adapters", "discover", "set", "provision"})
            QTest::newRow(command) << QStringList{command, "--help"} << 0
                                   << QString("Usage: quillon-cli %1 [options]").arg(command) << "";
        QTest::newRow("set help names the password sources")
            << QStringList{"set", "--help"} << 0 << "QUILLON_PASSWORD" << "";
        // With no command the program lists the commands on standard error and exits 64.
        QTest::newRow("no command") << QStringList{} << 64 << "" << "Commands:";
        QTest::newRow("unknown command") << QStringList{"reboot"} << 64 << "" << "unknown command \"reboot\"";
        QTest::newRow("unknown option") << QStringList{"discover", "--colour"} << 64 << "" << "colour";
        QTest::newRow("bad format") << QStringList{"discover", "--format", "xml"} << 64 << ""
                                    << "--format: expected table, csv, json, ndjson";
        QTest::newRow("bad rounds") << QStringList{"discover", "--rounds", "0"} << 64 << "" << "--rounds";
        QTest::newRow("set without MAC") << QStringList{"set", "--ip", "127.0.0.9"} << 64 << "" << "one MAC address";
        QTest::newRow("provision with two plans") << QStringList{"provision", "a.csv", "b.csv"} << 64 << ""
                                                  << "provision: expected one plan file, got 2 arguments";
        QTest::newRow("bad receive buffer") << QStringList{"discover", "--receive-buffer", "100"} << 64 << ""
                                            << "--receive-buffer";
        QTest::newRow("set, bad MAC") << QStringList{"set", "02-4B-7E-00-00", "--ip", "1.2.3.4"} << 64 << ""
                                      << "not a MAC address";
        QTest::newRow("set, nothing to set") << QStringList{"set", "02-4B-7E-00-00-01"} << 64 << ""
                                             << "nothing to set";
        QTest::newRow("set, bad broadcast") << QStringList{"set", "02-4B-7E-00-00-01", "--ip", "1.2.3.4",
                                                           "--broadcast", "sometimes"}
                                            << 64 << "" << "--broadcast";
        // A set with no password source fails before anything is sent, and its message names the
        // sources to use.
        QTest::newRow("set, no password") << QStringList{"set", "02-4B-7E-00-00-01", "--ip", "1.2.3.4"} << 64 << ""
                                          << "no password: give --password-file FILE, set QUILLON_PASSWORD";
        // /dev/null makes a password file of no bytes, which is refused as empty.
        QTest::newRow("set, empty password file")
            << QStringList{"set", "02-4B-7E-00-00-01", "--ip", "1.2.3.4", "--password-file", "/dev/null"} << 64
            << "" << "is empty";
        // A plan that cannot be read counts as a command-line mistake, status 64, not as an
        // environment failure.
        QTest::newRow("provision, no plan") << QStringList{"provision", "/nonexistent/plan.csv"} << 64 << ""
                                            << "cannot read the plan";
        QTest::newRow("provision, report name") << QStringList{"provision", "plan.csv", "--report", "out.txt"} << 64
                                                << "" << "must end in .json or .csv";
        // --password is refused with status 64, and the message only has to mention the password.
        QTest::newRow("password on the command line")
            << QStringList{"set", "02-4B-7E-00-00-01", "--ip", "1.2.3.4", "--password", "admin"} << 64 << ""
            << "password";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        // Each run keeps the child's status, both output streams and the time taken, which
        // setOutcomes checks.
        const CliRun run = RunCli(arguments);
        // Describe gives the whole run as the failure message.
        QVERIFY2(run.exitCode == status, qPrintable(run.Describe()));
        QVERIFY2(QString::fromUtf8(run.out).contains(stdoutHas), qPrintable(run.Describe()));
        QVERIFY2(QString::fromUtf8(run.err).contains(stderrHas), qPrintable(run.Describe()));
    }

    // adapters: the namespace's one address, with its interface and prefix.
    void adapters()
    {
        const CliRun table = RunCli({"adapters"});
        QVERIFY2(table.exitCode == 0, qPrintable(table.Describe()));
        QVERIFY2(QRegularExpression("\\nlo +127\\.0\\.0\\.1 +8 ").match(table.out).hasMatch(), table.out.constData());
        const CliRun json = RunCli({"adapters", "--format", "json"});
        QCOMPARE(json.exitCode, 0);
        // Exactly one adapter in the JSON as well.
        QCOMPARE(json.Json().size(), 1);
        const QJsonObject lo = json.Json()[0].toObject();
        QCOMPARE(lo["interface"].toString(), QString("lo"));
        QCOMPARE(lo["address"].toString(), QString("127.0.0.1"));
        QCOMPARE(lo["prefix_length"].toInt(), 8);
        QCOMPARE(lo["loopback"].toBool(), true);
    }

    // The same fleet in every format: only the vendor's devices, once each,
    // whatever else arrives (duplicates, foreign devices, malformed
    // datagrams); device texts as JSON strings, escaped on the terminal
    // table.
    void discoverInEachFormat()
    {
        DevsimProcess sim;
        // Four of the vendor's devices plus one foreign device, with duplicate and malformed
        // replies. The description holds an escape sequence, quotes and a comma, which tests each
        // format's escaping.
        QVERIFY2(sim.Start({"--count", "4", "--foreign", "1", "--duplicate", "--malformed", "--quiet",
                            "--description", "Lab\x1b[31m \"7\", east"}),
                 qPrintable(sim.ErrorText()));
        // MacOf(1) to MacOf(4): the foreign device's reply must not add a fifth.
        const QStringList macs{MacOf(1), MacOf(2), MacOf(3), MacOf(4)};
        const QStringList common{"discover", "--wait", "400"};

        const CliRun json = RunCli(common + QStringList{"--format", "json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.Describe()));
        const auto devices = ByMac(json.Json());
        // Each device appears once, though its reply arrived more than once.
        QCOMPARE(devices.keys(), macs);
        const QJsonObject d1 = devices[MacOf(1)];
        // The JSON object carries exactly these nine keys; QJsonObject::keys returns them in
        // sorted order.
        QCOMPARE(d1.keys(), (QStringList{"description", "gateway", "heard_on", "ip", "mac", "mask", "name", "source",
                                         "version"}));
        QCOMPARE(d1["name"].toString(), QString("SIM-1"));
        QCOMPARE(d1["version"].toString(), QString("1.0.3"));
        QCOMPARE(d1["ip"].toString(), QString("127.0.1.1"));
        QCOMPARE(d1["mask"].toString(), QString("255.0.0.0"));
        QCOMPARE(d1["gateway"].toString(), QString("127.0.0.254"));
        QCOMPARE(d1["description"].toString(), QString("Lab\x1b[31m \"7\", east"));
        // heard_on lists the local addresses the reply came in on, here only loopback.
        QCOMPARE(d1["heard_on"].toArray(), QJsonArray{"127.0.0.1"});
        QVERIFY(d1["source"].toString().startsWith("127."));
        // The summary goes to standard error, which leaves standard output for the data.
        QVERIFY2(json.err.contains("4 devices") && json.err.contains("other makers ignored"), json.err.constData());

        const CliRun ndjson = RunCli(common + QStringList{"--format", "ndjson"});
        QCOMPARE(ndjson.exitCode, 0);
        // One JSON object per line, four lines for four devices.
        const QList<QByteArray> lines = ndjson.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        QSet<QString> seen;
        for (const QByteArray& line : lines)
            seen << QJsonDocument::fromJson(line).object()["mac"].toString();
        QCOMPARE(seen, QSet<QString>(macs.begin(), macs.end()));

        const CliRun csv = RunCli(common + QStringList{"--format", "csv"});
        QCOMPARE(csv.exitCode, 0);
        const CsvParse rows = ParseCsv(csv.out, 100);
        QCOMPARE(QString::fromStdString(rows.error), QString());
        // The header row and one row per device.
        QCOMPARE(rows.rows.size(), std::size_t(5));
        // The CSV columns in this order, with heard_on and source last.
        QCOMPARE(rows.rows[0].fields.join(','), QByteArray("mac,name,version,ip,mask,gateway,description,heard_on,source"));
        QCOMPARE(rows.rows[1].fields[6], QByteArray("Lab\x1b[31m \"7\", east"));  // not a terminal: as it stands

        const CliRun table = RunCli(common);
        QCOMPARE(table.exitCode, 0);
        // The header line and one line per device, each ending in a line feed.
        QCOMPARE(table.out.count('\n'), 5);
        QVERIFY(table.out.startsWith("MAC "));
        // On the table the escape byte is written out as the text \x1b, so no raw ESC reaches the
        // terminal.
        QVERIFY2(table.out.contains("Lab\\x1b[31m"), table.out.constData());
        QVERIFY(!table.out.contains('\x1b'));
        for (const QString& mac : macs)
            QVERIFY(table.out.contains(mac.toLatin1()));
        QVERIFY(!table.out.contains("BAD"));
        QVERIFY(sim.Stop());
    }

    // Discovery rounds make up for lost replies: the simulator drops every
    // reply to the first request, so one round finds nothing and two find
    // every device (once each). --expect ends the wait early.
    void roundsRecoverLostReplies()
    {
        DevsimProcess sim;
        // --lose-discoveries 1 makes the simulator drop its replies to the first discovery
        // request.
        QVERIFY2(sim.Start({"--count", "20", "--lose-discoveries", "1", "--quiet"}), qPrintable(sim.ErrorText()));
        const CliRun one = RunCli({"discover", "--wait", "400", "--rounds", "1", "--format", "json"});
        QVERIFY2(one.exitCode == 0, qPrintable(one.Describe()));
        // One round sends one request, and every reply to it is dropped.
        QCOMPARE(one.Json().size(), 0);
        QVERIFY(sim.Stop());

        // A fresh simulator, so its first request loses its replies again and only the second
        // round's request is answered.
        QVERIFY2(sim.Start({"--count", "20", "--lose-discoveries", "1", "--quiet"}), qPrintable(sim.ErrorText()));
        const CliRun two = RunCli({"discover", "--wait", "600", "--rounds", "2", "--format", "json"});
        QVERIFY2(two.exitCode == 0, qPrintable(two.Describe()));
        // Twenty devices, and twenty distinct MACs.
        QCOMPARE(two.Json().size(), 20);
        QCOMPARE(ByMac(two.Json()).size(), 20);

        // The longest wait, ten minutes, past the run's own limit: the run
        // ends at all only because the expected devices answered.
        const CliRun early = RunCli({"discover", "--wait", "600000", "--expect", "20", "--format", "json"});
        // This simulator's first request was spent on the run above, so every device answers here.
        QVERIFY2(early.exitCode == 0, qPrintable(early.Describe()));
        QCOMPARE(early.Json().size(), 20);
        // With 21 expected and 20 present, the full 300 ms wait runs out and the run ends with
        // status 2.
        const CliRun missing = RunCli({"discover", "--wait", "300", "--expect", "21", "--format", "json"});
        QVERIFY2(missing.exitCode == 2, qPrintable(missing.Describe()));
        QVERIFY(missing.err.contains("expected 21 devices, 20 answered"));
        QVERIFY(sim.Stop());
    }

    // Replies the system dropped are never lost silently: with the least
    // receive buffer a burst of devices overflows it, and the summary counts
    // exactly the replies that were not listed. The listener reads nothing
    // until the system has dropped one, so that the loss is certain however
    // fast the reading would be. Without the cap the same burst loses
    // nothing and the summary says nothing of losses.
    void droppedRepliesReported_data()
    {
        QTest::addColumn<QStringList>("cap");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("drops");
        QTest::newRow("least buffer") << QStringList{"--receive-buffer", "2048"}
                                      << QStringList{"QUILLON_CLI_HOLD_READING_UNTIL_DROPS=1"} << true;
        // No cap and no hold on reading: all 3000 replies must be listed, with no line about
        // losses.
        QTest::newRow("as much as allowed") << QStringList{} << QStringList{} << false;
    }
    void droppedRepliesReported()
    {
        QFETCH(QStringList, cap);
        QFETCH(QStringList, environment);
        QFETCH(bool, drops);
        // The number of replies the simulator sends in one burst.
        constexpr int Burst = 3000;
        DevsimProcess sim;
        // --count 0 gives no ordinary devices, so every reply comes from the burst.
        QVERIFY2(sim.Start({"--count", "0", "--burst", QString::number(Burst), "--quiet"}), qPrintable(sim.ErrorText()));
        const CliRun run =
            RunCli(QStringList{"discover", "--wait", "1500", "--rounds", "1", "--format", "json"} + cap, environment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        const qsizetype listed = run.Json().size();
        // The loss count is read from the summary on standard error.
        const QRegularExpressionMatch lost =
            QRegularExpression("; (\\d+) replies lost by the system \\(receive buffer full\\)").match(run.err);
        QCOMPARE(lost.hasMatch(), drops);
        if (drops) {
            QVERIFY2(listed < Burst, qPrintable(run.Describe()));
            // Listed plus lost is exactly the burst, so no reply goes unaccounted for.
            QCOMPARE(listed + lost.captured(1).toLongLong(), qsizetype{Burst});
        } else {
            QCOMPARE(listed, qsizetype{Burst});
        }
        QVERIFY(sim.Stop());
    }

    // Environment failures end with status 3: the reply port taken by
    // another program, an adapter that does not exist.
    void environmentFailures()
    {
        {
            // The holder keeps the reply port bound for this block, so discover cannot bind it;
            // the port is freed at the closing brace.
            UdpSocket holder;
            holder.Bind("0.0.0.0", ReplyPort);
            const CliRun run = RunCli({"discover", "--wait", "200"});
            QVERIFY2(run.exitCode == 3, qPrintable(run.Describe()));
            // The message names the port and carries the system's own error text.
            QVERIFY2(run.err.contains("62631") && run.err.contains("Address already in use"), run.err.constData());
        }
        // --adapter given an address that no local interface has.
        const CliRun address = RunCli({"discover", "--adapter", "192.0.2.99"});
        QVERIFY2(address.exitCode == 3, qPrintable(address.Describe()));
        QVERIFY(address.err.contains("adapter not found: no local adapter has the address 192.0.2.99"));
        // --adapter given a name, which the message quotes. The password comes from the
        // environment, so set gets past the password check.
        const CliRun name = RunCli({"set", "02-4B-7E-00-00-01", "--ip", "1.2.3.4", "--adapter", "eth7"}, {Password});
        QVERIFY2(name.exitCode == 3, qPrintable(name.Describe()));
        QVERIFY(name.err.contains("\"eth7\""));
    }

    // set: success (verified, and discovery then shows it), a wrong password,
    // a device that never answers config requests (no answer after every
    // attempt, within timeout x attempts and a margin), a device that is not
    // there; the password from a file, the environment, or standard input.
    void setOutcomes()
    {
        DevsimProcess sim;
        // Device 2 has the password "other" and device 3 answers no config request; device 1
        // accepts "admin".
        QVERIFY2(sim.Start({"--count", "3", "--device-password", "2=other", "--no-config-reply", "3"}),
                 qPrintable(sim.ErrorText()));
        const QStringList common{"--wait", "300", "--format", "json"};
        // The trailing line feed is not part of the password, since device 1 accepts it.
        QVERIFY(WriteFile(Path("password"), "admin\n"));

        const CliRun ok = RunCli(QStringList{"set", MacOf(1), "--ip", "127.0.5.1", "--description", "Hall 1",
                                             "--password-file", Path("password")} + common);
        QVERIFY2(ok.exitCode == 0, qPrintable(ok.Describe()));
        QCOMPARE(ok.Json().size(), 1);
        const QJsonObject o = ok.Json()[0].toObject();
        QCOMPARE(o["outcome"].toString(), QString("verified"));
        QCOMPARE(o["message"].toString(), QString("Setting OK"));
        // One attempt: the first reply verified the change.
        QCOMPARE(o["attempts"].toInt(), 1);
        QCOMPARE(o["ip"].toString(), QString("127.0.5.1"));
        QCOMPARE(o["old_ip"].toString(), QString("127.0.1.1"));
        QCOMPARE(o["mask"].toString(), QString("255.0.0.0"));  // kept
        QCOMPARE(o["description"].toString(), QString("Hall 1"));
        QCOMPARE(o["destination"].toString(), QString("127.0.1.1"));  // in the adapter's subnet: unicast
        QCOMPARE(o["local_address"].toString(), QString("127.0.0.1"));
        // The simulator's log shows the values it applied, including the mask and gateway the
        // device already had.
        QVERIFY2(sim.WaitForLine("config for " + MacOf(1) + " -> Setting OK (127.0.5.1 mask 255.0.0.0 gateway "
                                                            "127.0.0.254, description \"Hall 1\")"),
                 qPrintable(sim.Lines().join('\n')));
        // A fresh discovery sees device 1 at its new address.
        const auto after = ByMac(RunCli({"discover", "--wait", "300", "--format", "json"}).Json());
        QCOMPARE(after[MacOf(1)]["ip"].toString(), QString("127.0.5.1"));

        // A wrong password ends with status 2, and the device's own "Password Error" becomes the
        // message.
        const CliRun wrong = RunCli(QStringList{"set", MacOf(2), "--ip", "127.0.5.2"} + common, {Password});
        QVERIFY2(wrong.exitCode == 2, qPrintable(wrong.Describe()));
        QCOMPARE(wrong.Json()[0].toObject()["outcome"].toString(), QString("wrong password"));
        QCOMPARE(wrong.Json()[0].toObject()["message"].toString(), QString("Password Error"));

        // "-" reads the password from standard input, fed here as "admin\n".
        const CliRun silent = RunCli(QStringList{"set", MacOf(3), "--ip", "127.0.5.3", "--timeout", "400",
                                                 "--retries", "2", "--password-file", "-"} + common,
                                     {}, "admin\n");
        QVERIFY2(silent.exitCode == 2, qPrintable(silent.Describe()));
        const QJsonObject s = silent.Json()[0].toObject();
        QCOMPARE(s["outcome"].toString(), QString("no answer"));
        // One attempt plus two retries makes three.
        QCOMPARE(s["attempts"].toInt(), 3);
        // 300 ms of discovery, then three attempts of 400 ms.
        QVERIFY2(silent.elapsedMs >= 300 + 3 * 400, qPrintable(silent.Describe()));
        // The simulator saw three config requests for device 3, one per attempt.
        QCOMPARE(CountLines(sim, "config for " + MacOf(3)), 3);

        // A MAC that no device has: the outcome is "not found" and the name null, but the
        // requested ip is still reported.
        const CliRun absent = RunCli(QStringList{"set", "02-4B-7E-00-00-99", "--ip", "127.0.5.9"} + common, {Password});
        QVERIFY2(absent.exitCode == 2, qPrintable(absent.Describe()));
        QCOMPARE(absent.Json()[0].toObject()["outcome"].toString(), QString("not found"));
        QVERIFY(absent.Json()[0].toObject()["name"].isNull());
        QCOMPARE(absent.Json()[0].toObject()["ip"].toString(), QString("127.0.5.9"));
        QVERIFY(sim.Stop());
    }

    // A reply lost after the device took a new password: the retry carries
    // the old password and meets "Password Error"; the request then goes once
    // more with the new password, and the device is verified.
    void lostReplyAfterNewPassword()
    {
        DevsimProcess sim;
        // --lose-config-replies 1 drops the reply to the first config request.
        QVERIFY2(sim.Start({"--count", "1", "--lose-config-replies", "1"}), qPrintable(sim.ErrorText()));
        QVERIFY(WriteFile(Path("new-password"), "s3cret\n"));
        // Broadcast: the device took the new address with the request whose
        // reply was lost, so a retry unicast to its old address would reach
        // nobody.
        const CliRun run = RunCli({"set", MacOf(1), "--ip", "127.0.6.1", "--new-password-file", Path("new-password"),
                                   "--timeout", "300", "--wait", "300", "--format", "json", "--broadcast", "always"},
                                  {Password});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        const QJsonObject o = run.Json()[0].toObject();
        QCOMPARE(o["outcome"].toString(), QString("verified"));
        // Attempt one took effect, but its reply was lost. Attempt two carried the old password
        // and met "Password Error", and attempt three carried the new one.
        QCOMPARE(o["attempts"].toInt(), 3);
        QCOMPARE(o["new_password"].toBool(), true);
        QCOMPARE(o["message"].toString(), QString("Setting OK (the device already had the new password)"));
        // One "Password Error", from attempt two.
        QCOMPARE(CountLines(sim, "-> Password Error"), 1);
        // Two "Setting OK": the lost reply to attempt one and the reply to attempt three.
        QCOMPARE(CountLines(sim, "-> Setting OK"), 2);
        QVERIFY(sim.Stop());
    }

    // Plan checks: every finding at once, errors stop the run, warnings stop
    // it unless --force; --dry-run shows old and new values and sends
    // nothing; --force never goes past an error.
    void planChecks()
    {
        DevsimProcess sim;
        // Four devices, MacOf(1) to MacOf(4), so a plan row for 09 names a MAC that was not
        // discovered.
        QVERIFY2(sim.Start({"--count", "4"}), qPrintable(sim.ErrorText()));
        const QStringList common{"--wait", "300"};

        QVERIFY(WriteFile(Path("errors.csv"),
                          "mac,ip,mask,gateway,description,new_password\n"
                          "02-4B-7E-00-00-01,127.0.7.1,255.0.255.0,,,\n"
                          "02-4B-7E-00-00-02,127.0.7.1,,,,\n"
                          "02-4B-7E-00-00-03,,,,This description is longer than 32,\n"
                          "02-4B-7E-00-00-04,,,,,123456789012345678\n"
                          "02-4B-7E-00-00-09,127.0.7.9,,,,\n"
                          "02-4B-7E-00-00-0X,,,,,\n"
                          "02-4B-7E-00-00-04,10.0.0.1/8,,,,\n"));
        // --force does not go past errors: status 64.
        const CliRun errors = RunCli(QStringList{"provision", Path("errors.csv"), "--force"} + common, {Password});
        QVERIFY2(errors.exitCode == 64, qPrintable(errors.Describe()));
        for (const char* finding : {"line 2: error: mask 255.0.255.0 is not contiguous",
                                    "line 3: error: ip 127.0.7.1 is also the target of line 2",
                                    "line 4: error: description of 34 bytes is longer than 32",
                                    "line 5: error: new password of 18 bytes does not fit",
                                    "line 6: error: 02-4B-7E-00-00-09 was not discovered",
                                    "line 7: error: \"02-4B-7E-00-00-0X\" is not a MAC address",
                                    "line 8: error: 02-4B-7E-00-00-04 is listed twice (also on line 5)",
                                    "7 errors: nothing was sent"})
            QVERIFY2(errors.err.contains(finding), qPrintable(finding + QString("\n") + errors.err));

        QVERIFY(WriteFile(Path("warnings.csv"), "mac,ip,gateway\n"
                                                "02-4B-7E-00-00-01,127.0.1.2,\n"
                                                "02-4B-7E-00-00-03,,10.0.0.1\n"));
        const CliRun warned = RunCli(QStringList{"provision", Path("warnings.csv")} + common, {Password});
        // Warnings alone also stop the run without --force.
        QVERIFY2(warned.exitCode == 64, qPrintable(warned.Describe()));
        QVERIFY(warned.err.contains("line 2: warning: ip 127.0.1.2 is held by 02-4B-7E-00-00-02 (SIM-2), which the "
                                    "plan does not move away"));
        QVERIFY(warned.err.contains("line 3: warning: gateway 10.0.0.1 lies outside 127.0.1.3/8"));
        QVERIFY(warned.err.contains("2 warnings: nothing was sent; --force goes on past warnings"));
        // Nothing reached the simulator.
        QCOMPARE(CountLines(sim, "config for"), 0);

        // A dry run needs no password and exits 0, showing each change as old -> new.
        const CliRun dry = RunCli(QStringList{"provision", Path("warnings.csv"), "--dry-run", "--force"} + common);
        QVERIFY2(dry.exitCode == 0, qPrintable(dry.Describe()));
        QVERIFY2(dry.out.contains("127.0.1.1 -> 127.0.1.2") && dry.out.contains("127.0.0.254 -> 10.0.0.1"),
                 dry.out.constData());
        QVERIFY(dry.err.contains("dry run: 2 of 2 devices would be sent, nothing was sent"));
        QCOMPARE(CountLines(sim, "config for"), 0);

        // With --force both rows are sent, and the report is written as CSV because of its name.
        const CliRun forced = RunCli(QStringList{"provision", Path("warnings.csv"), "--force", "--report",
                                                 Path("forced.csv")} + common,
                                     {Password});
        QVERIFY2(forced.exitCode == 0, qPrintable(forced.Describe()));
        QCOMPARE(CountLines(sim, "-> Setting OK"), 2);
        QFile report(Path("forced.csv"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const CsvParse rows = ParseCsv(report.readAll(), 10);
        // The header row and one row per device.
        QCOMPARE(rows.rows.size(), std::size_t(3));
        // The report's first six columns, in this order.
        QCOMPARE(rows.rows[0].fields.mid(0, 6).join(','), QByteArray("mac,name,version,outcome,message,attempts"));
        QCOMPARE(rows.rows[1].fields[3], QByteArray("verified"));
        QCOMPARE(rows.rows[2].fields[3], QByteArray("verified"));
        QVERIFY(sim.Stop());
    }

    // 500 devices with wrong passwords, silent devices and a duplicate target
    // address mixed in: the check stops the duplicate; the fixed plan gives
    // each device its outcome; the devices that succeeded then report
    // "unchanged" and nothing is sent to them.
    void provisionFleet()
    {
        const int count = 500;
        // Five devices with a changed password and five that never answer config requests, spread
        // over the fleet.
        const QSet<int> wrongPassword{7, 77, 177, 277, 377};
        const QSet<int> silent{13, 113, 213, 313, 413};
        QStringList arguments{"--count", QString::number(count), "--delay", "2", "--jitter", "8"};
        for (int n : wrongPassword)
            arguments << "--device-password" << QString("%1=factory2").arg(n);
        for (int n : silent)
            arguments << "--no-config-reply" << QString::number(n);
        DevsimProcess sim;
        QVERIFY2(sim.Start(arguments), qPrintable(sim.ErrorText()));

        const auto target = [](int n) { return QString("127.10.%1.%2").arg(n / 200).arg(n % 200 + 1); };
        // duplicate gives device 50 the target of device 49; onlyGood leaves out the ten failing
        // devices.
        const auto plan = [&](bool duplicate, bool onlyGood) {
            QByteArray text = "mac,ip,description,new_password\n";
            for (int n = 1; n <= count; ++n) {
                if (onlyGood && (wrongPassword.contains(n) || silent.contains(n)))
                    continue;
                const QString ip = duplicate && n == 50 ? target(49) : target(n);
                text += QString("%1,%2,Row %3,%4\n")
                            .arg(MacOf(n), ip)
                            .arg(n)
                            .arg(n % 10 == 0 ? QString("fleet-%1").arg(n) : QString())
                            .toUtf8();
            }
            return text;
        };
        QVERIFY(WriteFile(Path("fleet-dup.csv"), plan(true, false)));
        QVERIFY(WriteFile(Path("fleet.csv"), plan(false, false)));
        QVERIFY(WriteFile(Path("fleet-good.csv"), plan(false, true)));
        // Waits far above what a device needs, so that a loaded machine
        // cannot turn an answer into "no answer" or "not found".
        const QStringList common{"--wait", "2000", "--parallel", "32", "--timeout", "2000", "--retries", "1"};

        const CliRun stopped = RunCli(QStringList{"provision", Path("fleet-dup.csv")} + common, {Password});
        QVERIFY2(stopped.exitCode == 64, qPrintable(stopped.Describe()));
        QVERIFY2(stopped.err.contains("line 51: error: ip 127.10.0.50 is also the target of line 50 (" + MacOf(49).toLatin1() + ")"),
                 stopped.err.constData());
        // The check stopped the whole plan: nothing was sent.
        QCOMPARE(CountLines(sim, "config for"), 0);

        const CliRun run = RunCli(QStringList{"provision", Path("fleet.csv"), "--report", Path("fleet.json"),
                                              "--format", "ndjson"} + common,
                                  {Password});
        // Status 2, since some devices failed.
        QVERIFY2(run.exitCode == 2, qPrintable(run.Describe()));
        QFile reportFile(Path("fleet.json"));
        QVERIFY(reportFile.open(QIODevice::ReadOnly));
        // The report file holds all 500 rows as one JSON array, in the plan's order.
        const QJsonArray report = QJsonDocument::fromJson(reportFile.readAll()).array();
        QCOMPARE(report.size(), count);
        QCOMPARE(run.out.count('\n'), count);  // the same rows, one per line
        for (int n = 1; n <= count; ++n) {
            const QJsonObject o = report[n - 1].toObject();
            QCOMPARE(o["mac"].toString(), MacOf(n));
            const QString expected = wrongPassword.contains(n) ? "wrong password"
                                     : silent.contains(n)      ? "no answer"
                                                               : "verified";
            QVERIFY2(o["outcome"].toString() == expected,
                     qPrintable(MacOf(n) + ": " + QJsonDocument(o).toJson(QJsonDocument::Compact)));
            if (expected == "verified") {
                QCOMPARE(o["ip"].toString(), target(n));
                QCOMPARE(o["description"].toString(), QString("Row %1").arg(n));
                QCOMPARE(o["new_password"].toBool(), n % 10 == 0);
            }
            // One attempt plus one retry makes two.
            if (expected == "no answer")
                QCOMPARE(o["attempts"].toInt(), 2);
        }
        QVERIFY2(run.err.contains("500 devices: 490 verified, 5 wrong password, 5 no answer"), run.err.constData());

        // Lines counted so far, so the later difference counts only the next run's requests: 50
        // rows with a new password (every n divisible by 10, none of them a failing device), two
        // requests each, 100.
        const int configBefore = CountLines(sim, "config for");
        // fleet-good.csv holds the 490 devices verified above, each already holding its planned
        // values.
        const CliRun again = RunCli(QStringList{"provision", Path("fleet-good.csv"), "--format", "json"} + common,
                                    {Password});
        QVERIFY2(again.exitCode == 0, qPrintable(again.Describe()));
        QCOMPARE(again.Json().size(), count - 10);
        // Every device reports unchanged, the ones with a new password included.
        for (const QJsonValue& v : again.Json())
            QCOMPARE(v.toObject()["outcome"].toString(), QString("unchanged"));
        // Only the rows with a new password are sent: the current password
        // fails, the new one shows the device has it already.
        QCOMPARE(CountLines(sim, "config for") - configBefore, 2 * count / 10);
        QVERIFY(sim.Stop());
    }
};

// Runs the test class in a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"

// quillon-cli discover --watch end to end: the real program as a child
// process against the real simulator, in a private network namespace with
// loopback only. Rounds are 1 s apart; every wait is for an output line,
// never for a time.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "CliProcess.h"
#include "DevsimProcess.h"

namespace {

QString MacOf(int n) { return QString("02-4B-7E-00-00-%1").arg(n, 2, 16, QChar('0')).toUpper(); }

// A watching quillon-cli and the events it printed so far.
class Watcher {
public:
    explicit Watcher(const QStringList& extra)
    {
        process_.start(CliProgram(), QStringList{"discover", "--watch", "--interval", "1"} + extra);
    }
    ~Watcher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits until an event `name` for `mac` (any MAC when empty) has been
    // printed, at or after position `from`; its position, or -1 when the
    // program ended first (or nothing came for a long while).
    int WaitFor(const QString& name, const QString& mac = {}, int from = 0)
    {
        for (;;) {
            for (int i = from; i < events_.size(); ++i)
                if (events_[i]["event"].toString() == name && (mac.isEmpty() || events_[i]["mac"].toString() == mac))
                    return i;
            if (process_.state() == QProcess::NotRunning || !process_.waitForReadyRead(60000))
                return -1;
            Read();
        }
    }

    // Sends `signal` and waits for the end; the exit status, -1 when it did
    // not end normally.
    int StopWith(int signal)
    {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(60000) || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        Read();
        return process_.exitCode();
    }

    const QList<QJsonObject>& Events() const { return events_; }
    QString Err() { return QString::fromUtf8(err_ += process_.readAllStandardError()); }
    QString Describe()
    {
        QStringList lines;
        for (const QJsonObject& event : events_)
            lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return lines.join('\n') + "\nstderr: " + Err() + "\nbad lines: " + QString::fromUtf8(badLines_);
    }
    QProcess& Process() { return process_; }

private:
    void Read()
    {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                events_.append(document.object());
            else
                badLines_ += line + '\n';
        }
    }

    QProcess process_;
    QByteArray pending_;
    QByteArray err_;
    QByteArray badLines_;
    QList<QJsonObject> events_;
};

}  // namespace

class TestCliWatch : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY2(!CliProgram().isEmpty(), "QUILLON_CLI must name quillon-cli");
        QVERIFY2(!DevsimProcess::Program().isEmpty(), "QUILLON_DEVSIM must name the simulator");
        QVERIFY(dir.isValid());
    }

    // New, then silent after K missed rounds while the simulator is stopped,
    // then back and changed when it returns with another description; the
    // interrupt ends it with a summary and status 0.
    void silentBackChanged_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void silentBackChanged()
    {
        QFETCH(int, signal);
        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "2", "--quiet"}), qPrintable(sim.ErrorText()));
        Watcher watch({"--silent-after", "2"});
        QVERIFY2(watch.WaitFor("new", MacOf(1)) >= 0, qPrintable(watch.Describe()));
        QVERIFY2(watch.WaitFor("new", MacOf(2)) >= 0, qPrintable(watch.Describe()));

        QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
        const int stopped = watch.Events().size();
        const int silent1 = watch.WaitFor("silent", MacOf(1), stopped);
        QVERIFY2(silent1 >= 0, qPrintable(watch.Describe()));
        QVERIFY2(watch.WaitFor("silent", MacOf(2), stopped) >= 0, qPrintable(watch.Describe()));
        // Silent only after two round lines without the device, never sooner.
        int roundsWithout = 0;
        for (int i = stopped; i < silent1; ++i)
            roundsWithout += watch.Events()[i]["event"].toString() == "round" ? 1 : 0;
        QVERIFY2(roundsWithout >= 1, qPrintable(watch.Describe()));
        const QJsonObject silentRound = watch.Events()[watch.WaitFor("round", {}, silent1)];
        QCOMPARE(silentRound["silent"].toInt(), 2);
        QCOMPARE(silentRound["present"].toInt(), 0);
        QCOMPARE(silentRound["answered"].toInt(), 0);

        QVERIFY2(sim.Start({"--count", "2", "--quiet", "--description", "Moved to floor 2"}), qPrintable(sim.ErrorText()));
        const int restarted = watch.Events().size();
        QVERIFY2(watch.WaitFor("back", MacOf(1), restarted) >= 0, qPrintable(watch.Describe()));
        const int changed = watch.WaitFor("changed", MacOf(2), restarted);
        QVERIFY2(changed >= 0, qPrintable(watch.Describe()));
        const QJsonObject changes = watch.Events()[changed]["changes"].toObject();
        QCOMPARE(changes.keys(), QStringList{"description"});
        QCOMPARE(changes["description"]["to"].toString(), QString("Moved to floor 2"));
        QCOMPARE(watch.Events()[changed]["device"]["description"].toString(), QString("Moved to floor 2"));
        const QJsonObject backRound = watch.Events()[watch.WaitFor("round", {}, changed)];
        QCOMPARE(backRound["present"].toInt(), 2);
        QCOMPARE(backRound["silent"].toInt(), 0);

        QCOMPARE(watch.StopWith(signal), 0);
        QVERIFY2(watch.Err().contains("2 devices heard, 2 answering, 0 silent"), qPrintable(watch.Describe()));
        // Nothing else in the output: every line was an event.
        QVERIFY2(watch.Describe().endsWith("bad lines: "), qPrintable(watch.Describe()));
        QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    }

    // An expected list naming one MAC that never answers: that one is
    // missing, the simulator's devices are not unexpected, a device outside
    // the list is; the interrupt's status is 2 and the summary names it.
    void expectedList_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("contents");  // %1 %2 %3: the two simulated MACs and the extra one
        QTest::newRow("plan CSV") << QByteArray("plan.csv")
                                  << QByteArray("mac,ip\n%1,192.0.2.10\n%2,\n%3,192.0.2.12\n");
        QTest::newRow("device list JSON")
            << QByteArray("list.json")
            << QByteArray("[{\"mac\":\"%1\",\"ip\":\"192.0.2.1\"},\n{\"mac\":\"%2\"},\n{\"mac\":\"%3\"}]\n");
        QTest::newRow("report NDJSON")
            << QByteArray("report.ndjson")
            << QByteArray("{\"mac\":\"%1\",\"outcome\":\"verified\"}\n{\"mac\":\"%2\",\"outcome\":\"verified\"}\n"
                          "{\"mac\":\"%3\",\"outcome\":\"no answer\"}\n");
    }
    void expectedList()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, contents);
        const QString extra = "02-4B-7E-99-00-01";
        const QString path = dir.filePath(QString::fromLatin1(fileName));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString::fromLatin1(contents).arg(MacOf(1), MacOf(2).toLower().replace('-', ':'), extra).toUtf8());
        file.close();

        DevsimProcess sim;
        QVERIFY2(sim.Start({"--count", "3", "--quiet"}), qPrintable(sim.ErrorText()));
        Watcher watch({"--expect", path, "--silent-after", "1"});
        const int missing = watch.WaitFor("missing", extra);
        QVERIFY2(missing >= 0, qPrintable(watch.Describe()));
        QVERIFY2(watch.WaitFor("unexpected", MacOf(3)) >= 0, qPrintable(watch.Describe()));
        const QJsonObject round = watch.Events()[watch.WaitFor("round", {}, missing)];
        QCOMPARE(round["expected"].toInt(), 3);
        QCOMPARE(round["expected_present"].toInt(), 2);
        QCOMPARE(round["missing"].toInt(), 1);
        QCOMPARE(round["unexpected"].toInt(), 1);
        for (const QJsonObject& event : watch.Events())
            QVERIFY2(event["event"].toString() != "unexpected" || event["mac"].toString() == MacOf(3),
                     qPrintable(watch.Describe()));

        QCOMPARE(watch.StopWith(SIGINT), 2);
        const QString err = watch.Err();
        QVERIFY2(err.contains("2 of 3 expected devices answer"), qPrintable(err));
        QVERIFY2(err.contains("missing: " + extra), qPrintable(err));
        QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("interval below 1 s") << QStringList{"--watch", "--interval", "0"} << "--interval";
        QTest::newRow("interval without --watch") << QStringList{"--interval", "2"} << "need --watch";
        QTest::newRow("table format") << QStringList{"--watch", "--format", "table"} << "NDJSON only";
        QTest::newRow("expected list not readable")
            << QStringList{"--watch", "--expect", "/nonexistent/list.csv"} << "cannot read the expected list";
        QTest::newRow("expected list without MACs")
            << QStringList{"--watch", "--expect", "@bad"} << "not a MAC";
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString bad = dir.filePath("bad.csv");
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mac,ip\nnot-a-mac,192.0.2.1\n");
        file.close();
        arguments.replaceInStrings("@bad", bad);
        const CliRun run = RunCli(QStringList{"discover"} + arguments);
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.err.contains(message.toUtf8()), qPrintable(run.Describe()));
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"

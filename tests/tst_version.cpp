// The program's version information: `quillon --version` and `--help` print
// and exit without a window and without a display; the metadata the program
// sets for itself.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "app/AppInfo.h"

using namespace quillon;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with no window system at all: no display, no platform
// chosen. Anything that needs one fails instead of printing.
Run RunProgram(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("QUILLON_BIN"), arguments);
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

class TestVersion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!qEnvironmentVariableIsEmpty("QUILLON_BIN"), "QUILLON_BIN is not set"); }

    void version_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--version") << "--version";
        QTest::newRow("-v") << "-v";
    }
    void version()
    {
        QFETCH(QString, option);
        const Run run = RunProgram({option});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("quillon 1.0.0.0\nHalvorn Quillon, Halvorn Corp.\n"));
        QCOMPARE(run.err, QString());
    }

    void help()
    {
        const Run run = RunProgram({QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Usage: ")), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("--version")));
        QVERIFY(run.out.contains(QStringLiteral("--help")));
        QVERIFY(run.out.contains(QStringLiteral("Finds the maker's IP devices")));
    }

    // Neither option opens a window: with anything else on the command line
    // the program needs a display, and without one it fails.
    void otherArgumentsNeedTheWindowSystem()
    {
        const Run run = RunProgram({QStringLiteral("--bogus")});
        QVERIFY(run.exitCode != 0);
        QVERIFY(run.out.isEmpty());
    }

    void metadata()
    {
        SetApplicationMetadata();
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Halvorn Corp."));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Halvorn Quillon"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("quillon"));
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"

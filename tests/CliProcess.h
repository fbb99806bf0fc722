// Runs quillon-cli as a child process of a test and collects what it did.
//
// The program is the one named by the environment variable QUILLON_CLI (the
// test registration sets it). Anything that sends must run in a network
// namespace of the test's own (NETNS, or tests/topology/topology.sh).
//
//     const CliRun run = RunCli({"discover", "--format", "json"});
//     QCOMPARE(run.exitCode, 0);
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

struct CliRun {
    int exitCode = -1;  // -1: crashed or did not end in time
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;

    QJsonArray Json() const { return QJsonDocument::fromJson(out).array(); }
    QString Describe() const
    {
        return QString("exit %1 after %2 ms\nstdout: %3\nstderr: %4")
            .arg(exitCode)
            .arg(elapsedMs)
            .arg(QString::fromUtf8(out.left(3000)), QString::fromUtf8(err.left(3000)));
    }
};

// The environment entry that gives the simulator's default password.
inline const QString Password = "QUILLON_PASSWORD=admin";

// The devices of a JSON output, by their "mac".
inline QMap<QString, QJsonObject> ByMac(const QJsonArray& array)
{
    QMap<QString, QJsonObject> byMac;
    for (const QJsonValue& v : array)
        byMac.insert(v.toObject()["mac"].toString(), v.toObject());
    return byMac;
}

inline QString CliProgram() { return qEnvironmentVariable("QUILLON_CLI"); }

// `environment` adds to (or, with an empty value, removes from) the test's
// environment; QUILLON_PASSWORD is removed unless given. Standard input is
// `input` (not a terminal).
inline CliRun RunCli(const QStringList& arguments, const QStringList& environment = {},
                     const QByteArray& input = {}, int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QUILLON_PASSWORD");
    for (const QString& entry : environment) {
        const qsizetype equals = entry.indexOf('=');
        if (entry.mid(equals + 1).isEmpty())
            env.remove(entry.left(equals));
        else
            env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    CliRun run;
    QElapsedTimer clock;
    clock.start();
    process.start(CliProgram(), arguments);
    if (!process.waitForStarted(5000)) {
        run.err = "cannot start " + CliProgram().toUtf8() + ": " + process.errorString().toUtf8();
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    // Events keep flowing meanwhile, so that a simulator started by the test
    // has its output read and never blocks on a full pipe.
    bool finished = false;
    while (!(finished = process.waitForFinished(20)) && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents();
    if (!finished) {
        process.kill();
        process.waitForFinished(3000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.elapsedMs = clock.elapsed();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

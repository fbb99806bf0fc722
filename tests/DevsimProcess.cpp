/*
 * Starts quillon-devsim, directly or through a launcher command, and turns its output into what
 * the tests wait on. Standard output is split into complete lines and stderr is gathered as text.
 * ReadOutput is the one place output is drained, and every waiting or reporting call runs it
 * first, so lines that arrived earlier are still seen. Start clears the previous run's lines and
 * errors, then blocks until a line contains " listening on ". Stop sends SIGTERM and accepts only
 * a normal exit with status 0. error_ keeps the reason for the last failure, and ErrorText joins
 * it with stderr.
 */
#include "DevsimProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

DevsimProcess::~DevsimProcess()
{
    // Only a simulator that is still running is killed, and the destructor then waits up to 3 s
    // for it to end.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString DevsimProcess::Program() { return qEnvironmentVariable("QUILLON_DEVSIM"); }

void DevsimProcess::ReadOutput()
{
    pending_ += process_.readAllStandardOutput();
    // The bytes after the last line feed stay in pending_ until a later read completes them:
    // reading "a\nb" yields the line "a" and keeps "b".
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromLocal8Bit(pending_.left(end)));
        pending_.remove(0, end + 1);
    }
    stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
}

bool DevsimProcess::Start(const QStringList& arguments, int timeoutMs)
{
    lines_.clear();
    pending_.clear();
    error_.clear();
    stderr_.clear();
    if (Program().isEmpty()) {
        error_ = "QUILLON_DEVSIM is not set";
        return false;
    }
    // With a launcher, its first entry is the program. The rest of it, then the simulator's path,
    // then the arguments, become the arguments: {"ip","netns","exec","A"} runs "ip netns exec A
    // <simulator> --count 3".
    if (launcher_.isEmpty())
        process_.start(Program(), arguments);
    else
        process_.start(launcher_.first(), launcher_.mid(1) + QStringList{Program()} + arguments);
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = "cannot start " + Program() + ": " + process_.errorString();
        return false;
    }
    if (!WaitForLine(" listening on ", timeoutMs)) {
        // A process that has already ended tells an early exit apart from silence.
        error_ = process_.state() == QProcess::NotRunning
                     ? QString("the simulator ended with exit status %1 before listening").arg(process_.exitCode())
                     : QString("no listening line within %1 ms").arg(timeoutMs);
        return false;
    }
    return true;
}

bool DevsimProcess::Stop(int timeoutMs)
{
    if (process_.state() == QProcess::NotRunning) {
        ReadOutput();
        error_ = QString("the simulator had already ended, exit status %1").arg(process_.exitCode());
        return false;
    }
    process_.terminate();  // SIGTERM
    // When SIGTERM is not obeyed in time, the simulator is killed but Stop still returns false.
    if (!process_.waitForFinished(timeoutMs)) {
        error_ = QString("the simulator did not end within %1 ms of SIGTERM").arg(timeoutMs);
        process_.kill();
        process_.waitForFinished(3000);
        return false;
    }
    // Reading after the end keeps the lines printed during shutdown in Lines().
    ReadOutput();
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
        error_ = QString("the simulator ended with exit status %1 (%2)")
                     .arg(process_.exitCode())
                     .arg(process_.exitStatus() == QProcess::NormalExit ? "normal exit" : "crashed");
        return false;
    }
    return true;
}

bool DevsimProcess::WaitForLine(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Lines already scanned are skipped in later rounds; the first round starts at 0, so lines
    // received before the call count too.
    qsizetype checked = 0;
    for (;;) {
        ReadOutput();
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked].contains(text))
                return true;
        }
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // qMax keeps the wait at least 1 ms, so a deadline just reached never turns into a wait of
        // 0 or -1 (waitForReadyRead(-1) waits without limit).
        process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
}

int DevsimProcess::DiscoveryRepliesSent(int index, int timeoutMs)
{
    // Matches " discovery -> no repl…" as well as " discovery -> 3 repl…"; "no" is read as 0.
    static const QRegularExpression report(QStringLiteral(" discovery -> (no|\\d+) repl"));
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        ReadOutput();
        // Each round recounts every report from the first line; the post-increment compares before
        // counting, so index 1 returns the second report.
        int seen = 0;
        for (const QString& line : lines_) {
            const QRegularExpressionMatch match = report.match(line);
            if (match.hasMatch() && seen++ == index)
                return match.captured(1) == QLatin1String("no") ? 0 : match.captured(1).toInt();
        }
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
            return -1;
        process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
}

QStringList DevsimProcess::Lines()
{
    ReadOutput();
    return lines_;
}

QString DevsimProcess::ErrorText()
{
    ReadOutput();
    return stderr_.isEmpty() ? error_ : error_ + "; stderr: " + stderr_.trimmed();
}

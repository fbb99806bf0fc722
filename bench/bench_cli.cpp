// bench_cli: quillon-cli against the simulator, with bench_cli_baseline
// doing the least the same job needs, in turns, in the same run.
//
//   bench_cli [--repeats R] [--devices N] [--fleet M] [--delay MS]
//             [--jitter MS] [--parallel 1,8,32]
//
// 1. Discovery of N (10,000) simulated devices that answer at once (the
//    simulator's --burst): quillon-cli discover --expect N to JSON and to
//    NDJSON, and the baseline, R runs each in turns. Per run: the time from
//    the kernel's receive time of the last reply to the output written, and
//    to the process's end.
// 2. Provisioning of M (500) devices whose replies wait --delay plus up to
//    --jitter ms: quillon-cli provision with every device moved to a new
//    address and description, at each --parallel, against a fresh simulator
//    each time; the devices must all end "verified". Per run: the whole
//    run (start to end, discovery's 1.5 s included), and the sending phase
//    (first request to the last outcome, verification included) against
//    the baseline's sending phase (requests and replies only) at the same
//    parallelism.
//
// Prints markdown tables. Run it inside a loopback-only network namespace
// (scripts/bench.sh does); it refuses to run elsewhere.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <climits>
#include <ctime>

#include "bench/BenchCommon.h"
#include "bench/BenchQt.h"

using namespace quillon::bench;

namespace {

// Reads the CLOCK_REALTIME wall clock in nanoseconds. This is the clock the baseline uses for its
// timing lines, so the values it prints can be subtracted from startNs and endNs taken here.
std::int64_t RealtimeNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Converts nanoseconds to milliseconds as a double, e.g. 1,500,000 ns gives 1.5.
double Ms(std::int64_t ns) { return double(ns) / 1e6; }

// Holds the result of one child process. ok is true only for a normal exit with code 0 that also
// printed a timing line. timing holds that line's key/value pairs, and T returns 0 for a missing
// key.
struct Run {
    bool ok = false;
    std::int64_t startNs = 0, endNs = 0;
    QMap<QString, QString> timing;
    QByteArray out;
    QString error;
    std::int64_t T(const char* name) const { return timing.value(name).toLongLong(); }
};

// Runs the program to completion and blocks while it runs, with standard output written to
// outFile. QUILLON_CLI_TIMING asks for the timing line on standard error. startNs is taken just
// before the launch, so whole-run times include process start-up.
Run Start(const QString& program, const QStringList& arguments, const QString& outFile, int timeoutMs = 120000)
{
    Run run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLON_CLI_TIMING", "1");
    env.insert("QUILLON_PASSWORD", "admin");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(outFile);
    run.startNs = RealtimeNs();
    process.start(program, arguments);
    // If the process fails to start or outlives the timeout, it is killed and reaped so that it
    // cannot overlap the next run. endNs then stays 0 and timing stays empty.
    if (!process.waitForStarted(5000) || !process.waitForFinished(timeoutMs)) {
        run.error = program + ": " + process.errorString();
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    run.endNs = RealtimeNs();
    const QByteArray err = process.readAllStandardError();
    // Every line of standard error is scanned and the last one containing "timing: " wins. The 8
    // characters of that prefix are skipped before the rest is parsed as key=value pairs.
    for (const QString& line : QString::fromUtf8(err).split('\n')) {
        const qsizetype at = line.indexOf("timing: ");
        if (at >= 0)
            run.timing = KeyValues(line.mid(at + 8));
    }
    // The output is read back even when the run failed, but callers only use it when ok is set.
    QFile file(outFile);
    if (file.open(QIODevice::ReadOnly))
        run.out = file.readAll();
    // A missing timing line counts as failure, just like a nonzero exit. The error message keeps
    // only the last 600 bytes of standard error.
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && !run.timing.isEmpty();
    if (!run.ok)
        run.error = QString("%1 ended with %2: %3").arg(program).arg(process.exitCode()).arg(QString::fromUtf8(err.right(600)));
    return run;
}

// The simulator, started and waited for until it listens.
struct Simulator {
    QProcess process;
    bool Start(const QString& program, const QStringList& arguments)
    {
        // The simulator's standard error goes straight to ours, while its standard output stays
        // readable so the "listening" line can be seen.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments + QStringList{"--quiet"});
        if (!process.waitForStarted(5000))
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Collects standard output until "listening" appears. It gives up after 5 s in total, or
        // when no data arrives for 5 s. A false return still leaves the destructor to stop the
        // process.
        while (!out.contains("listening") && clock.elapsed() < 5000 && process.waitForReadyRead(5000))
            out += process.readAllStandardOutput();
        return out.contains("listening");
    }
    // Terminates the simulator, then kills it if it has not exited after 3 s. Each Simulator lives
    // in its own block, so it is gone before the next block starts another.
    ~Simulator()
    {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Splits comma-separated numbers, e.g. "1,8,32" gives {1, 8, 32}. Empty parts are skipped, and a
// non-numeric part becomes 0.
QList<int> IntList(const QString& text)
{
    QList<int> values;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    // The network check comes first, before any process is started.
    RequireLoopbackOnly("bench_cli");
    QCoreApplication app(argc, argv);
    int repeats = 5, devices = 10000, fleet = 500, delay = 20, jitter = 20;
    QList<int> parallels{1, 8, 32};
    const QStringList args = app.arguments();
    // Arguments are read as flag/value pairs. An unknown flag skips its value, and a final flag
    // with no value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const QString& v = args[i + 1];
        if (a == "--repeats")
            repeats = v.toInt();
        else if (a == "--devices")
            devices = v.toInt();
        else if (a == "--fleet")
            fleet = v.toInt();
        else if (a == "--delay")
            delay = v.toInt();
        else if (a == "--jitter")
            jitter = v.toInt();
        else if (a == "--parallel")
            parallels = IntList(v);
    }
    const QString cli = QDir::cleanPath(Sibling("../cli/quillon-cli"));
    const QString devsim = QDir::cleanPath(Sibling("../tools/devsim/quillon-devsim"));
    const QString baseline = Sibling("bench_cli_baseline");
    // Every run writes into the same "out" file, overwriting it. The temporary directory is
    // removed when main returns.
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    bool failed = false;

    // 1. Discovery to JSON.
    {
        Simulator sim;
        if (!sim.Start(devsim, {"--count", "0", "--burst", QString::number(devices)})) {
            std::fprintf(stderr, "bench_cli: the simulator did not start\n");
            return 1;
        }
        struct Kind {
            const char* label;
            QString program;
            QStringList arguments;
            std::vector<double> toOutput, toEnd, total;
            int minDevices = INT_MAX;
        };
        const QString n = QString::number(devices);
        const QStringList cliArgs{"discover", "--expect", n, "--wait", "20000"};
        // The baseline must stay last, because the ratio column divides by kinds.back().
        std::vector<Kind> kinds{{"quillon-cli discover --format json", cli, cliArgs + QStringList{"--format", "json"}, {}, {}, {}},
                                {"quillon-cli discover --format ndjson", cli, cliArgs + QStringList{"--format", "ndjson"}, {}, {}, {}},
                                {"baseline (recvmsg, printf)", baseline, {"discover", n}, {}, {}, {}}};
        // Each repeat runs all three kinds in turn, so slow periods of the machine are spread
        // across them instead of hitting one kind.
        for (int r = 0; r < repeats; ++r) {
            for (Kind& kind : kinds) {
                const Run run = Start(kind.program, kind.arguments, out);
                if (!run.ok) {
                    std::fprintf(stderr, "bench_cli: %s\n", qPrintable(run.error));
                    failed = true;
                    // A failed run adds no sample and marks the exit code, but the tables are
                    // still printed.
                    continue;
                }
                // NDJSON is counted by its newlines and JSON by its array size. Output that fails
                // to parse as JSON counts as 0 devices.
                int listed = 0;
                if (kind.arguments.contains("ndjson"))
                    listed = run.out.count('\n');
                else
                    listed = int(QJsonDocument::fromJson(run.out).array().size());
                kind.minDevices = std::min(kind.minDevices, listed);
                kind.toOutput.push_back(Ms(run.T("output_done_ns") - run.T("last_reply_ns")));
                // endNs is taken here after the child has been reaped, so this includes the
                // child's exit, unlike output_done_ns.
                kind.toEnd.push_back(Ms(run.endNs - run.T("last_reply_ns")));
                kind.total.push_back(Ms(run.endNs - run.startNs));
            }
        }
        std::printf("\n### Discovery of %d devices (median of %d runs)\n\n", devices, repeats);
        std::printf("| program | devices listed (min) | last reply → output written ms | last reply → process ended ms "
                    "| start → end ms | ratio to baseline (→ ended) |\n|---|---|---|---|---|---|\n");
        // If the baseline has no positive median, the ratio column prints 0 instead of dividing by
        // it.
        const double base = Median(kinds.back().toEnd);
        for (const Kind& kind : kinds)
            std::printf("| %s | %d | %.1f | %.1f | %.1f | %.2f |\n", kind.label,
                        kind.minDevices == INT_MAX ? 0 : kind.minDevices, Median(kind.toOutput), Median(kind.toEnd),
                        Median(kind.total), base > 0 ? Median(kind.toEnd) / base : 0);
    }

    // 2. Provisioning.
    QByteArray plan = "mac,ip,description\n";
    for (int i = 1; i <= fleet; ++i)
        plan += QString("02-4B-7E-%1-%2-%3")
                    .arg(i >> 16, 2, 16, QChar('0'))
                    .arg((i >> 8) & 0xFF, 2, 16, QChar('0'))
                    .arg(i & 0xFF, 2, 16, QChar('0'))
                    .toUpper()
                    .toUtf8() +
                QString(",127.20.%1.%2,Bench %3\n").arg(i / 250).arg(i % 250 + 1).arg(i).toUtf8();
    const QString planPath = dir.filePath("plan.csv");
    {
        QFile file(planPath);
        // A failed or short write of the plan ends the benchmark with code 1 and no message.
        if (!file.open(QIODevice::WriteOnly) || file.write(plan) != plan.size())
            return 1;
    }
    const QStringList simArgs{"--count", QString::number(fleet), "--delay", QString::number(delay), "--jitter",
                              QString::number(jitter)};
    std::printf("\n### Provisioning %d devices, replies delayed %d ms + 0..%d ms (median of the runs)\n\n", fleet,
                delay, jitter);
    std::printf("| --parallel | runs | verified (min) | whole run s | discovery s | sending and verifying s | "
                "baseline sending s | ratio | verifying discoveries | retransmissions |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    for (const int parallel : parallels) {
        // Parallelism 1 runs once. Every other setting runs repeats/2+1 times, so 5 repeats gives
        // 3 runs.
        const int runs = parallel == 1 ? 1 : std::max(1, repeats / 2 + 1);
        std::vector<double> whole, discovery, sending, base, verifies, retransmissions;
        int minVerified = INT_MAX;
        for (int r = 0; r < runs; ++r) {
            {
                // Each run of the CLI and of the baseline gets its own fresh simulator, so the
                // addresses the CLI changed do not carry over into the baseline's run.
                Simulator sim;
                if (!sim.Start(devsim, simArgs))
                    return 1;
                const Run run = Start(cli, {"provision", planPath, "--parallel", QString::number(parallel), "--format",
                                            "json"},
                                      out);
                if (!run.ok) {
                    std::fprintf(stderr, "bench_cli: %s\n", qPrintable(run.error));
                    failed = true;
                    // This continue moves on to the next r, so the baseline run of this round is
                    // skipped too.
                    continue;
                }
                // Counts the plan entries whose reported outcome is exactly "verified".
                int verified = 0;
                for (const QJsonValue& v : QJsonDocument::fromJson(run.out).array())
                    verified += v.toObject()["outcome"].toString() == "verified" ? 1 : 0;
                minVerified = std::min(minVerified, verified);
                // Dividing by 1000 turns milliseconds into seconds for this table.
                whole.push_back(Ms(run.endNs - run.startNs) / 1000);
                // Discovery is measured from this process's launch time to the child's
                // discovery_done_ns.
                discovery.push_back(Ms(run.T("discovery_done_ns") - run.startNs) / 1000);
                sending.push_back(Ms(run.T("run_done_ns") - run.T("first_request_ns")) / 1000);
                // Missing counters read as 0 through T.
                verifies.push_back(double(run.T("verify_discoveries")));
                retransmissions.push_back(double(run.T("retransmissions")));
            }
            {
                Simulator sim;
                if (!sim.Start(devsim, simArgs))
                    return 1;
                // The baseline is given the same fleet size and the same parallelism as the CLI
                // run just before it.
                const Run run = Start(baseline, {"config", QString::number(fleet), QString::number(parallel)}, out);
                if (!run.ok) {
                    std::fprintf(stderr, "bench_cli: %s\n", qPrintable(run.error));
                    failed = true;
                    continue;
                }
                base.push_back(Ms(run.T("run_done_ns") - run.T("first_request_ns")) / 1000);
            }
        }
        std::printf("| %d | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", parallel, runs,
                    minVerified == INT_MAX ? 0 : minVerified, Median(whole), Median(discovery), Median(sending),
                    Median(base), Median(base) > 0 ? Median(sending) / Median(base) : 0, Median(verifies),
                    Median(retransmissions));
        // Flushing makes each row appear as soon as its parallelism finishes.
        std::fflush(stdout);
    }
    // The exit code is 1 if any run failed, even though every table was printed.
    return failed ? 1 : 0;
}

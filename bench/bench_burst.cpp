// bench_burst: N discovery replies, sent as fast as another process can,
// into the real main window (its listener, HandleDatagram, the device table
// and the grid that shows it). Also the memory that the listed devices take.
//
//   bench_burst [--counts 1000,10000,50000] [--repeats 3]
//       runs each count `repeats` times, each in a fresh process, and prints
//       a table of medians.
//   bench_burst --unprivileged [--counts 1000,10000] [--rates 800000,80000,0]
//               [--repeats 3] [--sockets K] [--no-baseline]
//       the window as a normal user: each run's window process drops root
//       (setpriv, to `nobody`) inside the namespace, and its listener asks
//       for no more than a stock system grants (net.core.rmem_max =
//       212,992 bytes; the setting itself is global to the machine, so the
//       program's own request is capped instead). The replies answer the
//       window's Refresh, paced to each rate (replies per second; 0 = as
//       fast as the sender can). A baseline of the same runs as root with
//       the forced 32 MiB buffer runs in turns. Prints a table per rate.
//   bench_burst --child N [--refresh] [--rate R] [--cap BYTES] [--sockets K]
//       one run; prints one RESULT line.
//
// Run it inside a loopback-only network namespace with
// QT_QPA_PLATFORM=offscreen (scripts/bench.sh does both).
#include <QApplication>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>
#include <cinttypes>
#include <numeric>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <malloc.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "app/RefreshRound.h"
#include "bench/BenchCommon.h"
#include "bench/BenchQt.h"
#include "operations/ReplyListener.h"
#include "table/StatusPanels.h"
#include "platform/Dialogs.h"
#include "table/DeviceTable.h"

using namespace quillon;
using namespace quillon::bench;

namespace {

// A stock Debian or Ubuntu system's net.core.rmem_max.
constexpr int StockReceiveBufferLimit = 212992;

// The options of one child run, parsed from --child N and its companion flags in main.
struct ChildOptions {
    int count = 0;
    bool refresh = false;   // the replies answer a Refresh
    double rate = 0;        // replies per second; 0 = unpaced
    int cap = 0;            // the listener asks for at most this (0 = its own request)
    int sockets = 0;        // 0 = the listener's default
};

// Zero leaves the listener's own receive buffer request and socket count unchanged.
ReplyListener::Options ListenerOptions(const ChildOptions& c)
{
    ReplyListener::Options o;
    if (c.cap > 0)
        o.receiveBufferCap = c.cap;
    if (c.sockets > 0)
        o.sockets = c.sockets;
    return o;
}

// One measured run in a fresh process. It sends count replies through bench_sender into a real
// window, waits until rows stop arriving, then prints one RESULT line that the driving process
// parses. It returns 1 when the listener is not bound, the fleet never reports ready, or the
// sender does not finish.
int RunOnce(const ChildOptions& c)
{
    const int count = c.count;
    RequireLoopbackOnly("bench_burst");
    int boxes = 0;
    // Message boxes are counted and printed instead of shown, so a run never blocks on a dialog;
    // the count goes out as boxes=.
    SetBoxHandler([&boxes](BoxKind, const QString& text) {
        ++boxes;
        std::fprintf(stderr, "bench_burst: box: %s\n", qPrintable(text));
    });

    TMainF window(ListenerOptions(c));
    // The global points at this window, which lives on the stack. It is cleared again before the
    // successful return.
    MainF = &window;
    window.show();
    ProcessEventsFor(300);  // shown, painted, settled
    ReplyListener& listener = window.IdUDPServer();
    if (!listener.IsActive()) {
        std::fprintf(stderr, "bench_burst: the listener is not bound\n");
        return 1;
    }

    const long rss0 = RssKiB();
    // This is the malloc figure for in-use small blocks in bytes, read directly rather than
    // through HeapInUseKiB.
    const std::size_t heap0 = mallinfo2().uordblks;
    const UdpCounters kernel0 = ReadUdpCounters();

    int listed = 0;
    std::int64_t firstListed = 0, lastListed = 0, cpuFirst = 0, cpuEnd = 0;
    QEventLoop loop;
    // Panel 1 is set last, once a new row is complete.
    QObject::connect(&window.Status(), &StatusPanels::textChanged, &loop, [&](int panel, const QByteArray&) {
        if (panel != StatusPanels::MessagePanel)
            return;
        const int rows = window.Table().RowCount() - 2;
        if (rows == listed)
            return;
        listed = rows;
        lastListed = MonotonicNs();
        if (firstListed == 0) {
            firstListed = lastListed;
            cpuFirst = ThreadCpuNs();
        }
        // Without --refresh the run can end as soon as every reply is listed. With it, the fleet
        // keeps answering, so the watchdog decides instead.
        if (listed == count && !c.refresh)
            loop.quit();
    });

    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool senderDone = false;
    QObject::connect(&sender, &QProcess::finished, &loop, [&senderDone] { senderDone = true; });
    // With --refresh: the rows and drops of the first wave, when the window
    // repeats its request by itself.
    int listedFirst = -1;
    std::uint64_t dropsFirst = 0;
    std::int64_t lastActivity = 0;
    std::uint64_t activity = 0;
    // When the window repeats its Refresh by itself, the rows and drops up to that moment are kept
    // as the first wave.
    QObject::connect(&window.Round(), &RefreshRound::repeatSent, &loop, [&] {
        listedFirst = listed;
        dropsFirst = window.Round().DropsBeforeRepeat();
    });
    // Lost replies never come: stop 2 s after the sender ended with no new row.
    QTimer watchdog;
    std::int64_t quietSince = 0;
    int listedAtCheck = -1;
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        const std::int64_t now = MonotonicNs();
        if (c.refresh) {
            // The fleet answers every request until it is ended: the run is
            // over when the port has been quiet for 1.5 s (the automatic
            // repeat comes 0.25 s after a quiet port).
            const std::uint64_t a = listener.Received() + listener.KernelDrops() + std::uint64_t(listed);
            if (a != activity || lastActivity == 0) {
                activity = a;
                lastActivity = now;
            } else if (now - lastActivity > 1500000000LL) {
                loop.quit();
            }
            return;
        }
        // The 2 s quiet period starts only once the sender has ended, and each new row restarts
        // it.
        if (!senderDone || listed != listedAtCheck) {
            listedAtCheck = listed;
            quietSince = now;
        } else if (now - quietSince > 2000000000LL) {
            loop.quit();
        }
    });
    // Whatever the watchdog sees, no run lasts more than 120 s.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // hard cap
    QStringList senderArguments = {QStringLiteral("replies"), QString::number(count)};
    // The rate is passed as a whole number, so 800000.0 becomes "800000"; an unpaced run passes no
    // --rate.
    if (c.rate > 0)
        senderArguments << QStringLiteral("--rate") << QString::number(c.rate, 'f', 0);
    if (c.refresh)
        senderArguments << QStringLiteral("--answer");
    sender.start(Sibling("bench_sender"), senderArguments);
    std::uint64_t dropsBefore = 0;
    if (c.refresh) {
        // The fleet is ready when it says so; then Refresh is pressed.
        QByteArray ready;
        // Output is gathered until the fleet's "ready" line appears, waiting up to 10 s per read.
        // Pressing Refresh earlier could send requests before anyone answers.
        while (!ready.contains("ready\n") && sender.waitForReadyRead(10000))
            ready += sender.readAll();
        if (!ready.contains("ready\n")) {
            std::fprintf(stderr, "bench_burst: the fleet did not start\n");
            return 1;
        }
        // Listener drops are measured from here, so only drops after Refresh count.
        dropsBefore = listener.KernelDropsNow();
        window.BtnRefresh->click();
    }
    watchdog.start(50);
    loop.exec();
    cpuEnd = ThreadCpuNs();
    watchdog.stop();
    if (c.refresh) {
        // The fleet answers until it is ended, so in refresh mode it is always terminated rather
        // than awaited.
        sender.terminate();
        sender.waitForFinished(5000);
    } else if (!senderDone && !sender.waitForFinished(30000)) {
        std::fprintf(stderr, "bench_burst: the sender did not finish\n");
        return 1;
    }
    // With --refresh the first round's line comes first.
    QString sentLine;
    // With --refresh the first "sent=" line is kept (the first round). Otherwise the last one
    // wins. The prefix stays on, so KeyValues finds a "sent" key.
    for (const QString& line : QString::fromLocal8Bit(sender.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("sent=")) && (sentLine.isEmpty() || !c.refresh))
            sentLine = line;
    }
    const auto sent = KeyValues(sentLine);
    // When no repeat was sent, the whole run is the first wave.
    if (listedFirst < 0) {
        listedFirst = listed;
        dropsFirst = listener.KernelDropsNow() - dropsBefore;
    }
    ProcessEventsFor(300);  // let the grid catch up before memory is read

    // The first wave's rows in the order the replies were sent (device
    // numbers rising); rows the repeat adds come after them.
    int inOrder = 1;
    // Each listed MAC must be greater than the row above it. One equal or lower pair sets in_order
    // to 0. Rows added by a repeat lie beyond listedFirst and are not checked.
    for (int row = 2; row <= std::min(listed, listedFirst); ++row) {
        if (window.Table().Cell(DeviceTable::ColMac, row) <= window.Table().Cell(DeviceTable::ColMac, row - 1))
            inOrder = 0;
    }
    const long rss1 = RssKiB();
    const std::size_t heap1 = mallinfo2().uordblks;
    const UdpCounters kernel1 = ReadUdpCounters();
    const std::int64_t lastSent = sent.value(QStringLiteral("last_ns")).toLongLong();
    const std::int64_t firstSent = sent.value(QStringLiteral("first_ns")).toLongLong();

    // latency_ms is the last listed time minus the sender's last send time, on the same monotonic
    // clock. cpu_per_row_us spreads the CPU after the first row over the listed - 1 rows that
    // follow: 50 ms for 1000 rows is 50.05 µs. The message is percent-encoded because KeyValues
    // splits on spaces.
    std::printf("RESULT n=%d sent=%s listed=%d lost=%d kernel_drops=%" PRId64 " buffer=%d received=%" PRIu64
                " handled=%" PRIu64 " peak_pending=%zu send_ms=%.3f latency_ms=%.3f cpu_per_row_us=%.3f"
                " rss_kib_0=%ld rss_kib_1=%ld heap_0=%zu heap_1=%zu boxes=%d uid=%u sockets=%d listed_first=%d"
                " drops_first=%" PRIu64 " listener_drops=%" PRIu64 " repeated=%d lost_reported=%" PRIu64 " in_order=%d message=%s\n",
                count, qPrintable(sent.value(QStringLiteral("sent"))), listed, count - listed,
                kernel1.rcvbufErrors - kernel0.rcvbufErrors, listener.EffectiveReceiveBuffer(), listener.Received(),
                listener.Handled(), listener.PeakPending(), double(lastSent - firstSent) / 1e6,
                double(lastListed - lastSent) / 1e6,
                listed > 1 ? double(cpuEnd - cpuFirst) / 1e3 / double(listed - 1) : 0.0, rss0, rss1, heap0, heap1,
                boxes, unsigned(::geteuid()), listener.SocketCount(), listedFirst, dropsFirst,
                listener.KernelDropsNow() - dropsBefore, window.Round().Repeated() ? 1 : 0,
                window.Round().LostReported(), inOrder,
                window.Status().Text(StatusPanels::MessagePanel).toPercentEncoding().constData());
    std::fflush(stdout);
    MainF = nullptr;
    return 0;
}

// Runs each count repeats times, each in a fresh child with a 180 s limit, and prints a Markdown
// table. A failed run is skipped and makes the exit code 1, while the remaining runs still go
// ahead.
int Drive(const QList<int>& counts, int repeats)
{
    struct Row {
        int n = 0;
        std::vector<double> listed, lost, drops, latency, cost, bytesPerDevice, heapPerDevice, peak, sendMs;
        int buffer = 0;
    };
    std::vector<Row> rows;
    bool failed = false;
    for (int n : counts) {
        Row row;
        row.n = n;
        for (int r = 0; r < repeats; ++r) {
            const QString line = RunChild({QStringLiteral("--child"), QString::number(n)}, 180000);
            if (line.isEmpty()) {
                failed = true;
                continue;
            }
            std::fprintf(stderr, "  run N=%d: %s\n", n, qPrintable(line));
            const auto v = KeyValues(line);
            auto d = [&v](const char* k) { return v.value(QString::fromLatin1(k)).toDouble(); };
            const double listed = d("listed");
            row.listed.push_back(listed);
            row.lost.push_back(d("lost"));
            row.drops.push_back(d("kernel_drops"));
            row.latency.push_back(d("latency_ms"));
            row.cost.push_back(d("cpu_per_row_us"));
            row.peak.push_back(d("peak_pending"));
            row.sendMs.push_back(d("send_ms"));
            if (listed > 0) {
                // RSS grows in KiB. A growth of 5000 KiB over 10000 rows gives 5000 * 1024 / 10000
                // = 512 bytes per device. The heap figures are already in bytes. Runs that listed
                // nothing add no per-device figure.
                row.bytesPerDevice.push_back((d("rss_kib_1") - d("rss_kib_0")) * 1024 / listed);
                row.heapPerDevice.push_back((d("heap_1") - d("heap_0")) / listed);
            }
            // The buffer shown is that of the last successful run for this count.
            row.buffer = int(d("buffer"));
        }
        rows.push_back(row);
    }

    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto least = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    // Rows listed take the least run and lost, drops and peak take the worst; the other columns
    // are medians.
    std::printf("\n### Burst into the main window (%d runs per N, medians; lost = worst run)\n\n", repeats);
    std::printf("| N | rows listed (min) | lost (max) | kernel drops (max) | effective buffer | send time ms | "
                "last sent -> last listed ms | UI CPU per row us | peak pending (max) | RSS per device B | heap per device B |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        std::printf("| %d | %.0f | %.0f | %.0f | %d MiB | %.1f | %.1f | %.2f | %.0f | %.0f | %.0f |\n", r.n,
                    least(r.listed), worst(r.lost), worst(r.drops), r.buffer / (1024 * 1024), Median(r.sendMs),
                    Median(r.latency), Median(r.cost), worst(r.peak), Median(r.bytesPerDevice),
                    Median(r.heapPerDevice));
    }
    // The cost per row at the largest count is divided by that at the smallest. This ratio is
    // printed only when the two counts differ and the smaller one has a nonzero median.
    const Row* small = nullptr;
    const Row* large = nullptr;
    for (const Row& r : rows) {
        if (small == nullptr || r.n < small->n)
            small = &r;
        if (large == nullptr || r.n > large->n)
            large = &r;
    }
    if (small != nullptr && large != nullptr && small != large && Median(small->cost) > 0) {
        std::printf("\nUI CPU per row at N=%d / at N=%d: %.2f (target <= 1.5)\n", large->n, small->n,
                    Median(large->cost) / Median(small->cost));
    }
    return failed ? 1 : 0;
}

// Only the two exact rates the defaults use get a line-speed label. Any other positive rate prints
// as replies per second.
QString PacingName(double rate)
{
    if (rate <= 0)
        return QStringLiteral("unpaced");
    if (rate == 800000)
        return QStringLiteral("1 Gbit/s (800,000/s)");
    if (rate == 80000)
        return QStringLiteral("100 Mbit/s (80,000/s)");
    return QStringLiteral("%1/s").arg(rate, 0, 'f', 0);
}

// Runs one child, as `nobody` when `unprivileged`, and returns its RESULT
// line (empty on failure). The unprivileged child runs a copy of this
// program and the sender in `runtimeDir`, which `nobody` owns, so that the
// build folder need not be open to it.
QString RunChildAs(bool unprivileged, const QStringList& arguments, const QString& runtimeDir)
{
    // Output is read only for the RESULT line. Stderr is forwarded, so a child's own messages
    // reach the terminal.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (unprivileged) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        child.setProcessEnvironment(env);
        // setpriv runs the copy as uid and gid 65534, with supplementary groups cleared and every
        // capability removed from the inheritable and bounding sets. The copy's application folder
        // is runtimeDir, so its Sibling lookup finds the copied sender there.
        child.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"),
                                QStringLiteral("--bounding-set=-all"), QStringLiteral("--"),
                                QDir(runtimeDir).filePath(QStringLiteral("bench_burst"))} +
                        arguments);
    } else {
        // The root baseline runs this program in place, with no copy and no change of user.
        child.start(QCoreApplication::applicationFilePath(), arguments);
    }
    return ChildResult(child, arguments, 180000);
}

// Runs each count and rate repeats times as `nobody`, capped at the stock buffer limit. When
// baseline is on, each unprivileged run is followed by a root run of the same settings. It then
// prints one table row for each combination.
int DriveUnprivileged(const QList<int>& counts, const QList<double>& rates, int repeats, const QStringList& extra,
                      bool baseline)
{
    QTemporaryDir runtime;
    // The folder must exist and be handed to uid 65534. If any of this, a copy or the 0755
    // permission fails, the whole drive stops with 1.
    bool prepared = runtime.isValid() && ::chown(runtime.path().toLocal8Bit().constData(), 65534, 65534) == 0;
    for (const char* program : {"bench_burst", "bench_sender"}) {
        const QString copy = QDir(runtime.path()).filePath(QString::fromLatin1(program));
        prepared = prepared && QFile::copy(Sibling(program), copy) &&
                   QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                   QFile::ExeOther);
    }
    if (!prepared) {
        std::fprintf(stderr, "bench_burst: cannot prepare a folder for the unprivileged runs\n");
        return 1;
    }
    struct Row {
        int n = 0;
        double rate = 0;
        bool unprivileged = true;
        std::vector<double> listedFirst, lost, drops, repeated, listed, reported, sendMs, inOrder;
        int buffer = 0;
        int sockets = 0;
        unsigned uid = 0;
        int runs = 0;
    };
    std::vector<Row> rows;
    bool failed = false;
    for (int n : counts) {
        for (double rate : rates) {
            Row unpriv, root;
            unpriv.n = root.n = n;
            unpriv.rate = root.rate = rate;
            root.unprivileged = false;
            for (int r = 0; r < repeats; ++r) {
                // The unprivileged and root runs alternate inside each repeat, so a slow stretch
                // of the machine affects both alike.
                for (Row* row : {&unpriv, &root}) {
                    if (!row->unprivileged && !baseline)
                        continue;
                    QStringList arguments = {QStringLiteral("--child"), QString::number(n), QStringLiteral("--refresh"),
                                             QStringLiteral("--rate"), QString::number(rate, 'f', 0)};
                    // Only the unprivileged run gets the cap and the extra listener options. The
                    // baseline keeps the listener's own request.
                    if (row->unprivileged)
                        arguments << QStringLiteral("--cap") << QString::number(StockReceiveBufferLimit) << extra;
                    const QString line = RunChildAs(row->unprivileged, arguments, runtime.path());
                    if (line.isEmpty()) {
                        failed = true;
                        continue;
                    }
                    std::fprintf(stderr, "  run N=%d rate=%.0f %s: %s\n", n, rate, row->unprivileged ? "nobody" : "root",
                                 qPrintable(line));
                    const auto v = KeyValues(line);
                    auto d = [&v](const char* k) { return v.value(QString::fromLatin1(k)).toDouble(); };
                    row->listedFirst.push_back(d("listed_first"));
                    // Loss is judged on the first wave alone, before any repeat could fill the
                    // gaps. For example, 10000 replies with 9200 listed first gives 800.
                    row->lost.push_back(n - d("listed_first"));
                    row->drops.push_back(d("drops_first"));
                    row->repeated.push_back(d("repeated"));
                    row->listed.push_back(d("listed"));
                    // This counts runs that reported any loss, not the number of lost replies.
                    row->reported.push_back(d("lost_reported") > 0 ? 1 : 0);
                    row->sendMs.push_back(d("send_ms"));
                    row->inOrder.push_back(d("in_order"));
                    row->buffer = int(d("buffer"));
                    row->sockets = int(d("sockets"));
                    row->uid = unsigned(d("uid"));
                    ++row->runs;
                }
            }
            rows.push_back(unpriv);
            if (baseline)
                rows.push_back(root);
        }
    }

    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto least = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    std::printf("\n### Burst answering one Refresh, the window as a normal user (%d runs each, medians; worst = worst run)\n\n",
                repeats);
    std::printf("Normal user: the window process runs as `nobody` (privileges dropped inside the namespace) and its "
                "listener asks for at most %d bytes per socket, what a stock net.core.rmem_max grants (the setting is "
                "global to the machine, so the request is capped instead). Baseline: the same runs as root "
                "(forced 32 MiB buffer), in turns.%s\n\n",
                StockReceiveBufferLimit, extra.isEmpty() ? "" : qPrintable(QStringLiteral(" Listener options: ") + extra.join(QLatin1Char(' ')) + QStringLiteral(".")));
    std::printf("| N | pacing | send time ms | run as | effective buffer | first wave: rows listed | lost (median) | lost (worst) | "
                "kernel drops (max) | repeat sent (runs) | after the repeat: rows (min) | loss reported (runs) | first wave in order (runs) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const QString who = r.unprivileged ? QStringLiteral("nobody (uid %1)").arg(r.uid) : QStringLiteral("root (baseline)");
        // Buffers of 1 MiB or more print in MiB with one decimal, smaller ones in whole KiB.
        // 212992 bytes prints as "208 KiB".
        const QString buffer = r.buffer >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(r.buffer / (1024.0 * 1024.0), 0, 'f', 1)
                                                       : QStringLiteral("%1 KiB").arg(r.buffer / 1024);
        // Repeats, repeat-sent runs, loss-reported runs and in-order runs print as sums out of the
        // run count; rows after the repeat take the least run.
        std::printf("| %d | %s | %.1f | %s | %s in %d socket%s | %.0f | %.0f | %.0f | %.0f | %.0f of %d | %.0f | %.0f of %d | %.0f of %d |\n", r.n,
                    qPrintable(PacingName(r.rate)), Median(r.sendMs), qPrintable(who), qPrintable(buffer), r.sockets,
                    r.sockets == 1 ? "" : "s", Median(r.listedFirst), Median(r.lost), worst(r.lost), worst(r.drops),
                    sum(r.repeated), r.runs, least(r.listed), sum(r.reported), r.runs, sum(r.inOrder), r.runs);
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // This returns the argument after a flag, or an empty text when the flag is missing or last.
    // An empty text converts to 0, which keeps the child's defaults.
    auto value = [&args](const char* name) -> QString {
        const auto at = args.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    const auto childAt = args.indexOf(QStringLiteral("--child"));
    // A child is recognised by --child with a count after it. It skips the drive options and the
    // loopback check here, because RunOnce makes its own check.
    if (childAt > 0 && childAt + 1 < args.size()) {
        ChildOptions c;
        c.count = args[childAt + 1].toInt();
        c.refresh = args.contains(QStringLiteral("--refresh"));
        c.rate = value("--rate").toDouble();
        c.cap = value("--cap").toInt();
        c.sockets = value("--sockets").toInt();
        return RunOnce(c);
    }

    const bool unprivileged = args.contains(QStringLiteral("--unprivileged"));
    QList<int> counts = unprivileged ? QList<int>{1000, 10000} : QList<int>{1000, 10000, 50000};
    QList<double> rates = {800000, 80000, 0};
    int repeats = 3;
    QStringList extra;
    // A flag with no value after it is ignored, because the loop stops one short of the end. A
    // count or rate that does not parse becomes 0.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--counts")) {
            counts.clear();
            for (const QString& c : args[i + 1].split(QLatin1Char(',')))
                counts << c.toInt();
        } else if (args[i] == QStringLiteral("--rates")) {
            rates.clear();
            for (const QString& r : args[i + 1].split(QLatin1Char(',')))
                rates << r.toDouble();
        } else if (args[i] == QStringLiteral("--repeats")) {
            repeats = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QStringLiteral("--sockets")) {
            // --sockets is passed on only to the unprivileged runs, through extra.
            extra << args[i] << args[i + 1];
        }
    }
    // The guard runs before any child is started, so the drivers refuse to run when the namespace
    // has any interface besides loopback.
    RequireLoopbackOnly("bench_burst");
    // The baseline is on unless --no-baseline is given.
    if (unprivileged)
        return DriveUnprivileged(counts, rates, repeats, extra, !args.contains(QStringLiteral("--no-baseline")));
    return Drive(counts, repeats);
}

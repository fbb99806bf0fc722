/*
 * Floods the main window's reply listener from a separate sender process and measures how the
 * window copes. Counters, memory and the table's row count are read before the run, so every
 * figure is a difference that leaves out earlier traffic. While the sender runs, a sampler thread
 * tracks peak RSS and heap, a 10 ms timer measures how late the event loop fires it, and a second
 * thread posts calls to measure how long they wait. A local event loop ends on a settle check, a
 * time-out or a sender error. Then the threads are joined and the sender's own report is read.
 */
#include "bench/FloodRun.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/MainWindow.h"
#include "bench/BenchCommon.h"
#include "bench/BenchQt.h"
#include "operations/ReplyListener.h"
#include "table/DeviceTable.h"

namespace quillon::bench {

namespace {

// Nearest rank, rounded: for 200 values and p = 0.99 the index is size_t(0.99 * 199 + 0.5) = 197.
// The min keeps p = 1 inside the vector, and an empty input gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto i = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

}  // namespace

FloodFigures RunFlood(TMainF& window, const FloodSettings& settings)
{
    FloodFigures f;
    ReplyListener& listener = window.IdUDPServer();
    const int rowsBefore = window.Table().RowCount() - 2;
    const UdpCounters kernelBefore = ReadUdpCounters();
    const std::uint64_t receivedBefore = listener.Received();
    const std::uint64_t handledBefore = listener.Handled();
    const std::uint64_t oversizeBefore = listener.DroppedOversize();
    f.rssBeforeKiB = RssKiB();
    f.heapBeforeKiB = HeapInUseKiB();

    // The sampler polls every 10 ms. The peaks start at the figures taken before, so they are
    // never lower than those, and only this thread stores to them until it is joined.
    std::atomic<bool> stop{false};
    std::atomic<long> rssPeak{f.rssBeforeKiB};
    std::atomic<long> heapPeak{f.heapBeforeKiB};
    std::thread sampler([&] {
        while (!stop.load()) {
            const long rss = RssKiB();
            if (rss > rssPeak.load())
                rssPeak.store(rss);
            const long heap = HeapInUseKiB();
            if (heap > heapPeak.load())
                heapPeak.store(heap);
            ::usleep(10000);
        }
    });

    // A 10 ms timer on the user-interface thread: how late does it fire?
    std::vector<double> late;
    // Zero means no tick has fired yet, so the first tick only records its time. After that, ticks
    // 13.5 ms apart add 3.5 ms of lateness, and early ticks count as 0.
    std::int64_t previousTick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = MonotonicNs();
        if (previousTick != 0)
            late.push_back(std::max(0.0, double(now - previousTick) / 1e6 - 10.0));
        previousTick = now;
    });

    // A call posted from another thread every 10 ms, as input from outside
    // would be: how long does it wait?
    QObject pingTarget;
    std::vector<double> pings;
    // The time is taken on the pinger thread, but the queued lambda runs on the thread that owns
    // pingTarget, the one running the event loop. The push therefore measures queueing delay, and
    // only that thread writes to pings.
    std::thread pinger([&] {
        while (!stop.load()) {
            const std::int64_t posted = MonotonicNs();
            QMetaObject::invokeMethod(
                &pingTarget, [&pings, posted] { pings.push_back(double(MonotonicNs() - posted) / 1e6); },
                Qt::QueuedConnection);
            ::usleep(10000);
        }
    });

    QEventLoop loop;
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool senderDone = false;
    // The end of the sender only marks it done. Quitting is left to the check timer, which still
    // waits for the listener to drain.
    QObject::connect(&sender, &QProcess::finished, &loop, [&senderDone] { senderDone = true; });
    QObject::connect(&sender, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError) {
        f.error = QStringLiteral("the sender could not run: ") + sender.errorString();
        loop.quit();
    });

    // Done once the sender has ended, the listener has taken nothing new for
    // half a second and everything taken has been handled.
    std::uint64_t lastReceived = 0;
    std::int64_t stableSince = 0, caughtUp = 0;
    QTimer check;
    // Every 20 ms: while the sender runs, new datagrams arrive, or received and handled differ,
    // the stable clock restarts. caughtUp records the first check that found everything handled
    // after the sender ended.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        const std::int64_t now = MonotonicNs();
        const std::uint64_t received = listener.Received();
        const bool allHandled = listener.Handled() - handledBefore == received - receivedBefore;
        if (!senderDone || received != lastReceived || !allHandled) {
            lastReceived = received;
            stableSince = now;
            caughtUp = 0;
            return;
        }
        if (caughtUp == 0)
            caughtUp = now;
        // Half a second with nothing new counts as settled. This is the only path that sets ok.
        if (now - stableSince > 500000000LL) {
            f.ok = true;
            loop.quit();
        }
    });
    // A time-out quits with an error and leaves ok false, whatever the check had seen.
    QTimer::singleShot(settings.timeoutMs, &loop, [&] {
        f.error = QStringLiteral("time-out");
        loop.quit();
    });

    if (settings.stallMs > 0) {
        // This blocks the user-interface thread for stallMs by sleeping 1 ms at a time, so no
        // events run. Datagrams pile up in the listener and the kernel, and the tick and ping
        // figures show the stall.
        QTimer::singleShot(settings.stallAfterMs, &loop, [&settings] {
            const std::int64_t until = MonotonicNs() + std::int64_t(settings.stallMs) * 1000000;
            while (MonotonicNs() < until)
                ::usleep(1000);
        });
    }
    tick.start();
    check.start(20);
    QStringList arguments = {QStringLiteral("flood"), QString::number(settings.foreign)};
    if (settings.validEvery > 0)
        arguments << QStringLiteral("--valid-every") << QString::number(settings.validEvery);
    arguments << QStringLiteral("--first") << QString::number(settings.firstDevice);
    sender.start(settings.sender, arguments);
    loop.exec();
    // Stopping the timers, then raising the flag and joining both threads, comes before any peak
    // or ping is read. The processEvents call then delivers pings that were queued before the
    // join.
    tick.stop();
    check.stop();
    stop = true;
    pinger.join();
    sampler.join();
    QCoreApplication::processEvents();  // the last pings
    // The sender is still running only after a time-out or an error, and is then killed.
    if (sender.state() != QProcess::NotRunning) {
        sender.kill();
        sender.waitForFinished(5000);
    }

    // LineStartingWith strips "sent=", so it is put back to give KeyValues a "sent" key. With no
    // such line the text is just "sent=", the key's value is empty, and a settled run is then
    // marked as failed.
    const auto sent = KeyValues(LineStartingWith(sender.readAllStandardOutput(), QStringLiteral("sent=")).prepend(QStringLiteral("sent=")));
    f.sentAll = sent.value(QStringLiteral("sent")).toLong();
    f.sentValid = sent.value(QStringLiteral("valid")).toLong();
    const std::int64_t firstSent = sent.value(QStringLiteral("first_ns")).toLongLong();
    const std::int64_t lastSent = sent.value(QStringLiteral("last_ns")).toLongLong();
    f.sendSeconds = double(lastSent - firstSent) / 1e9;
    if (f.ok && sent.value(QStringLiteral("sent")).isEmpty()) {
        f.ok = false;
        f.error = QStringLiteral("the sender reported nothing");
    }
    f.received = listener.Received() - receivedBefore;
    f.handled = listener.Handled() - handledBefore;
    f.droppedOversize = listener.DroppedOversize() - oversizeBefore;
    // The namespace-wide receive-buffer drop count, as a delta over the run.
    f.kernelDrops = ReadUdpCounters().rcvbufErrors - kernelBefore.rcvbufErrors;
    f.peakPending = listener.PeakPending();
    f.listed = window.Table().RowCount() - 2 - rowsBefore;
    f.timerLateMaxMs = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    f.timerLateP99Ms = Percentile(late, 0.99);
    f.pingMaxMs = pings.empty() ? 0 : *std::max_element(pings.begin(), pings.end());
    f.pingP99Ms = Percentile(pings, 0.99);
    f.rssPeakKiB = rssPeak.load();
    f.rssAfterKiB = RssKiB();
    f.heapPeakKiB = heapPeak.load();
    // Both clocks are CLOCK_MONOTONIC in different processes. A last send at 1.000 s and caughtUp
    // at 1.120 s give 120 ms. The result is -1 when either time is missing.
    f.drainAfterSendMs = caughtUp > 0 && lastSent > 0 ? double(caughtUp - lastSent) / 1e6 : -1;
    return f;
}

}  // namespace quillon::bench

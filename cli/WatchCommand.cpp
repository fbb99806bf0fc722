// quillon-cli discover --watch: asks again every interval and prints what
// changed, as NDJSON events, until SIGINT or SIGTERM.
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>

#include "cli/CommandLine.h"
#include "cli/Session.h"
#include "operations/Plan.h"
#include "operations/SavedRows.h"
#include "operations/Watch.h"

namespace quillon::cli {

namespace {

// A 10 s interval unless one is given; no interval may exceed one day (86400 s).
constexpr int DefaultIntervalS = 10;
constexpr int MaxIntervalS = 24 * 3600;
// For example, with 53 missing the closing line names 50 and ends "and 3 more".
constexpr int MaxMissingNamed = 50;  // MACs the closing summary names at most

// SIGINT and SIGTERM write their number to a pipe that the event loop
// watches, so the watch ends between two steps of its own, never inside one.
int stopPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write(), which is async-signal-safe. The pipe is
// non-blocking, so a full pipe drops the byte instead of blocking the handler. The result is
// discarded because the loop needs only one byte.
void OnStopSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

// Installs the stop handlers for its lifetime and puts the previous ones back when destroyed. The
// pipe is a file-scope global because a signal handler can reach nothing else, so only one
// instance may exist at a time.
class StopSignals {
public:
    StopSignals()
    {
        // O_NONBLOCK lets the drain loop end once the pipe is empty and keeps the handler from
        // blocking. O_CLOEXEC keeps both ends out of any child process.
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Stop{ExitEnvironment, QStringLiteral("cannot set up the stop signals")};
        // Value-initialisation leaves sa_flags at zero.
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // The previous dispositions are kept so that the destructor can restore them exactly.
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    // The handlers are restored before the pipe is closed, so a signal that arrives in between
    // never writes to a closed descriptor.
    ~StopSignals()
    {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        // With -1 stored, a late write fails with EBADF instead of landing in a descriptor that
        // has been reused.
        stopPipe[0] = stopPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int ReadEnd() const { return stopPipe[0]; }

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// Reads at most one byte past MaxSavedFileBytes, so an oversized file is detected without loading
// all of it. Each failure becomes a usage-status Stop that names the path.
std::vector<MacBytes> ReadExpected(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Stop{ExitUsage, QStringLiteral("cannot read the expected list %1: %2").arg(path, file.errorString())};
    const QByteArray text = file.read(MaxSavedFileBytes + 1);
    if (text.size() > MaxSavedFileBytes)
        throw Stop{ExitUsage,
                   QStringLiteral("the expected list %1 is larger than %2 MiB").arg(path).arg(MaxSavedFileBytes >> 20)};
    QString error;
    // The list is capped at MaxPlanRows, and `error` carries the reason when no list comes back.
    const auto macs = ReadExpectedMacs(text, MaxPlanRows, &error);
    if (!macs)
        throw Stop{ExitUsage, QStringLiteral("the expected list %1: %2").arg(path, error)};
    return *macs;
}

}  // namespace

// The command line and any expected list are checked before a session is opened, so usage errors
// end the run before anything listens. Only a missing expected device turns the result into
// ExitDeviceFailed.
int RunWatch(const CommandParser& command, Console& console)
{
    if (!command.Positional().isEmpty())
        throw Stop{ExitUsage, QStringLiteral("discover: unexpected argument \"%1\"").arg(command.Positional().first())};
    if (command.IsSet("format") && command.FormatValue() != Format::Ndjson)
        throw Stop{ExitUsage, QStringLiteral("discover --watch writes NDJSON only")};
    const DiscoveryOptions discovery = command.Discovery();
    // The interval is in seconds, from 1 to MaxIntervalS; it is multiplied by 1000 for Discover.
    const int intervalS = command.Number("interval", DefaultIntervalS, 1, MaxIntervalS);
    Watch::Options options;
    options.silentAfter = command.Number("silent-after", Watch::DefaultSilentAfter, 1, Watch::MaxSilentAfter);
    Watch watch(options);
    if (command.IsSet("expect"))
        watch.SetExpected(ReadExpected(command.Value("expect")));

    Session session(console);
    session.ChooseAdapters(discovery.adapter);
    session.Listen(discovery.receiveBuffer);

    // The handlers are installed only after the session is set up, so Ctrl+C during adapter
    // selection keeps its previous effect.
    StopSignals stopSignals;
    bool stopping = false;
    QSocketNotifier notifier(stopSignals.ReadEnd(), QSocketNotifier::Read);
    // The flag is set before Quit so that the loop condition, and the check right after Discover,
    // see the stop.
    QObject::connect(&notifier, &QSocketNotifier::activated, &session, [&] {
        unsigned char byte = 0;
        // Drains every queued byte, so the read notifier does not fire again for signals that were
        // already handled.
        while (::read(stopSignals.ReadEnd(), &byte, 1) == 1) {
        }
        stopping = true;
        session.Quit();
    });

    console.Message(QStringLiteral("watching every %1 s (silent after %2 missed rounds); Ctrl+C ends")
                        .arg(intervalS)
                        .arg(options.silentAfter));
    // Each pass is one round. The device list is cleared first so that Watch::Round sees only the
    // devices that answered in this round.
    while (!stopping) {
        session.Devices().Clear();
        session.Discover(intervalS * 1000, discovery.rounds);
        if (stopping)
            break;  // a round cut short says nothing of the devices that did not answer yet
        for (const WatchEvent& event : watch.Round(session.Devices().Pointers()))
            console.Out(QJsonDocument(WatchEventJson(event)).toJson(QJsonDocument::Compact) + '\n');
        console.Out({}, true);
    }

    // The summary goes through Message, which the usage text sends to standard error, so standard
    // output carries only NDJSON events.
    const WatchCounts& counts = watch.Counts();
    QString summary = QStringLiteral("%1 round%2: %3 device%4 heard, %5 answering, %6 silent")
                          .arg(counts.round)
                          .arg(counts.round == 1 ? "" : "s")
                          .arg(counts.known)
                          .arg(counts.known == 1 ? "" : "s")
                          .arg(counts.present)
                          .arg(counts.silent);
    if (counts.overLimit > 0)
        summary += QStringLiteral("; %1 replies past the limit of %2 devices ignored")
                       .arg(counts.overLimit)
                       .arg(DeviceList::DefaultLimit);
    console.Message(summary);
    if (!watch.HasExpected())
        return ExitOk;
    const std::vector<MacBytes> missing = watch.Missing();
    // When no round finished, the count of expected devices is taken as the size of the missing
    // list, so the line reads "0 of N".
    const std::size_t expected = counts.round > 0 ? counts.expected : missing.size();
    console.Message(QStringLiteral("%1 of %2 expected devices answer").arg(expected - missing.size()).arg(expected));
    if (missing.empty())
        return ExitOk;
    QStringList names;
    // Names at most MaxMissingNamed MACs; the count of the remaining ones is appended below.
    for (std::size_t i = 0; i < missing.size() && i < MaxMissingNamed; ++i)
        names << QString::fromStdString(MacText(missing[i]));
    QString line = QStringLiteral("missing: %1").arg(names.join(QStringLiteral(", ")));
    if (missing.size() > MaxMissingNamed)
        line += QStringLiteral(" and %1 more").arg(missing.size() - MaxMissingNamed);
    console.Message(line);
    // Missing expected devices count as a device failure, which is exit status 2 in the usage
    // text.
    return ExitDeviceFailed;
}

}  // namespace quillon::cli

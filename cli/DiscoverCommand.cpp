// quillon-cli discover: the devices that answer, keyed by MAC.
#include <QElapsedTimer>

#include "cli/CommandLine.h"
#include "cli/Outcome.h"
#include "cli/Session.h"
#include "operations/Silence.h"
#include "operations/TerminalSafe.h"
#include "platform/UdpSocket.h"

namespace quillon::cli {

namespace {

// DeviceValues comes in DeviceColumns() order; the picks below move name and version behind the
// addresses, so a change to that order would put values under the wrong headers.
QByteArray DevicesTable(const std::vector<const DeviceRecord*>& records)
{
    QList<QStringList> rows{{"MAC", "IP", "MASK", "GATEWAY", "NAME", "VERSION", "DESCRIPTION", "HEARD ON"}};
    for (const DeviceRecord* record : records) {
        const QList<QString> v = DeviceValues(*record);  // in DeviceColumns() order
        QStringList row{v[0], v[3], v[4], v[5], v[1], v[2], v[6], v[7]};
        for (QString& cell : row)
            cell = TerminalSafe(cell);
        rows.append(row);
    }
    return TextTable(rows);
}

}  // namespace

int RunDiscover(const QStringList& arguments, Console& console)
{
    CommandParser command("discover",
                          "Broadcasts discovery requests from the chosen local address(es) and lists every device "
                          "that answers (MAC prefix 02-4B-7E), once per MAC. With --adapter all, each device "
                          "carries the local addresses that heard it (heard_on).");
    command.AddDiscoveryOptions("after the first request");
    command.AddFormat({"table", "csv", "json", "ndjson"},
                      "Output format (default table). ndjson prints each device the moment it is first heard.");
    command.AddValue("expect", "N",
                     "Stop waiting as soon as N devices have answered; exit status 2 when fewer answered "
                     "within the wait.");
    // --help has already been printed, so the command ends here with ExitOk.
    if (!command.Parse(arguments))
        return ExitOk;
    if (!command.Positional().isEmpty())
        throw Stop{ExitUsage, QStringLiteral("discover: unexpected argument \"%1\"").arg(command.Positional().first())};
    const DiscoveryOptions discovery = command.Discovery();
    const Format format = command.FormatValue();
    // A result of 0 means --expect was not given; when it is given, it must be from 1 to 1000000.
    const int expect = command.Number("expect", 0, 1, 1000000);

    Session session(console);
    // Adapters must be chosen before Listen, and Listen must come before Discover, so that replies
    // have sockets to arrive on.
    session.ChooseAdapters(discovery.adapter);
    session.Listen(discovery.receiveBuffer);
    // In ndjson mode each device is printed and flushed the first time it is heard, which is why
    // the output switch below prints nothing for Ndjson.
    if (format == Format::Ndjson)
        session.onNewDevice = [&console](const DeviceRecord& record) { console.Out(DeviceNdjsonLine(record), true); };
    QElapsedTimer clock;
    clock.start();
    // When --expect is given, the predicate ends the wait as soon as that many distinct devices
    // have answered; an empty function makes Discover use the whole wait.
    session.Discover(discovery.waitMs, discovery.rounds, expect > 0 ? std::function<bool()>([&session, expect] {
        return session.Devices().Size() >= static_cast<std::size_t>(expect);
    }) : std::function<bool()>());
    // elapsed covers only the discovery, because the time to write the output is measured
    // separately through outputDoneNs.
    const qint64 elapsed = clock.elapsed();

    const auto records = session.Devices().Pointers();
    switch (format) {
    case Format::Table:
        console.Out(DevicesTable(records));
        break;
    case Format::Csv:
        // CSV values are escaped only when standard output is a terminal, so files and pipes
        // receive the values unchanged.
        console.Out(DevicesCsv(records, console.StdoutIsTerminal() ? TextFilter(TerminalSafe) : TextFilter()));
        break;
    case Format::Json:
        console.Out(DevicesJson(records));
        break;
    case Format::Ndjson:
        break;
    }
    // Flushing before the timestamp is taken means output_done_ns marks the moment the bytes left
    // the process buffer.
    console.Out({}, true);
    const std::int64_t outputDoneNs = RealtimeNs();

    QStringList asked;
    for (const AdapterAddress& entry : session.Chosen())
        asked << QString::fromStdString(entry.Text());
    QString summary = QStringLiteral("%1 device%2 from %3 discovery replies in %4 ms (asked from %5)")
                          .arg(records.size())
                          .arg(records.size() == 1 ? "" : "s")
                          .arg(session.DiscoveryReplies())
                          .arg(elapsed)
                          .arg(asked.join(QStringLiteral(", ")));
    if (session.NotVendor() > 0)
        summary += QStringLiteral("; %1 replies of other makers ignored").arg(session.NotVendor());
    if (session.OverLimit() > 0)
        summary += QStringLiteral("; %1 replies past the limit of %2 devices ignored")
                       .arg(session.OverLimit())
                       .arg(DeviceList::DefaultLimit);
    if (const std::uint64_t drops = session.KernelDrops(); drops > 0)
        summary += QStringLiteral("; %1 replies lost by the system (receive buffer full)%2")
                       .arg(drops)
                       .arg(discovery.rounds > 1 ? QStringLiteral(", later rounds asked again") : QString());
    console.Message(summary);
    // Silence explained: what the system shows about the addresses asked
    // from, and the usual causes.
    if (records.empty()) {
        for (const QString& line : SilenceReport(SilenceFindings(session.Chosen())))
            console.Message(line);
    }
    Timing(console, QStringLiteral("last_reply_ns=%1 output_done_ns=%2").arg(session.LastReplyNs()).arg(outputDoneNs));

    // Answering devices have already been listed, but fewer than --expect still gives exit status
    // 2.
    if (expect > 0 && records.size() < static_cast<std::size_t>(expect)) {
        console.Message(QStringLiteral("expected %1 devices, %2 answered").arg(expect).arg(records.size()));
        return ExitDeviceFailed;
    }
    return ExitOk;
}

}  // namespace quillon::cli

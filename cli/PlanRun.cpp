/*
 * Holds the pieces that set and provision share. AddRunOptions registers the run options before
 * parsing, and ReadRunOptions turns the parsed values into RunSettings afterwards. Before anything
 * is sent, ReportFindings prints the plan's findings and decides whether the run stops, and
 * CheckNewAddressesInUse adds warnings for planned addresses that a host already answers for.
 * After the run, WriteOutcomes prints the outcomes and WriteReport saves them to a file.
 * ReportFormat also serves as a check, so a caller can refuse a bad report name before doing any
 * work.
 */
#include "cli/PlanRun.h"

#include <QFileInfo>
#include <QSaveFile>

#include "cli/Session.h"
#include "operations/AddressInUse.h"

namespace quillon::cli {

// This only registers the options. ReadRunOptions reads back all of them except --password-file,
// which the caller reads on its own, as provision does with CurrentPassword.
void AddRunOptions(CommandParser& command)
{
    command.AddValue("password-file", "FILE",
                     "Read the devices' current password from the first line of FILE ('-': standard input). "
                     "Without it: the environment variable QUILLON_PASSWORD, else a prompt when standard input "
                     "is a terminal.");
    command.AddValue("broadcast", "auto|always|never",
                     "Where requests go: auto (default) to the device's address when it lies in the sending "
                     "adapter's subnet, by broadcast otherwise; always by broadcast; never by broadcast.");
    command.AddValue("timeout", "MS", "Wait this long for each reply before sending again (default 2000).");
    command.AddValue("retries", "N", "Send again this many times without a reply, then \"no answer\" (default 2).");
    command.AddFlag("no-verify", "Do not discover again to check that the device took the settings.");
    command.AddFlag("force", "Go on past the warnings (gateway outside the subnet, address held by another "
                             "device, new address in use by a host that is not a listed device); never past "
                             "errors.");
}

RunSettings ReadRunOptions(const CommandParser& command)
{
    RunSettings settings;
    // When --broadcast is not given, RunOptions keeps its own default. Any word other than auto,
    // always or never stops the command with a usage exit.
    if (command.IsSet("broadcast")) {
        const QString mode = command.Value("broadcast");
        if (mode == "auto")
            settings.run.broadcast = BroadcastMode::Auto;
        else if (mode == "always")
            settings.run.broadcast = BroadcastMode::Always;
        else if (mode == "never")
            settings.run.broadcast = BroadcastMode::Never;
        else
            throw Stop{ExitUsage, QStringLiteral("--broadcast: expected auto, always or never, got \"%1\"").arg(mode)};
    }
    // The timeout defaults to 2000 ms and must lie within 1..600000 ms. Retries default to 2 and
    // must lie within 0..100, so with the defaults a silent device is sent the request three times
    // before it is "no answer".
    settings.tracker.timeout = std::chrono::milliseconds(command.Number("timeout", 2000, 1, 600000));
    settings.tracker.retries = command.Number("retries", 2, 0, 100);
    settings.run.verify = !command.IsSet("no-verify");
    settings.force = command.IsSet("force");
    return settings;
}

bool ReportFindings(Console& console, const std::vector<PlanFinding>& findings, bool force)
{
    int errors = 0;
    int warnings = 0;
    for (const PlanFinding& finding : findings) {
        // Each finding is counted as either an error or a warning. A line of 0 means the finding
        // is tied to no plan line, so it prints with no "line N: " prefix.
        const bool error = finding.severity == PlanFinding::Severity::Error;
        (error ? errors : warnings) += 1;
        QString where;
        if (finding.line > 0)
            where = QStringLiteral("line %1: ").arg(finding.line);
        console.Message(where + (error ? QStringLiteral("error: ") : QStringLiteral("warning: ")) +
                        QString::fromStdString(finding.text));
    }
    // Errors always stop the run, even with force; warnings stop it only without force. For
    // example, 2 errors and 1 warning print "2 errors, 1 warning: nothing was sent".
    if (errors > 0) {
        console.Message(QStringLiteral("%1 error%2%3: nothing was sent")
                            .arg(errors)
                            .arg(errors == 1 ? "" : "s")
                            .arg(warnings > 0 ? QStringLiteral(", %1 warning%2").arg(warnings).arg(warnings == 1 ? "" : "s")
                                              : QString()));
        return true;
    }
    if (warnings > 0 && !force) {
        console.Message(QStringLiteral("%1 warning%2: nothing was sent; --force goes on past warnings")
                            .arg(warnings)
                            .arg(warnings == 1 ? "" : "s"));
        return true;
    }
    return false;
}

void WriteOutcomes(Console& console, const std::vector<DeviceOutcome>& outcomes, Format format)
{
    switch (format) {
    case Format::Table:
        console.Out(OutcomesTable(outcomes));
        break;
    case Format::Csv:
        console.Out(OutcomesCsv(outcomes, console.StdoutIsTerminal()));
        break;
    case Format::Json:
        console.Out(OutcomesJson(outcomes));
        break;
    case Format::Ndjson:
        for (const DeviceOutcome& o : outcomes)
            console.Out(OutcomeNdjsonLine(o));
        break;
    }
    console.Out({}, true);
}

// The suffix is lowercased before it is compared, so "out.JSON" counts as JSON. A name with no
// suffix, or any suffix other than json or csv, throws a usage Stop.
Format ReportFormat(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "json")
        return Format::Json;
    if (suffix == "csv")
        return Format::Csv;
    throw Stop{ExitUsage, QStringLiteral("--report: the file name must end in .json or .csv: %1").arg(path)};
}

void WriteReport(const QString& path, const std::vector<DeviceOutcome>& outcomes)
{
    QSaveFile file(path);
    // The CSV report is never escaped for a terminal because it goes to a file.
    const QByteArray bytes = ReportFormat(path) == Format::Json ? OutcomesJson(outcomes) : OutcomesCsv(outcomes, false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Stop{ExitEnvironment, QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString())};
}

// The plan's new addresses that a host on the segment answers for, as
// warnings; each probed from the adapter the device's request leaves from.
std::vector<PlanFinding> CheckNewAddressesInUse(Console& console, Session& session, const PlanCheck& check)
{
    std::vector<std::string> notChecked;
    // The adapter is the first address the device was heard on that the session still has an entry
    // for. If there is none, it is the first chosen adapter, and null only when no adapter was
    // chosen.
    const auto adapterOf = [&session](const DeviceRecord& device) -> const AdapterAddress* {
        for (const std::uint32_t heard : device.heardOn)
            if (const AdapterAddress* entry = session.Entry(heard))
                return entry;
        return session.Chosen().empty() ? nullptr : &session.Chosen().front();
    };
    std::vector<PlanFinding> findings = InUseFindings(check, session.Devices(), adapterOf, notChecked);
    for (const std::string& note : notChecked)
        console.Message(QStringLiteral("addresses in use: %1").arg(QString::fromStdString(note)));
    return findings;
}

}  // namespace quillon::cli

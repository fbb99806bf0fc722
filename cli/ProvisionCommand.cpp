// quillon-cli provision PLAN.csv: many devices from a plan.
#include <QFile>

#include "cli/CommandLine.h"
#include "cli/PlanRun.h"
#include "cli/Session.h"

namespace quillon::cli {

namespace {

// This caps the plan file size. The reader asks for one byte more than the cap, so a larger plan
// is refused rather than cut short.
constexpr qint64 MaxPlanBytes = 64 * 1024 * 1024;

// Reads the plan file, or standard input for "-". Failing to open it, or a file over the cap, is a
// usage exit raised before any discovery.
QByteArray ReadPlanFile(const QString& path)
{
    QFile file;
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Stop{ExitUsage, QStringLiteral("cannot read the plan %1: %2").arg(path, file.errorString())};
    QByteArray text = file.read(MaxPlanBytes + 1);
    if (text.size() > MaxPlanBytes)
        throw Stop{ExitUsage, QStringLiteral("the plan %1 is larger than %2 MiB").arg(path).arg(MaxPlanBytes >> 20)};
    return text;
}

}  // namespace

int RunProvision(const QStringList& arguments, Console& console)
{
    CommandParser command(
        "provision",
        "Gives many devices new settings from a plan: a CSV file with a header row and the columns mac "
        "(required), ip, mask, gateway, description, new_password and password (optional: overrides the common "
        "password for its row). An empty cell keeps the device's current value. Every check is made before "
        "anything is sent, and all findings are reported at once; a device that already holds its row is "
        "\"unchanged\" and not sent, so a plan can be run again to finish it.",
        "PLAN.csv");
    command.Parser().addPositionalArgument("PLAN.csv", "The plan ('-': standard input).");
    command.AddDiscoveryOptions("before sending, and when verifying");
    AddRunOptions(command);
    command.AddFlag("dry-run", "Make the checks and show the old and new values; send nothing.");
    command.AddValue("parallel", "N", "Requests in flight at once (default 8).");
    command.AddValue("report", "FILE", "Write one row per device with its outcome, as JSON (.json) or CSV (.csv).");
    command.AddFormat({"table", "csv", "json", "ndjson"}, "Output format of the outcomes (default table).");
    if (!command.Parse(arguments))
        return ExitOk;

    const QString planPath = command.OnePositional(QStringLiteral("one plan file"));
    const DiscoveryOptions discovery = command.Discovery();
    RunSettings settings = ReadRunOptions(command);
    settings.run.parallel = command.Number("parallel", 8, 1, 1024);
    const Format format = command.FormatValue();
    const bool dryRun = command.IsSet("dry-run");
    const QString reportPath = command.Value("report");
    if (command.IsSet("report"))
        ReportFormat(reportPath);  // refuses a name it cannot write, before anything is done

    const ParsedPlan plan = ParsePlan(ReadPlanFile(planPath));
    // A plan with no rows always ends with ExitUsage. Its findings are printed, and the stop
    // result is ignored. The "no device rows" message appears only when no finding explains why.
    if (plan.rows.empty()) {
        ReportFindings(console, plan.findings, false);
        if (plan.findings.empty())
            console.Message(QStringLiteral("the plan %1 has no device rows").arg(planPath));
        return ExitUsage;
    }

    // The common password is read only when sending and only if some row lacks its own. For
    // example, a plan with the password filled on every row never prompts, and a dry run never
    // reads a password.
    if (!dryRun) {
        bool everyRowHasPassword = true;
        for (const PlanRow& row : plan.rows)
            everyRowHasPassword = everyRowHasPassword && row.password.has_value();
        if (!everyRowHasPassword)
            settings.run.commonPassword = CurrentPassword(console, command.Value("password-file"));
    }

    Session session(console);
    // Discovery runs before the checks because CheckPlan compares each row against the devices
    // that were discovered.
    session.OpenForSending(discovery, settings.tracker);
    const std::int64_t discoveredNs = RealtimeNs();

    const PlanCheck check = CheckPlan(plan.rows, session.Devices());
    std::vector<PlanFinding> findings = plan.findings;
    findings.insert(findings.end(), check.findings.begin(), check.findings.end());
    const std::vector<PlanFinding> inUse = CheckNewAddressesInUse(console, session, check);
    findings.insert(findings.end(), inUse.begin(), inUse.end());
    std::stable_sort(findings.begin(), findings.end(),
                     [](const PlanFinding& a, const PlanFinding& b) { return a.line < b.line; });
    // stop is worked out before the dry-run branch, so a dry run still prints every finding and
    // outcome and then exits with ExitUsage when the checks failed.
    const bool stop = ReportFindings(console, findings, settings.force);

    // Every checked device is shown as planned, invalid ones included. toSend counts only devices
    // that are valid and not unchanged; for example, 10 devices with 2 unchanged and 1 invalid
    // read "7 of 10".
    if (dryRun) {
        std::vector<DeviceOutcome> planned;
        for (const PlannedDevice& device : check.devices)
            planned.push_back(PlannedOutcome(device, outcome::Planned));
        WriteOutcomes(console, planned, format);
        if (!reportPath.isEmpty())
            WriteReport(reportPath, planned);
        std::size_t toSend = 0;
        for (const PlannedDevice& device : check.devices)
            toSend += device.valid && !device.unchanged ? 1 : 0;
        console.Message(QStringLiteral("dry run: %1 of %2 devices would be sent, nothing was sent")
                            .arg(toSend)
                            .arg(check.devices.size()));
        return stop ? ExitUsage : ExitOk;
    }
    if (stop)
        return ExitUsage;

    Provisioner provisioner(session, console, settings.run);
    // For NDJSON, each outcome is printed the moment the provisioner reports it, so the final
    // WriteOutcomes is skipped for that format.
    if (format == Format::Ndjson)
        provisioner.onOutcome = [&console](const DeviceOutcome& o) { console.Out(OutcomeNdjsonLine(o), true); };
    const std::int64_t startNs = RealtimeNs();
    const std::vector<DeviceOutcome> outcomes = provisioner.Run(check);
    const std::int64_t doneNs = RealtimeNs();
    if (format != Format::Ndjson)  // printed as they came
        WriteOutcomes(console, outcomes, format);
    // The report is written after the outcomes are printed. If it fails, the command exits with
    // ExitEnvironment even though the devices were already sent.
    if (!reportPath.isEmpty())
        WriteReport(reportPath, outcomes);
    Timing(console, QStringLiteral("discovery_done_ns=%1 first_request_ns=%2 run_done_ns=%3 output_done_ns=%4 "
                                   "verify_discoveries=%5 retransmissions=%6")
                        .arg(discoveredNs)
                        .arg(startNs)
                        .arg(doneNs)
                        .arg(RealtimeNs())
                        .arg(session.Checker().DiscoveriesSent())
                        .arg(session.Tracker().Retransmissions()));
    console.Message(QStringLiteral("%1 devices: %2").arg(outcomes.size()).arg(OutcomeSummary(outcomes)));
    // Configuration replies that match no open request are only counted and noted; they change no
    // outcome.
    if (session.Tracker().UnmatchedReplies() > 0)
        console.Message(QStringLiteral("%1 configuration replies from devices with no open request ignored")
                            .arg(session.Tracker().UnmatchedReplies()));
    // The exit status is 0 when every device succeeded, 3 when any send failed, and 2 otherwise.
    return ExitStatusOf(outcomes);
}

}  // namespace quillon::cli

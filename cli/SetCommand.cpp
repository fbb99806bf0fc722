// quillon-cli set MAC: new settings for one device.
#include "cli/CommandLine.h"
#include "cli/PlanRun.h"
#include "cli/Session.h"

namespace quillon::cli {

// Parses the set options into a single PlanRow. It discovers the device, checks the plan and any
// address already in use, then runs a one-device Provisioner and prints its outcome. It returns an
// exit status for the outcome, or ExitDeviceFailed when the device is not heard. It throws Stop
// for usage errors.
int RunSet(const QStringList& arguments, Console& console)
{
    CommandParser command("set",
                          "Gives one device new settings, confirmed with its current password. The device is "
                          "discovered first; the fields not given keep its current values. After \"Setting OK\" "
                          "the device is discovered again and its values compared with those sent.",
                          "MAC");
    command.Parser().addPositionalArgument("MAC", "The device's MAC address, 02-4B-7E-00-00-01, with ':' or with nothing between the pairs.");
    command.AddValue("ip", "ADDRESS", "New IPv4 address.");
    command.AddValue("mask", "MASK", "New network mask.");
    command.AddValue("gateway", "ADDRESS", "New default gateway (0.0.0.0: none).");
    command.AddValue("description", "TEXT", "New description, at most 32 bytes as Latin-1 (\"\" clears it).");
    command.AddValue("new-password-file", "FILE", "Set the password to the first line of FILE (at most 17 bytes).");
    command.AddDiscoveryOptions("before sending, and when verifying");
    AddRunOptions(command);
    command.AddFormat({"table", "csv", "json", "ndjson"}, "Output format of the outcome (default table).");
    // When Parse returns false, the command ends with ExitOk without doing anything else.
    if (!command.Parse(arguments))
        return ExitOk;

    const QString macArgument = command.OnePositional(QStringLiteral("one MAC address"));
    PlanRow row;
    // The trimmed text is kept, so the row carries the MAC as given.
    row.macText = macArgument.trimmed().toStdString();
    row.macValid = ParseMacStrict(row.macText, row.mac);
    if (!row.macValid)
        throw Stop{ExitUsage, QStringLiteral("set: \"%1\" is not a MAC address such as 02-4B-7E-00-00-01")
                                  .arg(macArgument)};
    if (command.IsSet("ip"))
        row.ip = command.Value("ip").trimmed().toStdString();
    if (command.IsSet("mask"))
        row.mask = command.Value("mask").trimmed().toStdString();
    if (command.IsSet("gateway"))
        row.gateway = command.Value("gateway").trimmed().toStdString();
    // Each character must fit in one Latin-1 byte: "é" (U+00E9) passes, "€" (U+20AC) is rejected.
    // An empty text is allowed and clears the description.
    if (command.IsSet("description")) {
        const QString text = command.Value("description");
        for (const QChar c : text)
            if (c.unicode() > 0xFF)
                throw Stop{ExitUsage, QStringLiteral("--description holds characters outside Latin-1, which devices "
                                                     "cannot store")};
        row.description = text.toLatin1().toStdString();
    }
    if (command.IsSet("new-password-file"))
        row.newPassword = ReadSecretFile(command.Value("new-password-file"), "new password");
    // Options not given stay empty in the row. With none given there is nothing to send.
    if (!row.ip && !row.mask && !row.gateway && !row.description && !row.newPassword)
        throw Stop{ExitUsage, QStringLiteral("set: nothing to set; give --ip, --mask, --gateway, --description or "
                                             "--new-password-file")};

    const DiscoveryOptions discovery = command.Discovery();
    RunSettings settings = ReadRunOptions(command);
    const Format format = command.FormatValue();
    // There is only one row, so the parallel option is overridden.
    settings.run.parallel = 1;
    // The row has no password cell, so the current password from --password-file becomes the
    // common one.
    settings.run.commonPassword = CurrentPassword(console, command.Value("password-file"));

    Session session(console);
    session.OpenForSending(discovery, settings.tracker);

    const std::vector<PlanRow> rows{row};
    const PlanCheck check = CheckPlan(rows, session.Devices());
    // A device not heard still gets an outcome row, built from the row's own values, in the chosen
    // format.
    if (check.devices.front().device == nullptr) {
        console.Message(QStringLiteral("%1 did not answer discovery").arg(QString::fromStdString(MacText(row.mac))));
        WriteOutcomes(console, {PlannedOutcome(check.devices.front(), outcome::NotFound)}, format);
        return ExitDeviceFailed;
    }
    std::vector<PlanFinding> findings = check.findings;
    // Addresses already in use on the network are reported together with the plan's own findings.
    const std::vector<PlanFinding> inUse = CheckNewAddressesInUse(console, session, check);
    findings.insert(findings.end(), inUse.begin(), inUse.end());
    // When ReportFindings returns true, nothing is sent and the exit is ExitUsage.
    if (ReportFindings(console, findings, settings.force))
        return ExitUsage;

    Provisioner provisioner(session, console, settings.run);
    if (format == Format::Ndjson)
        provisioner.onOutcome = [&console](const DeviceOutcome& o) { console.Out(OutcomeNdjsonLine(o), true); };
    const std::vector<DeviceOutcome> outcomes = provisioner.Run(check);
    if (format != Format::Ndjson)  // printed as it came
        WriteOutcomes(console, outcomes, format);
    // Counts configuration replies the tracker could not match to any open request.
    if (session.Tracker().UnmatchedReplies() > 0)
        console.Message(QStringLiteral("%1 configuration replies from devices with no open request ignored")
                            .arg(session.Tracker().UnmatchedReplies()));
    return ExitStatusOf(outcomes);
}

}  // namespace quillon::cli

// What set and provision share: reporting the plan checks, running the
// devices, writing outcomes and the report file.
#pragma once

#include <QString>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Outcome.h"
#include "cli/Provisioner.h"
#include "operations/Plan.h"

namespace quillon::cli {

class Session;

// Adds --broadcast, --timeout, --retries, --no-verify, --force and
// --password-file.
void AddRunOptions(CommandParser& command);
// Reads them into `run` and the tracker's options; throws Stop (usage).
struct RunSettings {
    RunOptions run;
    OutcomeTracker::Options tracker;
    bool force = false;
};
RunSettings ReadRunOptions(const CommandParser& command);

// Prints every finding on standard error. Returns true when the run must
// stop: an error, or a warning without --force.
bool ReportFindings(Console& console, const std::vector<PlanFinding>& findings, bool force);

// The plan's new addresses that a host on the segment answers for, as
// warnings; each probed from the adapter the device's request leaves from.
// Says on standard error which addresses could not be checked.
std::vector<PlanFinding> CheckNewAddressesInUse(Console& console, Session& session, const PlanCheck& check);

void WriteOutcomes(Console& console, const std::vector<DeviceOutcome>& outcomes, Format format);

// The report file's format by its extension (.json or .csv); throws Stop
// (usage) for any other.
Format ReportFormat(const QString& path);
// Writes the report; throws Stop (environment) when it cannot.
void WriteReport(const QString& path, const std::vector<DeviceOutcome>& outcomes);

}  // namespace quillon::cli

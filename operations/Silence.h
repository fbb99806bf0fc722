// What to tell the user when a discovery round got no answer at all: the
// usual causes, and what the system shows about the address the requests
// left from (visible to any user, no privileges needed).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "operations/AdapterAddresses.h"

namespace quillon {

// How long the window waits after Refresh before it says nothing answered.
inline constexpr int SilenceWaitMilliseconds = 3000;

// "No device answered."
QString NoAnswerText();

// The usual causes, one sentence each: the host firewall, the adapter's
// segment, the devices' power and cabling.
QStringList SilenceCauses();

// What the system shows about each address asked from: the address has
// gone, its adapter is down, or its adapter has no link. Empty when all
// looks well.
QStringList SilenceFindings(const std::vector<AdapterAddress>& asked);

// "No device answered." and the findings, in one line (the window's status
// bar).
QString SilenceLine(const QStringList& findings);

// Every finding and then the causes, as lines (the command line's standard
// error, the window's tooltip).
QStringList SilenceReport(const QStringList& findings);

}  // namespace quillon

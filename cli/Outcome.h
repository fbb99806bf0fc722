// What became of each device of a set or provision run, and its written
// forms: a table for people, CSV, JSON and NDJSON with stable fields (see
// docs/cli.md):
//
//   mac, name, version, outcome, message, attempts, ip, mask, gateway,
//   description, old_ip, old_mask, old_gateway, old_description,
//   new_password, mismatch, destination, local_address, heard_on, source,
//   reply_source, elapsed_ms
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "operations/DeviceRecord.h"
#include "protocol/Wire.h"

namespace quillon::cli {

// The outcome names.
namespace outcome {
inline constexpr const char* Verified = "verified";
inline constexpr const char* Set = "set";  // "Setting OK", not verified (--no-verify)
inline constexpr const char* Unchanged = "unchanged";
inline constexpr const char* Planned = "planned";  // --dry-run: would be sent
inline constexpr const char* Mismatch = "mismatch";
inline constexpr const char* NotSeen = "not seen";
inline constexpr const char* WrongPassword = "wrong password";
inline constexpr const char* Rejected = "rejected";
inline constexpr const char* NoAnswer = "no answer";
inline constexpr const char* NotFound = "not found";
inline constexpr const char* SendFailed = "send failed";
}  // namespace outcome

struct DeviceOutcome {
    std::string mac;
    bool discovered = false;
    QString name, version;  // from discovery
    std::string outcome;
    std::string message;
    int attempts = 0;
    // What the device is to hold, and what it held when discovered.
    std::optional<Ipv4Bytes> ip, mask, gateway;
    std::optional<std::string> description;
    std::optional<Ipv4Bytes> oldIp, oldMask, oldGateway;
    std::optional<std::string> oldDescription;
    bool newPassword = false;
    std::vector<std::string> mismatch;
    std::string destination, localAddress;
    std::vector<std::uint32_t> heardOn;
    std::uint32_t source = 0, replySource = 0;
    std::optional<double> elapsedMs;
};

// True for verified, set, unchanged and planned.
bool Succeeded(const DeviceOutcome& outcome);
// 0 when every device succeeded; 3 when a send failed; otherwise 2.
int ExitStatusOf(const std::vector<DeviceOutcome>& outcomes);

const QList<QByteArray>& OutcomeColumns();
QJsonObject OutcomeJson(const DeviceOutcome& outcome);
QByteArray OutcomesJson(const std::vector<DeviceOutcome>& outcomes);
QByteArray OutcomeNdjsonLine(const DeviceOutcome& outcome);
QByteArray OutcomesCsv(const std::vector<DeviceOutcome>& outcomes, bool escapeForTerminal);
// Columns MAC, NAME, OUTCOME, IP, MASK, GATEWAY, DESCRIPTION, PASSWORD,
// TRIES, MESSAGE; a changed value shows as "old -> new". Texts escaped for
// the terminal.
QByteArray OutcomesTable(const std::vector<DeviceOutcome>& outcomes);

// "480 verified, 5 unchanged, 5 wrong password"
QString OutcomeSummary(const std::vector<DeviceOutcome>& outcomes);

// Columns padded to their widest cell, two blanks apart.
QByteArray TextTable(const QList<QStringList>& rows);

}  // namespace quillon::cli

/*
 * Per-device outcomes are turned here into each output form: CSV, indented JSON, one-line NDJSON,
 * an aligned text table and a one-line summary, along with the process exit status. Values and
 * OutcomeColumns list the same 22 fields in the same order, because CSV pairs the header with each
 * record by position. Absent values become JSON null, but empty text in CSV and in tables. Text
 * that came from devices is made terminal-safe in tables, and in CSV only when asked.
 */
#include "cli/Outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <map>

#include "operations/TerminalSafe.h"
#include "operations/Csv.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"

namespace quillon::cli {

namespace {

// An absent address gives empty text.
QString Dotted(const std::optional<Ipv4Bytes>& address)
{
    return address ? QString::fromStdString(DottedDecimal(*address)) : QString();
}

// Each byte becomes one Latin-1 character, so every byte value maps to some character; an absent
// value gives empty text.
QString Latin1(const std::optional<std::string>& bytes)
{
    return bytes ? QString::fromLatin1(bytes->data(), static_cast<qsizetype>(bytes->size())) : QString();
}

// Zero stands for no address and gives empty text.
QString Address(std::uint32_t address) { return address != 0 ? QString::fromStdString(Ipv4Text(address)) : QString(); }

QStringList HeardOn(const DeviceOutcome& o)
{
    QStringList texts;
    for (const std::uint32_t address : o.heardOn)
        texts << QString::fromStdString(Ipv4Text(address));
    return texts;
}

QStringList Mismatch(const DeviceOutcome& o)
{
    QStringList fields;
    for (const std::string& field : o.mismatch)
        fields << QString::fromStdString(field);
    return fields;
}

// The values in column order, as texts.
QStringList Values(const DeviceOutcome& o)
{
    return {QString::fromStdString(o.mac),
            o.name,
            o.version,
            QString::fromStdString(o.outcome),
            QString::fromLatin1(o.message.data(), static_cast<qsizetype>(o.message.size())),
            QString::number(o.attempts),
            Dotted(o.ip),
            Dotted(o.mask),
            Dotted(o.gateway),
            Latin1(o.description),
            Dotted(o.oldIp),
            Dotted(o.oldMask),
            Dotted(o.oldGateway),
            Latin1(o.oldDescription),
            o.newPassword ? QStringLiteral("yes") : QStringLiteral("no"),
            Mismatch(o).join(QLatin1Char(' ')),
            QString::fromStdString(o.destination),
            QString::fromStdString(o.localAddress),
            HeardOn(o).join(QLatin1Char(' ')),
            Address(o.source),
            Address(o.replySource),
            o.elapsedMs ? QString::number(*o.elapsedMs, 'f', 1) : QString()};
}

// When present is false the result is JSON null, whatever the text.
QJsonValue OrNull(const QString& text, bool present) { return present ? QJsonValue(text) : QJsonValue(); }

QString Change(const QString& before, const QString& after, bool known)
{
    if (!known || before == after)
        return after;
    return before + QStringLiteral(" -> ") + after;
}

}  // namespace

bool Succeeded(const DeviceOutcome& o)
{
    // Exactly these four outcomes count as success; every other outcome string counts as a
    // failure.
    return o.outcome == outcome::Verified || o.outcome == outcome::Set || o.outcome == outcome::Unchanged ||
           o.outcome == outcome::Planned;
}

// A single SendFailed returns ExitEnvironment (3) at once, whatever the other devices did.
// Otherwise any failure gives 2. An empty list gives ExitOk.
int ExitStatusOf(const std::vector<DeviceOutcome>& outcomes)
{
    int status = ExitOk;
    for (const DeviceOutcome& o : outcomes) {
        if (o.outcome == outcome::SendFailed)
            return ExitEnvironment;
        if (!Succeeded(o))
            status = ExitDeviceFailed;
    }
    return status;
}

const QList<QByteArray>& OutcomeColumns()
{
    static const QList<QByteArray> columns{
        "mac",          "name",     "version",     "outcome",      "message",       "attempts",
        "ip",           "mask",     "gateway",     "description",  "old_ip",        "old_mask",
        "old_gateway",  "old_description", "new_password", "mismatch", "destination", "local_address",
        "heard_on",     "source",   "reply_source", "elapsed_ms"};
    return columns;
}

QJsonObject OutcomeJson(const DeviceOutcome& o)
{
    QJsonObject object;
    object.insert("mac", QString::fromStdString(o.mac));
    // Name and version are null for a device that was never discovered, rather than empty strings.
    object.insert("name", OrNull(o.name, o.discovered));
    object.insert("version", OrNull(o.version, o.discovered));
    object.insert("outcome", QString::fromStdString(o.outcome));
    object.insert("message", QString::fromLatin1(o.message.data(), static_cast<qsizetype>(o.message.size())));
    object.insert("attempts", o.attempts);
    object.insert("ip", OrNull(Dotted(o.ip), o.ip.has_value()));
    object.insert("mask", OrNull(Dotted(o.mask), o.mask.has_value()));
    object.insert("gateway", OrNull(Dotted(o.gateway), o.gateway.has_value()));
    object.insert("description", OrNull(Latin1(o.description), o.description.has_value()));
    object.insert("old_ip", OrNull(Dotted(o.oldIp), o.oldIp.has_value()));
    object.insert("old_mask", OrNull(Dotted(o.oldMask), o.oldMask.has_value()));
    object.insert("old_gateway", OrNull(Dotted(o.oldGateway), o.oldGateway.has_value()));
    object.insert("old_description", OrNull(Latin1(o.oldDescription), o.oldDescription.has_value()));
    object.insert("new_password", o.newPassword);
    // mismatch and heard_on are always arrays, possibly empty, and never null.
    object.insert("mismatch", QJsonArray::fromStringList(Mismatch(o)));
    object.insert("destination", OrNull(QString::fromStdString(o.destination), !o.destination.empty()));
    object.insert("local_address", OrNull(QString::fromStdString(o.localAddress), !o.localAddress.empty()));
    object.insert("heard_on", QJsonArray::fromStringList(HeardOn(o)));
    object.insert("source", OrNull(Address(o.source), o.source != 0));
    object.insert("reply_source", OrNull(Address(o.replySource), o.replySource != 0));
    object.insert("elapsed_ms", o.elapsedMs ? QJsonValue(*o.elapsedMs) : QJsonValue());
    return object;
}

QByteArray OutcomesJson(const std::vector<DeviceOutcome>& outcomes)
{
    QJsonArray array;
    for (const DeviceOutcome& o : outcomes)
        array.append(OutcomeJson(o));
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray OutcomeNdjsonLine(const DeviceOutcome& o)
{
    // Compact JSON plus a newline gives one self-contained object per line, so a reader can handle
    // each device as it arrives.
    return QJsonDocument(OutcomeJson(o)).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray OutcomesCsv(const std::vector<DeviceOutcome>& outcomes, bool escapeForTerminal)
{
    QByteArray out = CsvRecord(OutcomeColumns());
    for (const DeviceOutcome& o : outcomes) {
        QList<QByteArray> fields;
        for (const QString& value : Values(o))
            fields << (escapeForTerminal ? TerminalBytes(value) : value.toUtf8());
        out += CsvRecord(fields);
    }
    return out;
}

// A first pass finds the widest cell of each column, and rows may differ in length as widths
// grows. A second pass pads every cell except the last and adds two spaces. Example: "MAC" under a
// 17-character MAC is padded to 17 characters plus two spaces.
QByteArray TextTable(const QList<QStringList>& rows)
{
    QList<qsizetype> widths;
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    QByteArray out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i + 1 < row.size())
                line += row[i].leftJustified(widths[i]) + QStringLiteral("  ");
            else
                line += row[i];
        }
        // Trailing spaces left by padding before empty last cells are removed, so no line ends in
        // blanks.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line.toUtf8() + '\n';
    }
    return out;
}

QByteArray OutcomesTable(const std::vector<DeviceOutcome>& outcomes)
{
    QList<QStringList> rows;
    rows.append({"MAC", "NAME", "OUTCOME", "IP", "MASK", "GATEWAY", "DESCRIPTION", "PASSWORD", "TRIES", "MESSAGE"});
    for (const DeviceOutcome& o : outcomes) {
        // Descriptions are quoted so that an empty description, or one with spaces at its ends,
        // can still be seen.
        const QString description =
            o.description ? QLatin1Char('"') + Latin1(o.description) + QLatin1Char('"') : QString();
        const QString oldDescription =
            o.oldDescription ? QLatin1Char('"') + Latin1(o.oldDescription) + QLatin1Char('"') : QString();
        QString message = QString::fromLatin1(o.message.data(), static_cast<qsizetype>(o.message.size()));
        rows.append({QString::fromStdString(o.mac), o.name, QString::fromStdString(o.outcome),
                     Change(Dotted(o.oldIp), Dotted(o.ip), o.oldIp.has_value()),
                     Change(Dotted(o.oldMask), Dotted(o.mask), o.oldMask.has_value()),
                     Change(Dotted(o.oldGateway), Dotted(o.gateway), o.oldGateway.has_value()),
                     Change(oldDescription, description, o.oldDescription.has_value()),
                     o.newPassword ? QStringLiteral("new") : QStringLiteral("-"), QString::number(o.attempts),
                     message});
        // Every cell, including the MAC and the message, goes through TerminalSafe after the row
        // is built.
        for (QString& cell : rows.back())
            cell = TerminalSafe(cell);
    }
    return TextTable(rows);
}

QString OutcomeSummary(const std::vector<DeviceOutcome>& outcomes)
{
    // Each outcome is counted, and the order list keeps outcomes in the order first seen. Example:
    // outcomes A, B, A give "2 A, 1 B". An empty list gives empty text.
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const DeviceOutcome& o : outcomes) {
        if (counts[o.outcome]++ == 0)
            order.push_back(o.outcome);
    }
    QStringList parts;
    for (const std::string& name : order)
        parts << QStringLiteral("%1 %2").arg(counts[name]).arg(QString::fromStdString(name));
    return parts.join(QStringLiteral(", "));
}

}  // namespace quillon::cli

/*
 * Turns plan CSV text into rows and then checks those rows against the discovered devices,
 * gathering every fault as a finding rather than stopping at the first. ParsePlan maps header
 * names to columns, trims MAC and address cells, converts descriptions from UTF-8 to Latin-1 and
 * leaves out rows with a fault. CheckPlan resolves each row to its device and to the values that
 * device is to hold, checks each row on its own, then compares target addresses across rows and
 * against addresses that discovered devices already hold.
 */
#include "operations/Plan.h"

#include <QString>
#include <QStringDecoder>
#include <array>
#include <map>
#include <unordered_map>

#include "operations/Csv.h"
#include "protocol/AddressText.h"
#include "protocol/Subnet.h"

namespace quillon {

namespace {

// Ignored stands both for the device-list columns a plan may carry and, after an unknown header
// name, for that column, so the indexes of later columns still line up.
enum class Column { Mac, Ip, Mask, Gateway, Description, NewPassword, Password, Ignored };

std::optional<Column> ColumnNamed(const QByteArray& name)
{
    // Keys are matched exactly, so the caller trims and lower-cases the header cell first.
    static const std::map<QByteArray, Column> names{
        {"mac", Column::Mac},
        {"ip", Column::Ip},
        {"mask", Column::Mask},
        {"gateway", Column::Gateway},
        {"description", Column::Description},
        {"new_password", Column::NewPassword},
        {"password", Column::Password},
        // The other columns of a device list.
        {"name", Column::Ignored},
        {"version", Column::Ignored},
        {"heard_on", Column::Ignored},
        {"source", Column::Ignored},
    };
    const auto found = names.find(name);
    if (found == names.end())
        return std::nullopt;
    return found->second;
}

std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string Str(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

// Findings made while parsing a row start with an empty MAC; ParsePlan fills it in once the row's
// MAC has parsed.
PlanFinding Error(int line, std::string mac, std::string text)
{
    return {PlanFinding::Severity::Error, line, std::move(mac), std::move(text)};
}

PlanFinding Warning(int line, std::string mac, std::string text)
{
    return {PlanFinding::Severity::Warning, line, std::move(mac), std::move(text)};
}

// A UTF-8 description cell as the device's Latin-1 bytes.
bool DescriptionBytes(const QByteArray& cell, std::string& bytes, std::string& problem)
{
    // Stateless: each cell is decoded on its own, with no partial sequence carried over from an
    // earlier cell.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(cell);
    if (decoder.hasError()) {
        problem = "description is not UTF-8 text";
        return false;
    }
    for (const QChar c : text) {
        // Latin-1 holds exactly the code points 0 to 0xFF, so "é" (0xE9) passes while "€" (0x20AC)
        // has no byte the device could store.
        if (c.unicode() > 0xFF) {
            problem = "description holds characters outside Latin-1 (such as " + QString(c).toStdString() +
                      "), which devices cannot store";
            return false;
        }
    }
    bytes = Str(text.toLatin1());
    return true;
}

}  // namespace

AddressCheck CheckAddressText(std::string_view text)
{
    AddressCheck check;
    // The strict parse runs first; only when it refuses is the lenient parse used, to show which
    // address the text would otherwise have become.
    if (ParseIpv4Strict(text, check.value)) {
        check.ok = true;
        return check;
    }
    std::array<std::int32_t, 4> values{};
    if (ParseDottedQuad(text, values))
        check.problem = Quoted(text) + " holds more than digits and dots; it would be read as " +
                        DottedDecimal(QuadBytes(values));
    else
        check.problem = Quoted(text) + " is not an IPv4 address";
    return check;
}

ParsedPlan ParsePlan(const QByteArray& text)
{
    ParsedPlan plan;
    // One more than the rows allowed, for the header.
    const CsvParse csv = ParseCsv(text, MaxPlanRows + 1);
    if (!csv.error.empty()) {
        plan.findings.push_back(Error(csv.errorLine, {}, csv.error));
        return plan;
    }
    if (csv.rows.empty()) {
        plan.findings.push_back(Error(0, {}, "the plan is empty: it needs a header row and one row per device"));
        return plan;
    }

    const CsvRow& header = csv.rows.front();
    std::vector<Column> columns;
    std::map<Column, int> seen;
    bool headerOk = true;
    // Each header field adds exactly one entry to columns, even an unknown one, so columns[i]
    // matches the field at index i.
    for (const QByteArray& field : header.fields) {
        const QByteArray name = field.trimmed().toLower();
        const auto column = ColumnNamed(name);
        if (!column) {
            plan.findings.push_back(Error(header.line, {}, "unknown column " + Quoted(Str(field.trimmed())) +
                                                               " (known: mac, ip, mask, gateway, description, "
                                                               "new_password, password)"));
            headerOk = false;
            columns.push_back(Column::Ignored);
            continue;
        }
        // Ignored columns may repeat; a repeated real column is an error, since one cell would
        // overwrite the other.
        if (*column != Column::Ignored && seen.count(*column) != 0) {
            plan.findings.push_back(Error(header.line, {}, "column " + Quoted(Str(name)) + " appears twice"));
            headerOk = false;
        }
        seen[*column] = 1;
        columns.push_back(*column);
    }
    if (seen.count(Column::Mac) == 0) {
        plan.findings.push_back(
            Error(header.line, {}, "the header has no \"mac\" column (columns are separated by commas)"));
        headerOk = false;
    }
    // Header faults end parsing, because without a sound column map the rows cannot be read.
    if (!headerOk)
        return plan;
    if (csv.rows.size() == 1) {
        plan.findings.push_back(Error(0, {}, "the plan has no device rows"));
        return plan;
    }

    for (std::size_t r = 1; r < csv.rows.size(); ++r) {
        const CsvRow& csvRow = csv.rows[r];
        bool allEmpty = true;
        for (const QByteArray& field : csvRow.fields)
            allEmpty = allEmpty && field.trimmed().isEmpty();
        if (allEmpty)
            continue;  // a row of empty cells, as spreadsheets write at the end

        PlanRow row;
        row.line = csvRow.line;
        // A row shorter than the header is accepted and its missing cells keep current values; a
        // longer one cannot be placed.
        if (csvRow.fields.size() > static_cast<qsizetype>(columns.size())) {
            plan.findings.push_back(Error(row.line, {},
                                          std::to_string(csvRow.fields.size()) + " fields, but the header has " +
                                              std::to_string(columns.size())));
            continue;
        }
        bool rowOk = true;
        for (qsizetype i = 0; i < csvRow.fields.size(); ++i) {
            const QByteArray& cell = csvRow.fields[i];
            const Column column = columns[static_cast<std::size_t>(i)];
            switch (column) {
            case Column::Mac:
                row.macText = Str(cell.trimmed());
                break;
            case Column::Ip:
            case Column::Mask:
            case Column::Gateway: {
                const QByteArray trimmed = cell.trimmed();
                // A blank cell leaves the optional empty, which keeps the device's current
                // address.
                if (trimmed.isEmpty())
                    break;
                auto& target = column == Column::Ip ? row.ip : column == Column::Mask ? row.mask : row.gateway;
                target = Str(trimmed);
                break;
            }
            case Column::Description: {
                // Tested untrimmed: a description of only blanks is sent as written rather than
                // treated as empty.
                if (cell.isEmpty())
                    break;
                std::string bytes, problem;
                if (!DescriptionBytes(cell, bytes, problem)) {
                    plan.findings.push_back(Error(row.line, {}, problem));
                    rowOk = false;
                    break;
                }
                row.description = bytes;
                break;
            }
            // Passwords are neither trimmed nor decoded, so blanks in the cell are part of the
            // password.
            case Column::NewPassword:
                if (!cell.isEmpty())
                    row.newPassword = Str(cell);
                break;
            case Column::Password:
                if (!cell.isEmpty())
                    row.password = Str(cell);
                break;
            case Column::Ignored:
                break;
            }
        }
        // This also catches a row too short to reach the mac column.
        if (row.macText.empty()) {
            plan.findings.push_back(Error(row.line, {}, "the mac cell is empty"));
            continue;
        }
        row.macValid = ParseMacStrict(row.macText, row.mac);
        if (!row.macValid) {
            plan.findings.push_back(
                Error(row.line, row.macText, Quoted(row.macText) + " is not a MAC address such as 02-4B-7E-00-00-01"));
            continue;
        }
        // Findings of a row whose MAC is empty or invalid keep an empty MAC, because those rows
        // leave the loop before this point.
        for (PlanFinding& finding : plan.findings)
            if (finding.line == row.line && finding.mac.empty())
                finding.mac = row.macText;
        // A row with a cell error has been reported but stays out of plan.rows.
        if (rowOk)
            plan.rows.push_back(std::move(row));
    }
    return plan;
}

bool PlanCheck::HasErrors() const
{
    for (const PlanFinding& f : findings)
        if (f.severity == PlanFinding::Severity::Error)
            return true;
    return false;
}

bool PlanCheck::HasWarnings() const
{
    for (const PlanFinding& f : findings)
        if (f.severity == PlanFinding::Severity::Warning)
            return true;
    return false;
}

PlanCheck CheckPlan(const std::vector<PlanRow>& rows, const DeviceList& discovered)
{
    PlanCheck check;
    check.devices.resize(rows.size());

    // Where each MAC first appears, and the target address of each row.
    std::unordered_map<std::uint64_t, std::size_t> rowOfMac;
    std::vector<std::optional<std::uint32_t>> targetIp(rows.size());

    // Per row: MAC, address texts, lengths; the device's resolved values.
    std::vector<std::vector<PlanFinding>> perRow(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        PlannedDevice& planned = check.devices[i];
        auto& found = perRow[i];
        planned.row = &row;
        const auto error = [&found, &row](std::string text) { found.push_back(Error(row.line, row.macText, std::move(text))); };

        // Rows built without ParsePlan may carry an invalid MAC; such a row gets no device, no
        // target address and no further checks.
        if (!row.macValid) {
            error(Quoted(row.macText) + " is not a MAC address such as 02-4B-7E-00-00-01");
            continue;
        }
        const std::uint64_t key = MacNumber(row.mac);
        // Only the first row for a MAC is checked further; a later duplicate stops here with no
        // device or target and stays invalid.
        if (const auto first = rowOfMac.find(key); first != rowOfMac.end()) {
            const PlanRow& earlier = rows[first->second];
            error(row.macText + " is listed twice (also on line " + std::to_string(earlier.line) + ")");
            continue;
        }
        rowOfMac.emplace(key, i);

        planned.device = discovered.Find(row.mac);
        if (planned.device == nullptr)
            error(row.macText + " was not discovered");

        bool addressesOk = true;
        // A missing text keeps the device's current value, all zero when the device was not
        // discovered; a bad text records an error and clears addressesOk.
        const auto address = [&](const std::optional<std::string>& text, const char* name, const Ipv4Bytes& current,
                                 Ipv4Bytes& out) {
            if (!text) {
                out = current;
                return true;
            }
            const AddressCheck parsed = CheckAddressText(*text);
            if (!parsed.ok) {
                error(std::string(name) + " " + parsed.problem);
                addressesOk = false;
                return false;
            }
            out = parsed.value;
            return true;
        };
        const DiscoveryReply none{};
        const DiscoveryReply& now = planned.device != nullptr ? planned.device->reply : none;
        // Only the ip result is kept: a bad ip must not become a target address, while mask and
        // gateway faults are already recorded in addressesOk.
        const bool ipOk = address(row.ip, "ip", now.ipAddress, planned.ip);
        address(row.mask, "mask", now.netMask, planned.mask);
        address(row.gateway, "gateway", now.gateway, planned.gateway);

        // Contiguity is checked only for a mask the row gives; the device's own mask is taken as
        // it is.
        if (row.mask && addressesOk && !IsContiguousMask(AddressNumber(planned.mask))) {
            error("mask " + DottedDecimal(planned.mask) + " is not contiguous");
            addressesOk = false;
        }
        if (row.newPassword && row.newPassword->size() > MaxNewPasswordBytes)
            error("new password of " + std::to_string(row.newPassword->size()) + " bytes does not fit (at most " +
                  std::to_string(MaxNewPasswordBytes) + ")");
        if (row.description && row.description->size() > MaxDescriptionBytes)
            error("description of " + std::to_string(row.description->size()) + " bytes is longer than " +
                  std::to_string(MaxDescriptionBytes));
        planned.description = row.description ? *row.description : FieldText(now.description);

        // Without a device, the subnet check needs all three values from the row, since any
        // missing one would be zero.
        const bool known = planned.device != nullptr || (row.ip && row.mask && row.gateway);
        if (addressesOk && known && (row.ip || row.mask || row.gateway)) {
            const std::uint32_t ip = AddressNumber(planned.ip);
            const std::uint32_t mask = AddressNumber(planned.mask);
            const std::uint32_t gateway = AddressNumber(planned.gateway);
            if (gateway != 0 && !InSubnet(gateway, ip, mask))
                found.push_back(Warning(row.line, row.macText,
                                        "gateway " + Ipv4Text(gateway) + " lies outside " + Ipv4Text(ip) + "/" +
                                            std::to_string(MaskPrefixLength(mask)) + " (mask " + Ipv4Text(mask) +
                                            ")"));
        }
        // An undiscovered row still claims its ip as a target, so clashes with other rows are
        // reported; with neither a device nor an ip there is no target.
        if (ipOk && (planned.device != nullptr || row.ip))
            targetIp[i] = AddressNumber(planned.ip);

        bool rowErrors = false;
        for (const PlanFinding& f : found)
            rowErrors = rowErrors || f.severity == PlanFinding::Severity::Error;
        // Warnings do not block sending; only errors and an undiscovered MAC do.
        planned.valid = planned.device != nullptr && !rowErrors;
        if (planned.device != nullptr) {
            // A new password always counts as a change.
            planned.unchanged = planned.ip == now.ipAddress && planned.mask == now.netMask &&
                                planned.gateway == now.gateway && planned.description == FieldText(now.description) &&
                                !row.newPassword;
        }
    }

    // Across rows: a target address used twice; one held by a device the
    // plan leaves where it is.
    std::unordered_map<std::uint32_t, std::size_t> rowOfTarget;
    std::unordered_map<std::uint32_t, std::vector<const DeviceRecord*>> holders;
    // Several devices may answer with one address, so each address maps to every device that holds
    // it.
    for (const DeviceRecord& device : discovered.Records())
        holders[AddressNumber(device.reply.ipAddress)].push_back(&device);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!targetIp[i])
            continue;
        const PlanRow& row = rows[i];
        const std::uint32_t ip = *targetIp[i];
        if (const auto first = rowOfTarget.find(ip); first != rowOfTarget.end()) {
            const PlanRow& earlier = rows[first->second];
            perRow[i].push_back(Error(row.line, row.macText,
                                      "ip " + Ipv4Text(ip) + " is also the target of line " +
                                          std::to_string(earlier.line) + " (" + earlier.macText + ")"));
            // The later row of a clash becomes invalid; the first row to claim the address keeps
            // its state.
            check.devices[i].valid = false;
        } else {
            rowOfTarget.emplace(ip, i);
        }
        const DeviceRecord* self = check.devices[i].device;
        if (self != nullptr && AddressNumber(self->reply.ipAddress) == ip)
            continue;  // the device keeps its own address
        if (const auto held = holders.find(ip); held != holders.end()) {
            for (const DeviceRecord* other : held->second) {
                if (other == self || rowOfMac.count(MacNumber(other->reply.mac)) != 0)
                    continue;  // in the plan: it is moved away, or its row is reported above
                perRow[i].push_back(Warning(row.line, row.macText,
                                            "ip " + Ipv4Text(ip) + " is held by " + MacText(other->reply.mac) + " (" +
                                                FieldText(other->reply.deviceName) +
                                                "), which the plan does not move away"));
            }
        }
    }

    // Findings are flattened row by row, so they come out in plan order.
    for (auto& found : perRow)
        for (PlanFinding& finding : found)
            check.findings.push_back(std::move(finding));
    return check;
}

}  // namespace quillon

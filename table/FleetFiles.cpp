#include "table/FleetFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "operations/Csv.h"
#include "operations/DeviceRecord.h"
#include "operations/Plan.h"
#include "protocol/AddressText.h"
#include "table/CellForms.h"
#include "table/DeviceTable.h"

namespace quillon {

namespace {

std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A reply cell's bytes without the line feed in front, into a text field.
template <std::size_t N>
std::array<Byte, N> FieldOf(const QByteArray& cell)
{
    const QByteArray bytes = cell.startsWith('\n') ? cell.mid(1) : cell;
    std::array<Byte, N> field{};
    for (std::size_t i = 0; i < N && i < static_cast<std::size_t>(bytes.size()); ++i)
        field[i] = static_cast<Byte>(bytes[static_cast<qsizetype>(i)]);
    return field;
}

Ipv4Bytes AddressOfCell(const QByteArray& cell)
{
    std::array<std::int32_t, 4> parts{};
    QByteArray text = UpToNul(cell);
    if (text.startsWith('\n'))
        text.remove(0, 1);
    Ipv4Bytes address{};
    if (ParseDottedQuad(View(text), parts))
        for (std::size_t i = 0; i < 4; ++i)
            address[i] = static_cast<Byte>(parts[i]);
    return address;
}

// A row as its cells stand, for a device the list of heard devices lacks.
DeviceRecord RecordFromCells(const DeviceTable& table, int row)
{
    DeviceRecord record;
    ParseMacText(View(UpToNul(table.Cell(DeviceTable::ColMac, row))), record.reply.mac);
    record.reply.deviceName = FieldOf<DeviceNameWidth>(table.Cell(DeviceTable::ColDeviceName, row));
    record.reply.version = FieldOf<VersionWidth>(table.Cell(DeviceTable::ColVersion, row));
    record.reply.ipAddress = AddressOfCell(table.Cell(DeviceTable::ColDeviceIp, row));
    record.reply.netMask = AddressOfCell(table.Cell(DeviceTable::ColNetMask, row));
    record.reply.gateway = AddressOfCell(table.Cell(DeviceTable::ColGateway, row));
    record.reply.description = FieldOf<DescriptionWidth>(table.Cell(DeviceTable::ColDescription, row));
    return record;
}

// A JSON array of objects as plan CSV: the keys of all objects, in the order
// they first appear, as the header; lists (heard_on) joined by blanks.
// Object i becomes line i + 2. Empty with `error` set when it is not such
// an array.
QByteArray PlanCsvFromJson(const QByteArray& text, QString& error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 (at byte %2)").arg(parseError.errorString()).arg(parseError.offset);
        return {};
    }
    if (!document.isArray()) {
        error = QStringLiteral("the plan must be a JSON array of objects, one per device");
        return {};
    }
    const QJsonArray entries = document.array();
    if (entries.size() > static_cast<qsizetype>(MaxPlanRows)) {
        error = QStringLiteral("the plan has more than %1 entries").arg(MaxPlanRows);
        return {};
    }
    QStringList keys;
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) {
            error = QStringLiteral("the plan must be a JSON array of objects, one per device");
            return {};
        }
        for (const QString& key : entry.toObject().keys())
            if (!keys.contains(key))
                keys << key;
    }
    QList<QByteArray> header;
    for (const QString& key : keys)
        header << key.toUtf8();
    QByteArray csv = CsvRecord(header);
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        QList<QByteArray> fields;
        for (const QString& key : keys) {
            const QJsonValue value = object.value(key);
            QString cell;
            if (value.isString())
                cell = value.toString();
            else if (value.isDouble())
                cell = QString::number(value.toDouble());
            else if (value.isBool())
                cell = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            else if (value.isArray()) {
                QStringList parts;
                for (const QJsonValue& part : value.toArray())
                    parts << part.toString();
                cell = parts.join(QLatin1Char(' '));
            }
            fields << cell.toUtf8();
        }
        csv += CsvRecord(fields);
    }
    return csv;
}

QString Describe(const PlanFinding& finding, bool json)
{
    QString where;
    if (finding.line > 1)
        where = json ? QStringLiteral("entry %1").arg(finding.line - 1) : QStringLiteral("line %1").arg(finding.line);
    else if (finding.line == 1 && !json)
        where = QStringLiteral("line 1");
    QString text = QString::fromStdString(finding.text);
    if (finding.severity == PlanFinding::Severity::Warning)
        text = QStringLiteral("warning: ") + text;
    return where.isEmpty() ? text : where + QStringLiteral(": ") + text;
}

}  // namespace

void ListedAnswers::Set(int row, const DiscoveryReply& reply, std::uint32_t source, std::uint32_t heardOn)
{
    if (row < 1)
        return;
    const auto index = static_cast<std::size_t>(row);
    if (rows_.size() <= index)
        rows_.resize(index + 1);
    rows_[index] = Answer{reply.netMask, reply.gateway, reply.description, source, heardOn, true};
}

const ListedAnswers::Answer* ListedAnswers::Find(int row) const
{
    const auto index = static_cast<std::size_t>(row);
    return row >= 1 && index < rows_.size() && rows_[index].set ? &rows_[index] : nullptr;
}

DeviceList ListedDevices(const DeviceTable& table, const ListedAnswers& answers)
{
    DeviceList list;
    for (int row = 1; row <= table.RowCount() - 2; ++row) {
        if (!table.IsDeviceRow(row))
            continue;
        DeviceRecord record = RecordFromCells(table, row);
        std::uint32_t source = 0;
        std::uint32_t heardOn = 0;
        if (const ListedAnswers::Answer* answer = answers.Find(row)) {
            record.reply.netMask = answer->netMask;
            record.reply.gateway = answer->gateway;
            record.reply.description = answer->description;
            source = answer->source;
            heardOn = answer->heardOn;
        }
        list.Add(record.reply, source, heardOn);
    }
    return list;
}

QByteArray DeviceListFile(const DeviceTable& table, const ListedAnswers& answers, bool json)
{
    const DeviceList list = ListedDevices(table, answers);
    return json ? DevicesJson(list.Pointers()) : DevicesCsv(list.Pointers());
}

PlanLoad ApplyPlan(DeviceTable& table, const ListedAnswers& answers, const QByteArray& text, bool json)
{
    const DeviceList heard = ListedDevices(table, answers);
    PlanLoad load;
    QByteArray csv = text;
    if (json) {
        QString error;
        csv = PlanCsvFromJson(text, error);
        if (!error.isEmpty()) {
            load.problems << error;
            return load;
        }
    }
    const ParsedPlan plan = ParsePlan(csv);
    for (const PlanFinding& finding : plan.findings)
        load.problems << Describe(finding, json);
    const PlanCheck check = CheckPlan(plan.rows, heard);
    for (const PlanFinding& finding : check.findings)
        load.problems << Describe(finding, json);

    bool passwordsGiven = false;
    for (const PlannedDevice& planned : check.devices) {
        passwordsGiven = passwordsGiven || (planned.row != nullptr && planned.row->password);
        if (!planned.valid || planned.device == nullptr || planned.row == nullptr)
            continue;
        const int row = table.FindRowByMac(MacCell(planned.device->reply.mac));
        if (row == DeviceTable::NoRow) {
            load.problems << QStringLiteral("%1: %2 is not listed")
                                 .arg(json ? QStringLiteral("entry %1").arg(planned.row->line - 1)
                                           : QStringLiteral("line %1").arg(planned.row->line),
                                      QString::fromStdString(planned.row->macText));
            continue;
        }
        const PlanRow& r = *planned.row;
        const auto set = [&](int column, const std::optional<std::string>& value) {
            if (value)
                table.SetCell(column, row, QByteArray::fromStdString(*value));
        };
        set(DeviceTable::ColNewPassword, r.newPassword);
        set(DeviceTable::ColIpAddress, r.ip);
        set(DeviceTable::ColNetMask, r.mask);
        set(DeviceTable::ColGateway, r.gateway);
        set(DeviceTable::ColDescription, r.description);
        ++load.filled;
    }
    if (passwordsGiven)
        load.problems << QStringLiteral(
            "The password column is not used here: the confirmation asks for each device's current password.");
    return load;
}

}  // namespace quillon

/*
 * Turns DeviceRecords into column texts, QJsonObjects, CSV, a JSON array and NDJSON lines. It also
 * keeps DeviceList: a deque of records plus a map from the MAC, as a number, to the record's
 * position in the deque. Add either updates a known MAC in place or appends a new one while under
 * the limit. Find reads through the same map. The JSON array and the NDJSON lines are built by
 * hand in AppendDeviceObject, with the same sorted key order and escapes that DeviceJson gets
 * through QJsonDocument.
 */
#include "operations/DeviceRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <string_view>

#include "operations/Csv.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"
#include "protocol/Vendor.h"

namespace quillon {

namespace {

QString Dotted(const Ipv4Bytes& address) { return QString::fromStdString(DottedDecimal(address)); }

// Each local address that heard the device, as text, in the order it was first heard.
QStringList HeardOnTexts(const DeviceRecord& record)
{
    QStringList texts;
    for (const std::uint32_t address : record.heardOn)
        texts << QString::fromStdString(Ipv4Text(address));
    return texts;
}

}  // namespace

const QList<QByteArray>& DeviceColumns()
{
    // DevicesCsv writes its header from this list and its rows from DeviceValues, so the two
    // orders must match.
    static const QList<QByteArray> columns{"mac",     "name",        "version",  "ip",    "mask",
                                           "gateway", "description", "heard_on", "source"};
    return columns;
}

QList<QString> DeviceValues(const DeviceRecord& record)
{
    const DiscoveryReply& r = record.reply;
    // A source of 0 means unknown and is written as an empty text; heard_on addresses are joined
    // by single blanks.
    return {QString::fromStdString(MacText(r.mac)),
            DeviceText(r.deviceName),
            DeviceText(r.version),
            Dotted(r.ipAddress),
            Dotted(r.netMask),
            Dotted(r.gateway),
            DeviceText(r.description),
            HeardOnTexts(record).join(QLatin1Char(' ')),
            record.source != 0 ? QString::fromStdString(Ipv4Text(record.source)) : QString()};
}

QJsonObject DeviceJson(const DeviceRecord& record)
{
    const DiscoveryReply& r = record.reply;
    QJsonObject object;
    object.insert("mac", QString::fromStdString(MacText(r.mac)));
    object.insert("name", DeviceText(r.deviceName));
    object.insert("version", DeviceText(r.version));
    object.insert("ip", Dotted(r.ipAddress));
    object.insert("mask", Dotted(r.netMask));
    object.insert("gateway", Dotted(r.gateway));
    object.insert("description", DeviceText(r.description));
    object.insert("heard_on", QJsonArray::fromStringList(HeardOnTexts(record)));
    // A source of 0 is written as JSON null rather than as an address.
    object.insert("source", record.source != 0 ? QJsonValue(QString::fromStdString(Ipv4Text(record.source)))
                                               : QJsonValue());
    return object;
}

QByteArray DevicesCsv(const std::vector<const DeviceRecord*>& records, const TextFilter& filter)
{
    QByteArray out = CsvRecord(DeviceColumns());
    for (const DeviceRecord* record : records) {
        QList<QByteArray> fields;
        for (const QString& value : DeviceValues(*record))
            fields << (filter ? filter(value) : value).toUtf8();
        out += CsvRecord(fields);
    }
    return out;
}

namespace {

// A JSON string of Latin-1 bytes, escaped as QJsonDocument escapes: \b \t \n
// \f \r, other control characters as \u00xx, '"' and '\\'; bytes from 0x80
// as their UTF-8 form.
void AppendJsonString(QByteArray& out, std::string_view latin1)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out.append('"');
    for (const char ch : latin1) {
        // The byte is widened as unsigned so that bytes from 0x80 compare as large values, not as
        // negative chars.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            continue;
        case '\\':
            out.append("\\\\", 2);
            continue;
        case '\b':
            out.append("\\b", 2);
            continue;
        case '\t':
            out.append("\\t", 2);
            continue;
        case '\n':
            out.append("\\n", 2);
            continue;
        case '\f':
            out.append("\\f", 2);
            continue;
        case '\r':
            out.append("\\r", 2);
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
            out.append(escape, 6);
        } else if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else {
            // A Latin-1 byte from 0x80 is the code point of the same value, which takes two UTF-8
            // bytes; 0xE9 becomes 0xC3 0xA9.
            out.append(static_cast<char>(0xC0 | (c >> 6)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    out.append('"');
}

template <std::size_t N>
void AppendJsonField(QByteArray& out, const std::array<Byte, N>& field)
{
    AppendJsonString(out, FieldText(field));
}

// The compact object, keys in the order QJsonObject keeps them (sorted), so
// that it reads exactly as QJsonDocument(DeviceJson(record)) writes it. Much
// faster than building a QJsonObject, which matters for 10,000 devices.
void AppendDeviceObject(QByteArray& out, const DeviceRecord& record)
{
    const DiscoveryReply& r = record.reply;
    // Keys are appended in sorted order: description, gateway, heard_on, ip, mac, mask, name,
    // source, version. A new key must be placed in that order to keep the output equal to
    // DeviceJson's.
    out.append("{\"description\":");
    AppendJsonField(out, r.description);
    out.append(",\"gateway\":\"").append(DottedDecimal(r.gateway).c_str()).append("\",\"heard_on\":[");
    for (std::size_t i = 0; i < record.heardOn.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append('"').append(Ipv4Text(record.heardOn[i]).c_str()).append('"');
    }
    out.append("],\"ip\":\"").append(DottedDecimal(r.ipAddress).c_str());
    out.append("\",\"mac\":\"").append(MacText(r.mac).c_str());
    out.append("\",\"mask\":\"").append(DottedDecimal(r.netMask).c_str()).append("\",\"name\":");
    AppendJsonField(out, r.deviceName);
    out.append(",\"source\":");
    if (record.source != 0)
        out.append('"').append(Ipv4Text(record.source).c_str()).append('"');
    else
        out.append("null");
    out.append(",\"version\":");
    AppendJsonField(out, r.version);
    out.append('}');
}

}  // namespace

QByteArray DevicesJson(const std::vector<const DeviceRecord*>& records)
{
    QByteArray out;
    // About 260 bytes are reserved per device so that large lists are not regrown over and over.
    out.reserve(static_cast<qsizetype>(records.size()) * 260 + 8);
    out.append("[\n");
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each object sits on its own line, indented four spaces, and the comma ends the previous
        // line; an empty list gives just the two brackets on two lines.
        out.append(i == 0 ? "    " : ",\n    ");
        AppendDeviceObject(out, *records[i]);
    }
    out.append(records.empty() ? "]\n" : "\n]\n");
    return out;
}

QByteArray DeviceNdjsonLine(const DeviceRecord& record)
{
    QByteArray out;
    out.reserve(256);
    AppendDeviceObject(out, record);
    out.append('\n');
    return out;
}

DeviceList::Added DeviceList::Add(const DiscoveryReply& reply, std::uint32_t source, std::uint32_t heardOn)
{
    // Replies without the vendor prefix are refused before the map is searched, so they never
    // count toward the limit.
    if (!HasVendorPrefix(reply.mac))
        return Added::NotVendor;
    const std::uint64_t key = MacNumber(reply.mac);
    const auto found = index_.find(key);
    // A known MAC keeps its position: its reply and source are overwritten, and heardOn grows only
    // by an address not already in it, so it has no duplicates.
    if (found != index_.end()) {
        DeviceRecord& record = records_[found->second];
        record.reply = reply;
        record.source = source;
        if (heardOn != 0 && std::find(record.heardOn.begin(), record.heardOn.end(), heardOn) == record.heardOn.end())
            record.heardOn.push_back(heardOn);
        return Added::Again;
    }
    // The limit is checked only for new MACs, so known devices keep being updated once the list is
    // full.
    if (records_.size() >= limit_)
        return Added::OverLimit;
    DeviceRecord record;
    record.reply = reply;
    record.source = source;
    if (heardOn != 0)
        record.heardOn.push_back(heardOn);
    // The map stores the new record's position, which is the size before the push. A deque's
    // push_back leaves earlier records where they are, so pointers handed out by Find or Pointers
    // stay valid.
    index_.emplace(key, records_.size());
    records_.push_back(std::move(record));
    return Added::New;
}

const DeviceRecord* DeviceList::Find(const MacBytes& mac) const
{
    const auto found = index_.find(MacNumber(mac));
    return found == index_.end() ? nullptr : &records_[found->second];
}

std::vector<const DeviceRecord*> DeviceList::Pointers() const
{
    std::vector<const DeviceRecord*> pointers;
    pointers.reserve(records_.size());
    for (const DeviceRecord& record : records_)
        pointers.push_back(&record);
    return pointers;
}

void DeviceList::Clear()
{
    // Both containers are cleared together so that the map never refers past the end of the deque;
    // pointers from Find or Pointers no longer point at records after this.
    records_.clear();
    index_.clear();
}

}  // namespace quillon

#include "operations/DeviceRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "operations/Csv.h"
#include "platform/UdpSocket.h"

namespace quillon {

namespace {

QString Dotted(const Ipv4Bytes& address) { return QString::fromStdString(DottedDecimal(address)); }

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
    static const QList<QByteArray> columns{"mac",     "name",        "version",  "ip",    "mask",
                                           "gateway", "description", "heard_on", "source"};
    return columns;
}

QList<QString> DeviceValues(const DeviceRecord& record)
{
    const DiscoveryReply& r = record.reply;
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

QByteArray DevicesJson(const std::vector<const DeviceRecord*>& records)
{
    QJsonArray array;
    for (const DeviceRecord* record : records)
        array.append(DeviceJson(*record));
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray DeviceNdjsonLine(const DeviceRecord& record)
{
    return QJsonDocument(DeviceJson(record)).toJson(QJsonDocument::Compact) + '\n';
}

std::uint64_t DeviceList::Key(const MacBytes& mac)
{
    std::uint64_t key = 0;
    for (Byte b : mac)
        key = (key << 8) | b;
    return key;
}

DeviceList::Added DeviceList::Add(const DiscoveryReply& reply, std::uint32_t source, std::uint32_t heardOn)
{
    if (reply.mac[0] != 0x02 || reply.mac[1] != 0x4B || reply.mac[2] != 0x7E)  // VendorPrefix
        return Added::NotVendor;
    const std::uint64_t key = Key(reply.mac);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        DeviceRecord& record = records_[found->second];
        record.reply = reply;
        record.source = source;
        if (heardOn != 0 && std::find(record.heardOn.begin(), record.heardOn.end(), heardOn) == record.heardOn.end())
            record.heardOn.push_back(heardOn);
        return Added::Again;
    }
    if (records_.size() >= limit_)
        return Added::OverLimit;
    DeviceRecord record;
    record.reply = reply;
    record.source = source;
    if (heardOn != 0)
        record.heardOn.push_back(heardOn);
    index_.emplace(key, records_.size());
    records_.push_back(std::move(record));
    return Added::New;
}

const DeviceRecord* DeviceList::Find(const MacBytes& mac) const
{
    const auto found = index_.find(Key(mac));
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
    records_.clear();
    index_.clear();
}

}  // namespace quillon

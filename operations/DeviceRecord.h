// A discovered device: its latest DiscoveryReply, where that came from and
// which local addresses heard it; the list of them keyed by MAC; and their
// written forms (CSV, JSON, NDJSON) with stable field names:
//
//   mac, name, version, ip, mask, gateway, description, heard_on, source
//
// Text fields are the field's bytes up to the first zero byte, read as
// Latin-1 (one character per byte), and written as UTF-8. heard_on is a list
// of dotted local addresses (in CSV joined by blanks); source is the dotted
// source address of the latest reply.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <deque>
#include <vector>

#include "protocol/Wire.h"

namespace quillon {

struct DeviceRecord {
    DiscoveryReply reply;                // the latest one heard
    std::vector<std::uint32_t> heardOn;  // local addresses (host byte order), in the order they first heard it
    std::uint32_t source = 0;            // source address of the latest reply (host byte order)
};

// A text field: its bytes up to the first zero byte, one character each.
template <std::size_t N>
QString DeviceText(const std::array<Byte, N>& field)
{
    const std::string bytes = FieldText(field);
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The column names, in order.
const QList<QByteArray>& DeviceColumns();

// The record's values as texts (UTF-8), in column order.
QList<QString> DeviceValues(const DeviceRecord& record);

QJsonObject DeviceJson(const DeviceRecord& record);

// A text filter applied to every value before it is written (for example to
// make control characters visible on a terminal); none when empty.
using TextFilter = std::function<QString(const QString&)>;

// The header record and one record per device.
QByteArray DevicesCsv(const std::vector<const DeviceRecord*>& records, const TextFilter& filter = {});
// A JSON array of device objects, one object per line (each as
// DeviceNdjsonLine writes it), with a line feed at the end.
QByteArray DevicesJson(const std::vector<const DeviceRecord*>& records);
// One compact JSON object, exactly as QJsonDocument writes DeviceJson, and a
// line feed.
QByteArray DeviceNdjsonLine(const DeviceRecord& record);

// The devices heard, keyed by MAC, in the order they were first heard. Only
// MACs with the vendor prefix are taken, at most `limit` of them, so that a
// flood of invented MACs cannot grow it without bound.
class DeviceList {
public:
    static constexpr std::size_t DefaultLimit = 100000;
    enum class Added { New, Again, NotVendor, OverLimit };

    explicit DeviceList(std::size_t limit = DefaultLimit) : limit_(limit) {}

    // Takes a reply heard on local address `heardOn` (0: unknown) from
    // `source`. A device heard again keeps its place; its values become
    // those of the new reply and a new local address is added to heardOn.
    Added Add(const DiscoveryReply& reply, std::uint32_t source, std::uint32_t heardOn);

    const DeviceRecord* Find(const MacBytes& mac) const;
    // A record's address stays the same while devices are added (a run keeps
    // pointers to the devices it works on while verification hears more).
    const std::deque<DeviceRecord>& Records() const { return records_; }
    std::vector<const DeviceRecord*> Pointers() const;
    std::size_t Size() const { return records_.size(); }
    void Clear();

private:

    std::size_t limit_;
    std::deque<DeviceRecord> records_;
    std::unordered_map<std::uint64_t, std::size_t> index_;
};

}  // namespace quillon

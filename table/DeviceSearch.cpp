/*
 * Matches device rows of a DeviceTable against a typed query by MAC, exact address or name
 * substring. Both entry points build the same Query once, trimming the text and normalising any
 * MAC into the table's form, then hand it to Matches row by row.
 */
#include "table/DeviceSearch.h"

#include "protocol/AddressText.h"
#include "table/DeviceTable.h"

namespace quillon {

QByteArray NormalisedMac(const QString& query)
{
    MacBytes mac{};
    if (!ParseMacStrict(query.trimmed().toStdString(), mac))
        return {};
    return QByteArray::fromStdString(MacText(mac));
}

namespace {

struct Query {
    QString text;     // trimmed
    QByteArray mac;   // the table's form, or empty
};

bool Matches(const DeviceTable& table, int row, const Query& query)
{
    if (query.text.isEmpty() || !table.IsDeviceRow(row))
        return false;
    if (!query.mac.isEmpty() && table.Cell(DeviceTable::ColMac, row) == query.mac)
        return true;
    if (DeviceTable::DisplayText(table.Cell(DeviceTable::ColDeviceIp, row)) == query.text)
        return true;
    return DeviceTable::DisplayText(table.Cell(DeviceTable::ColDeviceName, row))
        .contains(query.text, Qt::CaseInsensitive);
}

}  // namespace

bool DeviceRowMatches(const DeviceTable& table, int row, const QString& query)
{
    return Matches(table, row, {query.trimmed(), NormalisedMac(query)});
}

int FindDeviceRow(const DeviceTable& table, const QString& query, int after)
{
    const Query q{query.trimmed(), NormalisedMac(query)};
    const int last = table.RowCount() - 2;
    if (last < 1 || q.text.isEmpty())
        return DeviceTable::NoRow;
    // An `after` outside the searched rows starts from the top.
    const int start = after >= 1 && after <= last ? after : 0;
    for (int step = 1; step <= last; ++step) {
        // Walks rows 1..last cyclically from the one after start: with last 5 and after 3 the
        // order is 4, 5, 1, 2, 3, so `after` itself is tried last.
        const int row = (start + step - 1) % last + 1;
        if (Matches(table, row, q))
            return row;
    }
    return DeviceTable::NoRow;
}

}  // namespace quillon

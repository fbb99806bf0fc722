// Finding a listed device by what a user has at hand: its MAC in any usual
// form (as on its label or from a barcode scanner), its name or its address.
#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

class DeviceTable;

// The table's MAC text ("02-4B-7E-0A-1B-FF") for a query of twelve
// hexadecimal digits in pairs, with "-", ":" or nothing between the pairs
// (not mixed), in any case and with blanks around it; empty otherwise.
QByteArray NormalisedMac(const QString& query);

// Whether device row `row` matches the query: the MAC equals it in any
// form, the "DeviceIP" address equals it, or the device name contains it
// regardless of case. Blanks around the query do not count; an empty query
// matches nothing.
bool DeviceRowMatches(const DeviceTable& table, int row, const QString& query);

// The first device row after `after` that matches, wrapping round to row 1;
// DeviceTable::NoRow when none does. `after` 0 starts from the top.
int FindDeviceRow(const DeviceTable& table, const QString& query, int after = 0);

}  // namespace quillon

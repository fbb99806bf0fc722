// The listed devices written to a file, and a provisioning plan read into
// the table: the formats of quillon-cli discover and quillon-cli provision.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quillon {

class DeviceList;
class DeviceTable;

// The table's devices, in its order, as `quillon-cli discover` writes them
// (CSV, or JSON when `json`): each device's values as it answered, where
// the answer came from and which local address heard it (from `heard`;
// a device missing there is written from its cells).
QByteArray DeviceListFile(const DeviceTable& table, const DeviceList& heard, bool json);

struct PlanLoad {
    int filled = 0;        // devices whose cells were filled
    QStringList problems;  // plan faults, check errors and warnings, one line each
};

// Reads a plan (CSV as `quillon-cli provision` takes it; with `json`, an
// array of objects whose keys are the plan's column names, as the JSON
// device list has them), checks it against the devices heard, and fills the
// NewPassword, IP Address, NetMask, Gateway and Description cells of every
// listed device whose plan row has no error. A row's empty cell leaves the
// table's cell as it is. Nothing else changes.
PlanLoad ApplyPlan(DeviceTable& table, const DeviceList& heard, const QByteArray& text, bool json);

}  // namespace quillon

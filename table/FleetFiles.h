// The listed devices written to a file, and a provisioning plan read into
// the table: the formats of quillon-cli discover and quillon-cli provision.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

#include "operations/DeviceRecord.h"
#include "protocol/Wire.h"

namespace quillon {

class DeviceTable;

// What the table does not keep of each listed device's answer: the values
// of its editable columns as they came, the address the answer came from
// and the local address that heard it. 48 bytes a row, by table row.
class ListedAnswers {
public:
    struct Answer {
        Ipv4Bytes netMask{};
        Ipv4Bytes gateway{};
        std::array<Byte, DescriptionWidth> description{};
        std::uint32_t source = 0;   // host byte order; 0: unknown
        std::uint32_t heardOn = 0;  // host byte order; 0: unknown
        bool set = false;
    };
    void Set(int row, const DiscoveryReply& reply, std::uint32_t source, std::uint32_t heardOn);
    const Answer* Find(int row) const;
    void Clear() { rows_.clear(); }

private:
    std::vector<Answer> rows_;
};

// The table's devices, in its order, with their values as they answered:
// name, version and DeviceIP from the fixed cells, the rest from `answers`
// (a row missing there from its cells as they stand).
DeviceList ListedDevices(const DeviceTable& table, const ListedAnswers& answers);

// The listed devices as `quillon-cli discover` writes them (CSV, or JSON
// when `json`).
QByteArray DeviceListFile(const DeviceTable& table, const ListedAnswers& answers, bool json);

struct PlanLoad {
    int filled = 0;        // devices whose cells were filled
    QStringList problems;  // plan faults, check errors and warnings, one line each
};

// Reads a plan (CSV as `quillon-cli provision` takes it; with `json`, an
// array of objects whose keys are the plan's column names, as the JSON
// device list has them), checks it against the listed devices, and fills the
// NewPassword, IP Address, NetMask, Gateway and Description cells of every
// listed device whose plan row has no error. A row's empty cell leaves the
// table's cell as it is. Nothing else changes.
PlanLoad ApplyPlan(DeviceTable& table, const ListedAnswers& answers, const QByteArray& text, bool json);

}  // namespace quillon

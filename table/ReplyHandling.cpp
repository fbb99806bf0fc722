#include "table/ReplyHandling.h"

#include "protocol/Vendor.h"
#include "table/CellForms.h"
#include "table/DeviceTable.h"
#include "table/StatusPanels.h"

namespace quillon {

namespace {

// "\nDevice : %s (%s)" with the name and MAC cells, each up to its first NUL.
QByteArray DevicePanelText(const QByteArray& nameCell, const QByteArray& macCell)
{
    return "\nDevice : " + UpToNul(nameCell) + " (" + UpToNul(macCell) + ")";
}

constexpr char FullListNoticeStart[] = "Device list full: ";

QByteArray FullListNotice(int leftOut)
{
    return FullListNoticeStart + QByteArray::number(DeviceTable::MaxDevices) + " devices listed, " +
           QByteArray::number(leftOut) + " left out.";
}

void HandleDiscoveryReply(DeviceTable& table, StatusPanels& status, const DiscoveryReply& reply,
                          const DatagramOrigin& origin)
{
    const QByteArray mac = MacCell(reply.mac);
    if (const int row = table.FindRowByMac(mac); row != DeviceTable::NoRow) {
        // The listed values stay; a reply that disagrees marks the row.
        table.NoteLaterAnswer(row, reply, origin.sourceAddress);
        return;
    }
    if (!HasVendorPrefix(reply.mac))
        return;
    if (table.IsFull()) {
        // Counted once per device. The message panel says so when the first
        // device is left out, and keeps its count current for as long as it
        // shows that message; it does not take the panel back from a later
        // message.
        if (!table.CountLeftOut(reply.mac))
            return;
        const QByteArray shown = status.Text(StatusPanels::MessagePanel);
        if (table.LeftOutCount() == 1 || shown.startsWith(FullListNoticeStart))
            status.SetText(StatusPanels::MessagePanel, FullListNotice(table.LeftOutCount()));
        return;
    }

    const int n = table.AppendDeviceRow();
    table.SetCell(DeviceTable::ColMac, n, mac);
    table.SetCell(DeviceTable::ColVersion, n, ReplyTextCell(reply.version));
    table.SetCell(DeviceTable::ColDeviceName, n, ReplyTextCell(reply.deviceName));
    const QByteArray address = ReplyAddressCell(reply.ipAddress);
    table.SetCell(DeviceTable::ColDeviceIp, n, address);
    table.SetCell(DeviceTable::ColIpAddress, n, address);
    table.SetCell(DeviceTable::ColNetMask, n, ReplyAddressCell(reply.netMask));
    table.SetCell(DeviceTable::ColGateway, n, ReplyAddressCell(reply.gateway));
    table.SetCell(DeviceTable::ColDescription, n, ReplyTextCell(reply.description));
    table.SetListedAnswer(n, reply, origin.sourceAddress);

    status.SetText(StatusPanels::DevicePanel,
                   DevicePanelText(table.Cell(DeviceTable::ColDeviceName, n), table.Cell(DeviceTable::ColMac, n)));
    status.SetText(StatusPanels::MessagePanel, QByteArray("Get Device Information done."));
}

void HandleConfigReply(DeviceTable& table, StatusPanels& status, const ConfigReply& reply)
{
    const QByteArray mac = MacCell(reply.mac);
    const int row = table.FindRowByMac(mac);
    // A reply from a device that is not listed still names its MAC, with an
    // empty device name.
    const QByteArray name = row == DeviceTable::NoRow ? QByteArray() : table.Cell(DeviceTable::ColDeviceName, row);
    const QByteArray macCell = row == DeviceTable::NoRow ? mac : table.Cell(DeviceTable::ColMac, row);
    status.SetText(StatusPanels::DevicePanel, DevicePanelText(name, macCell));
    status.SetText(StatusPanels::MessagePanel,
                   '\n' + QByteArray::fromStdString(FieldText(reply.message)));
}

}  // namespace

void HandleDatagram(DeviceTable& table, StatusPanels& status, const Byte* bytes, std::size_t length,
                    const DatagramOrigin& origin)
{
    switch (Recognise(bytes, length)) {
    case MessageKind::DiscoveryReply:
        if (const auto reply = DecodeDiscoveryReply(bytes, length))
            HandleDiscoveryReply(table, status, *reply, origin);
        break;
    case MessageKind::ConfigReply:
        if (const auto reply = DecodeConfigReply(bytes, length))
            HandleConfigReply(table, status, *reply);
        break;
    default:
        break;
    }
}

}  // namespace quillon

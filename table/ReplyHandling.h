// The handling of every datagram that arrives on the reply port: discovery
// replies become table rows, configuration replies show in the status
// texts.
#pragma once

#include <cstddef>

#include "operations/DatagramOrigin.h"
#include "protocol/Wire.h"

namespace quillon {

class DeviceTable;
class StatusPanels;

// Recognises and handles one received datagram: a DiscoveryReply of a new
// device with the vendor prefix becomes a table row (while the table holds
// fewer than DeviceTable::MaxDevices; further devices are counted and the
// message panel says "Device list full: 65536 devices listed, N left out."),
// a later DiscoveryReply for a listed device marks its row when it disagrees
// (DeviceTable::NoteLaterAnswer), a ConfigReply shows in the status texts,
// everything else changes nothing. The origin's source address is recorded
// with each listed device (0: unknown). Reads only the bytes that arrived.
void HandleDatagram(DeviceTable& table, StatusPanels& status, const Byte* bytes, std::size_t length,
                    const DatagramOrigin& origin = {});

}  // namespace quillon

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
// device with the vendor prefix becomes a table row, a ConfigReply shows in
// the status texts, everything else changes nothing. Reads only the bytes
// that arrived.
void HandleDatagram(DeviceTable& table, StatusPanels& status, const Byte* bytes, std::size_t length,
                    const DatagramOrigin& origin = {});

}  // namespace quillon

// Sending: every request leaves through SendDatagram; SendDiscovery
// broadcasts the discovery request.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

#include "protocol/Wire.h"

namespace quillon {

// Sends `length` bytes as one datagram to host:DevicePort from a fresh
// socket bound to `localAddress` (empty = any) with a system-chosen port;
// broadcast is permitted only when asked. The socket is closed on every
// path. Throws PlatformError with the socket layer's text when the bind or
// the send fails.
void SendDatagramFrom(const std::string& localAddress, const Byte* bytes, std::size_t length,
                      const std::string& host, bool broadcast);

// SendDatagramFrom the window's chosen local address, SelectedLocalAddress.
void SendDatagram(const Byte* bytes, std::size_t length, const QString& host, bool broadcast);

// Broadcasts one DiscoveryRequest to 255.255.255.255 from `localAddress`.
void SendDiscoveryFrom(const std::string& localAddress);

// Broadcasts one DiscoveryRequest from SelectedLocalAddress.
void SendDiscovery();

}  // namespace quillon

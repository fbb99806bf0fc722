/*
 * Sends one UDP datagram to the device port from a fresh socket bound to a given local address.
 * The plain variants use SelectedLocalAddress, and the discovery variants build a discovery
 * request and broadcast it to the limited-broadcast address.
 */
#include "operations/Discovery.h"

#include "operations/LocalAddress.h"
#include "platform/UdpSocket.h"

namespace quillon {

namespace {

const std::string LimitedBroadcast = "255.255.255.255";

}  // namespace

void SendDatagramFrom(const std::string& localAddress, const Byte* bytes, std::size_t length,
                      const std::string& host, bool broadcast)
{
    UdpSocket socket;
    // Port 0 lets the system choose the source port for this one datagram.
    socket.Bind(localAddress, 0);
    if (broadcast)
        socket.SetBroadcast(true);
    socket.SendTo(bytes, length, host, DevicePort);
}

void SendDatagram(const Byte* bytes, std::size_t length, const QString& host, bool broadcast)
{
    SendDatagramFrom(SelectedLocalAddress.toStdString(), bytes, length, host.toStdString(), broadcast);
}

void SendDiscoveryFrom(const std::string& localAddress)
{
    const auto request = BuildDiscoveryRequest();
    // Broadcast is always requested here, since the destination is the limited-broadcast address.
    SendDatagramFrom(localAddress, request.data(), request.size(), LimitedBroadcast, true);
}

void SendDiscovery()
{
    SendDiscoveryFrom(SelectedLocalAddress.toStdString());
}

}  // namespace quillon

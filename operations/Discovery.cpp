#include "operations/Discovery.h"

#include "operations/LocalAddress.h"
#include "platform/UdpSocket.h"

namespace quillon {

namespace {

const QString LimitedBroadcast = QStringLiteral("255.255.255.255");

}  // namespace

void SendDatagram(const Byte* bytes, std::size_t length, const QString& host, bool broadcast)
{
    UdpSocket socket;
    socket.Bind(SelectedLocalAddress.toStdString(), 0);
    if (broadcast)
        socket.SetBroadcast(true);
    socket.SendTo(bytes, length, host.toStdString(), DevicePort);
}

void SendDiscovery()
{
    const auto request = BuildDiscoveryRequest();
    SendDatagram(request.data(), request.size(), LimitedBroadcast, true);
}

}  // namespace quillon

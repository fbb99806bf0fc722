/*
 * Turns the platform's adapter enumeration into one entry per IPv4 address, up to a fixed number
 * of entries. ChooseAdapters then picks the entries to send from by a selector, and HeardOn
 * decides which entry received a datagram. HeardOn matches the destination address first. Failing
 * that, it uses the interface index, and Contains ranks the addresses on that interface by prefix
 * length.
 */
#include "operations/AdapterAddresses.h"

#include <QHostAddress>

#include "operations/LocalAddress.h"
#include "platform/Adapters.h"
#include "platform/UdpSocket.h"
#include "protocol/Subnet.h"

namespace quillon {

std::string AdapterAddress::Text() const { return Ipv4Text(address); }

bool AdapterAddress::Contains(std::uint32_t other) const
{
    // Guards PrefixMask against an unknown length (-1) and any length outside 0 to 32.
    if (prefixLength < 0 || prefixLength > 32)
        return false;
    return InSubnet(other, address, PrefixMask(prefixLength));
}

std::optional<std::vector<AdapterAddress>> ListAdapterAddresses()
{
    const auto adapters = EnumerateAdapters();
    if (!adapters)
        return std::nullopt;
    std::vector<AdapterAddress> entries;
    for (const AdapterInfo& adapter : *adapters) {
        for (qsizetype i = 0; i < adapter.ipv4Addresses.size(); ++i) {
            // Stops at AdapterSlotCount entries across all interfaces, and the remaining addresses
            // are left out.
            if (entries.size() == static_cast<std::size_t>(AdapterSlotCount))
                return entries;
            bool ok = false;
            // A string that does not parse as IPv4 is skipped and takes no slot.
            const quint32 value = QHostAddress(adapter.ipv4Addresses[i]).toIPv4Address(&ok);
            if (!ok)
                continue;
            AdapterAddress entry;
            entry.interfaceName = adapter.name;
            entry.interfaceIndex = adapter.index;
            entry.hardwareAddress = adapter.hardwareAddress;
            entry.loopback = adapter.loopback;
            entry.address = value;
            // Prefix lengths are matched to addresses by position; when the list of lengths is
            // shorter, the entry gets -1.
            entry.prefixLength = i < adapter.prefixLengths.size() ? adapter.prefixLengths[i] : -1;
            entries.push_back(entry);
        }
    }
    return entries;
}

AdapterChoice ChooseAdapters(const std::vector<AdapterAddress>& all, const QString& selector)
{
    AdapterChoice choice;
    if (all.empty()) {
        choice.error = "no local IPv4 address is up";
        return choice;
    }
    // With no selector, the first non-loopback entry is chosen, so loopback is used only when it
    // is all there is.
    if (selector.isEmpty()) {
        for (const AdapterAddress& entry : all) {
            if (!entry.loopback) {
                choice.chosen.push_back(entry);
                return choice;
            }
        }
        choice.chosen.push_back(all.front());
        return choice;
    }
    if (selector == QLatin1String("all")) {
        choice.chosen = all;
        return choice;
    }
    bool isAddress = false;
    // A selector that parses as IPv4 matches by address, and any other selector matches by
    // interface name. Every match is kept.
    const quint32 wanted = QHostAddress(selector).toIPv4Address(&isAddress);
    for (const AdapterAddress& entry : all) {
        if (isAddress ? entry.address == wanted : entry.interfaceName == selector)
            choice.chosen.push_back(entry);
    }
    if (choice.chosen.empty())
        choice.error = isAddress ? "no local adapter has the address " + selector.toStdString()
                                 : "no adapter with an IPv4 address is called \"" + selector.toStdString() + "\"";
    return choice;
}

std::uint32_t HeardOn(const DatagramOrigin& origin, const std::vector<AdapterAddress>& all)
{
    // A datagram sent straight to one of the local addresses names its listener exactly. A
    // destination of 0 means the platform gave none.
    for (const AdapterAddress& entry : all)
        if (origin.destinationAddress != 0 && entry.address == origin.destinationAddress)
            return entry.address;
    // On the interface it came in on: the address whose subnet holds the
    // source most narrowly, else the interface's first.
    std::uint32_t first = 0;
    std::uint32_t best = 0;
    int bestPrefix = -1;
    for (const AdapterAddress& entry : all) {
        // An interface index of 0 means the interface is unknown, so nothing matches here and the
        // result is 0.
        if (origin.interfaceIndex == 0 || entry.interfaceIndex != origin.interfaceIndex)
            continue;
        if (first == 0)
            first = entry.address;
        if (entry.Contains(origin.sourceAddress) && entry.prefixLength > bestPrefix) {
            best = entry.address;
            bestPrefix = entry.prefixLength;
        }
    }
    // Falls back to the interface's first address when no subnet holds the source.
    return best != 0 ? best : first;
}

}  // namespace quillon

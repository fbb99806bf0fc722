/*
 * Lists network adapters, either through an enumerator installed with SetAdapterEnumerator or from
 * QNetworkInterface. The system path keeps only interfaces that are up and carry at least one IPv4
 * address, and records each one's hardware address and IPv4 addresses with their prefix lengths.
 * An installed enumerator can report failure as nullopt; the system path never does.
 */
#include "platform/Adapters.h"

#include <QNetworkInterface>

namespace quillon {

namespace {

AdapterEnumerator& Override()
{
    // A function-local static, made on first use; while it is empty, no override applies.
    static AdapterEnumerator enumerator;
    return enumerator;
}

std::array<std::uint8_t, 6> HardwareBytes(const QString& text)
{
    // QNetworkInterface gives "AA:BB:CC:DD:EE:FF"; shorter or missing
    // addresses leave the remaining bytes zero.
    std::array<std::uint8_t, 6> bytes{};
    // "AA:BB" gives AA BB and four zero bytes; a part that is not hex becomes 0, and parts after
    // the sixth are ignored.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size() && i < 6; ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 16);
        bytes[static_cast<std::size_t>(i)] = ok ? static_cast<std::uint8_t>(value & 0xFF) : 0;
    }
    return bytes;
}

std::optional<std::vector<AdapterInfo>> SystemAdapters()
{
    std::vector<AdapterInfo> adapters;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        AdapterInfo info;
        info.hardwareAddress = HardwareBytes(iface.hardwareAddress());
        info.name = iface.name();
        info.index = iface.index();
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
                // Appended together, so each address and its prefix length share an index.
                info.ipv4Addresses << ip.toString();
                info.prefixLengths << entry.prefixLength();
            }
        }
        if (!info.ipv4Addresses.isEmpty())
            adapters.push_back(std::move(info));
    }
    return adapters;
}

}  // namespace

std::optional<std::vector<AdapterInfo>> EnumerateAdapters()
{
    // A non-empty enumerator replaces the system listing; installing an empty one restores it.
    if (Override())
        return Override()();
    return SystemAdapters();
}

void SetAdapterEnumerator(AdapterEnumerator enumerator)
{
    Override() = std::move(enumerator);
}

}  // namespace quillon

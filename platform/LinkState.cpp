/*
 * Searches the interfaces Qt reports, first by the address they hold and then by name, and fills a
 * LinkState from the first match.
 */
#include "platform/LinkState.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace quillon {

namespace {

void Describe(const QNetworkInterface& iface, LinkState& state)
{
    state.interfaceFound = true;
    state.interfaceName = iface.name();
    state.up = iface.flags().testFlag(QNetworkInterface::IsUp);
    state.running = iface.flags().testFlag(QNetworkInterface::IsRunning);
}

}  // namespace

LinkState LinkStateOf(std::uint32_t address, const QString& interfaceName)
{
    LinkState state;
    const QHostAddress wanted(address);
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            // The first interface that holds the address wins and ends the search; addressPresent
            // is set only here.
            if (entry.ip() == wanted) {
                state.addressPresent = true;
                Describe(iface, state);
                return state;
            }
        }
    }
    // In this fallback addressPresent stays false. With an empty or unknown name every field keeps
    // its default.
    if (!interfaceName.isEmpty()) {
        for (const QNetworkInterface& iface : all) {
            if (iface.name() == interfaceName) {
                Describe(iface, state);
                break;
            }
        }
    }
    return state;
}

}  // namespace quillon

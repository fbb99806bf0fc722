// What the system shows any user about a local address and its adapter:
// whether an interface still holds the address, whether that interface is
// up, and whether it has a link (a carrier).
#pragma once

#include <QString>
#include <cstdint>

namespace quillon {

struct LinkState {
    bool addressPresent = false;  // some interface holds the address, up or down
    bool interfaceFound = false;  // the interface (by the address, else by name) exists
    QString interfaceName;
    bool up = false;       // administratively up
    bool running = false;  // up with a link: cable plugged, peer present
};

// The state of the interface that holds `address` (host byte order); when no
// interface holds it any more, the state of the interface called
// `interfaceName` (may be empty).
LinkState LinkStateOf(std::uint32_t address, const QString& interfaceName);

}  // namespace quillon

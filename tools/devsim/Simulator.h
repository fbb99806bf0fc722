// The simulator's loop: one UDP socket on 0.0.0.0:62630 for the whole fleet
// (with a --bind address, tied to the one interface that holds it), the
// Responder's bounded queue of replies that fall due later, and a clean end
// on SIGINT/SIGTERM.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/devsim/Fleet.h"

namespace quillon::devsim {

struct LoopOptions {
    bool quiet = false;
    // Empty: every interface. Otherwise the dotted address whose interface
    // alone is served.
    std::string bindAddress;
    // Serve every interface even when one other than loopback is up.
    bool allowNetwork = false;
    // Replies leave from their device's address where it is local.
    bool sourceFromDevice = true;
    std::size_t maxPending = 100000;
};

// Exit status when an interface other than loopback is up and neither
// --bind nor --allow-network was given.
inline constexpr int RefusedOnNetwork = 3;

// The names of the interfaces of this namespace that are up, loopback aside.
std::vector<std::string> NonLoopbackInterfacesUp();

// Checks the namespace, binds, prints the listening line and serves until
// SIGINT or SIGTERM. Returns the exit status: 0 after a signal, 1 when the
// port cannot be bound, no interface holds the bind address, or the socket
// fails, RefusedOnNetwork when a real network may be in reach.
int RunSimulator(Fleet& fleet, const LoopOptions& options);

}  // namespace quillon::devsim

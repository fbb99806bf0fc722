// The two simulated fleets of the topology that tests/topology/topology.sh
// builds: segment A (192.0.2.0/24) and segment B (198.51.100.0/24, plus one
// device of 203.0.113.0/24 that B's adapter does not share a subnet with).
// The addresses and namespaces come from the script's environment.
#pragma once

#include <QStringList>

namespace quillon::test {

inline QString Env(const char* name) { return qEnvironmentVariable(name); }

// Three devices, 02-4B-7E-0A-00-01 up, from 192.0.2.65; `extra` adds options.
inline QStringList SegmentAFleet(const QStringList& extra = {})
{
    return QStringList{"--bind", Env("QUILLON_TOPO_A_DEVICE_SIDE"), "--reply-to", "auto", "--count", "3",
                       "--first-mac", "02-4B-7E-0A-00-01", "--first-ip", "192.0.2.65", "--mask",
                       "255.255.255.0", "--gateway", "192.0.2.1", "--name", "A-%1"} +
           extra;
}

// Two devices, 02-4B-7E-0B-00-01 up, from 198.51.100.65, and 203.0.113.50.
inline QStringList SegmentBFleet()
{
    return {"--bind", Env("QUILLON_TOPO_B_DEVICE_SIDE"), "--reply-to", "auto", "--count", "2",
            "--first-mac", "02-4B-7E-0B-00-01", "--first-ip", "198.51.100.65", "--mask",
            "255.255.255.0", "--gateway", "198.51.100.1", "--name", "B-%1", "--device",
            "203.0.113.50,255.255.255.0,203.0.113.1"};
}

}  // namespace quillon::test

// New addresses that a host on the segment already answers for.
//
// Before devices are given new addresses, each new address that no listed
// device holds is probed on the sending adapter's segment (see
// platform/NeighbourProbe.h): a host that answers ARP for it is reported,
// for example
//
//   192.0.2.80 is in use by 02:00:5E:00:53:99, which is not a listed device
//
// The check works as a normal user and sees only hosts that answer ARP on
// that segment now; it says which addresses it could not check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "operations/AdapterAddresses.h"
#include "operations/Assignment.h"
#include "operations/DeviceRecord.h"
#include "operations/Plan.h"

namespace quillon {

// How long the probe waits for answers. A host on the segment answers the
// first ARP request within milliseconds; the kernel asks again after a
// second, so a lost first answer is still caught.
inline constexpr std::chrono::milliseconds DefaultInUseDeadline{1200};

inline constexpr std::size_t MaxReferenceAddresses = 8;

struct AddressInUse {
    std::uint32_t address = 0;  // host byte order
    MacBytes holder{};          // the hardware address that answered
    std::string text;           // the finding, as above
};

struct InUseCheck {
    std::vector<AddressInUse> found;  // in the order of the addresses given
    // Why some or all addresses were not checked (loopback, outside the
    // adapter's subnet, the probe failed); empty when every one was.
    std::string notChecked;
    std::size_t checked = 0;  // addresses probed
};

// The probe: asks who answers for `addresses` on the adapter's segment.
// Replaceable, so that tests of the callers can play a segment.
using NeighbourProber = std::function<InUseCheck(const AdapterAddress& adapter,
                                                 const std::vector<std::uint32_t>& addresses)>;

// Probes the addresses that lie in the adapter's subnet, are not its own
// and that no device of `listed` holds. A host is not reported when its
// hardware address is a listed device's MAC, or the one that answers for a
// listed device's own address (up to MaxReferenceAddresses of them are
// probed along): that is the device itself, or a router answering for it
// (proxy ARP). Uses `prober` when given, the kernel's neighbour table
// otherwise.
InUseCheck CheckAddressesInUse(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses,
                               const DeviceList& listed, const NeighbourProber& prober = {});

// The real probe (platform/NeighbourProbe.h) with DefaultInUseDeadline,
// without the filtering above.
InUseCheck ProbeSegment(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses);

// "02:00:5E:00:53:99"
std::string HardwareText(const MacBytes& mac);

// A plan's new addresses checked before it is sent: for every valid row
// that moves its device to another address, the address is probed from the
// adapter `adapterOf` names for that device (nullptr: not checked). Each
// address in use becomes a warning on its row; `notChecked` collects why
// addresses were not checked.
std::vector<PlanFinding> InUseFindings(const PlanCheck& check, const DeviceList& listed,
                                       const std::function<const AdapterAddress*(const DeviceRecord&)>& adapterOf,
                                       std::vector<std::string>& notChecked, const NeighbourProber& prober = {});

// Assignment that avoids addresses in use: assigns, probes the new
// addresses from `adapter` (nullptr: no probe), skips those a host answers
// for and assigns again, until no new address is in use. Each address is
// probed once.
struct CheckedAssignment {
    Assignment assignment;
    std::vector<AddressInUse> inUse;      // found and skipped, in the order found
    std::vector<std::string> notChecked;  // why addresses were not checked
    std::size_t probed = 0;               // addresses probed in all
};
CheckedAssignment AssignAvoidingInUse(AssignmentInput input, const AdapterAddress* adapter,
                                      const NeighbourProber& prober = {});

}  // namespace quillon

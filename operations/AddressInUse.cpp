/*
 * Checks whether new addresses are already answered for on the local segment before devices are
 * moved to them. ProbeSegment runs the real ARP probe. CheckAddressesInUse narrows the input to
 * what can be probed, adds listed devices' own addresses as references, and drops answers from
 * hardware that belongs to a listed device. InUseFindings runs that check for a plan, once per
 * sending adapter, and turns each hit into a row warning. AssignAvoidingInUse repeats assignment
 * and probing until no newly given address is in use.
 */
#include "operations/AddressInUse.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "platform/NeighbourProbe.h"
#include "protocol/Subnet.h"

namespace quillon {

namespace {

std::string Dotted(std::uint32_t value) { return DottedDecimal(AddressBytes(value)); }

std::string SubnetText(const AdapterAddress& adapter)
{
    const std::uint32_t mask = PrefixMask(adapter.prefixLength);
    return Dotted(adapter.address & mask) + "/" + std::to_string(adapter.prefixLength);
}

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The 18 bytes hold six two-digit hex pairs, five colons and the terminating null.
std::string HardwareText(const MacBytes& mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

InUseCheck ProbeSegment(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses)
{
    InUseCheck check;
    if (addresses.empty())
        return check;
    // Interfaces that do not resolve addresses, such as loopback, are reported as not checked
    // rather than probed, so no host is ever found on them.
    if (!InterfaceResolvesAddresses(adapter.interfaceIndex)) {
        check.notChecked = "the adapter " + adapter.interfaceName.toStdString() +
                           " does not use ARP (loopback), so hosts on it cannot be seen: " +
                           Plural(addresses.size(), "address was", "addresses were") + " not checked";
        return check;
    }
    // Probes from the adapter's own address and interface, and waits up to DefaultInUseDeadline
    // for answers.
    const NeighbourProbeResult probe =
        ProbeNeighbours(adapter.address, adapter.interfaceIndex, addresses, DefaultInUseDeadline);
    // A probe error marks the whole batch as not checked, and checked stays 0.
    if (!probe.error.empty()) {
        check.notChecked = probe.error + ": " + Plural(addresses.size(), "address was", "addresses were") +
                           " not checked";
        return check;
    }
    // Counts every address that was asked, reference addresses included; CheckAddressesInUse
    // overwrites this count.
    check.checked = addresses.size();
    for (const NeighbourAnswer& answer : probe.answered) {
        AddressInUse found;
        found.address = answer.address;
        std::copy(answer.hardwareAddress.begin(), answer.hardwareAddress.end(), found.holder.begin());
        check.found.push_back(found);
    }
    return check;
}

// Returns only asked addresses whose holder is unknown hardware, and checked counts only the
// caller's addresses that were really probed.
InUseCheck CheckAddressesInUse(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses,
                               const DeviceList& listed, const NeighbourProber& prober)
{
    // `held` collects the addresses that listed devices already have. `listedMacs` collects
    // hardware known to be a listed device, and it grows below with the answers for reference
    // addresses.
    std::unordered_set<std::uint32_t> held;
    std::unordered_set<std::uint64_t> listedMacs;
    for (const DeviceRecord& device : listed.Records()) {
        held.insert(AddressNumber(device.reply.ipAddress));
        listedMacs.insert(MacNumber(device.reply.mac));
    }
    std::vector<std::uint32_t> toProbe;
    std::unordered_set<std::uint32_t> seen;
    std::size_t outside = 0;
    for (const std::uint32_t address : addresses) {
        // Duplicates, addresses a listed device holds and the adapter's own address are dropped
        // without mention. With an unknown prefix length, Contains is false, so every remaining
        // address counts as outside.
        if (!seen.insert(address).second || held.count(address) != 0 || address == adapter.address)
            continue;
        if (!adapter.Contains(address)) {
            ++outside;
            continue;
        }
        toProbe.push_back(address);
    }

    InUseCheck check;
    if (!toProbe.empty()) {
        // A few listed devices' own addresses go along: the hardware address
        // that answers for them is a listed device's (or a router's that
        // answers for it), so its answer for a new address is no other host.
        const std::unordered_set<std::uint32_t> asked(toProbe.begin(), toProbe.end());
        std::vector<std::uint32_t> references;
        for (const DeviceRecord& device : listed.Records()) {
            // Takes at most MaxReferenceAddresses references, in list order. Each one lies in the
            // subnet, is not the adapter's own address and was not asked already.
            if (references.size() >= MaxReferenceAddresses)
                break;
            const std::uint32_t address = AddressNumber(device.reply.ipAddress);
            if (adapter.Contains(address) && address != adapter.address && asked.count(address) == 0 &&
                std::find(references.begin(), references.end(), address) == references.end())
                references.push_back(address);
        }
        std::vector<std::uint32_t> probe = toProbe;
        probe.insert(probe.end(), references.begin(), references.end());
        // A prober given by the caller replaces the real probe, so tests can play a segment.
        check = prober ? prober(adapter, probe) : ProbeSegment(adapter, probe);
        // Reference addresses are not counted. When the probe could not check at all, nothing is
        // counted.
        check.checked = check.notChecked.empty() ? toProbe.size() : 0;
        for (const AddressInUse& found : check.found)
            if (asked.count(found.address) == 0)
                listedMacs.insert(MacNumber(found.holder));
        // Narrowing `seen` to the asked addresses makes the loop below drop answers for the
        // reference addresses themselves.
        seen = asked;
    }
    std::vector<AddressInUse> reported;
    for (AddressInUse& found : check.found) {
        if (listedMacs.count(MacNumber(found.holder)) != 0 || seen.count(found.address) == 0)
            continue;
        found.text = Dotted(found.address) + " is in use by " + HardwareText(found.holder) +
                     ", which is not a listed device";
        reported.push_back(std::move(found));
    }
    check.found = std::move(reported);
    if (outside > 0) {
        const std::string part = Plural(outside, "address lies", "addresses lie") + " outside " +
                                 (adapter.prefixLength >= 0 ? SubnetText(adapter) : std::string("the subnet")) +
                                 " of the adapter " + adapter.interfaceName.toStdString() + " and " +
                                 (outside == 1 ? "was" : "were") + " not checked";
        // The outside-subnet note is appended after any probe note, joined with "; ".
        check.notChecked = check.notChecked.empty() ? part : check.notChecked + "; " + part;
    }
    return check;
}

// Groups the new addresses of moving rows by sending adapter and checks each group once. Each hit
// is mapped back to every row that gives that address, so two rows sharing an address both get the
// warning.
std::vector<PlanFinding> InUseFindings(const PlanCheck& check, const DeviceList& listed,
                                       const std::function<const AdapterAddress*(const DeviceRecord&)>& adapterOf,
                                       std::vector<std::string>& notChecked, const NeighbourProber& prober)
{
    // The new addresses, grouped by the adapter that sends to their devices.
    std::map<const AdapterAddress*, std::vector<std::uint32_t>> byAdapter;
    std::map<std::uint32_t, std::vector<const PlannedDevice*>> rowsOf;
    std::size_t noAdapter = 0;
    for (const PlannedDevice& planned : check.devices) {
        // Invalid rows, rows without a device and rows that keep their device's address are not
        // checked.
        if (!planned.valid || planned.device == nullptr || planned.ip == planned.device->reply.ipAddress)
            continue;
        const AdapterAddress* adapter = adapterOf(*planned.device);
        // Devices that no adapter heard are only counted, and they are reported below as one note.
        if (adapter == nullptr) {
            ++noAdapter;
            continue;
        }
        const std::uint32_t ip = AddressNumber(planned.ip);
        byAdapter[adapter].push_back(ip);
        rowsOf[ip].push_back(&planned);
    }
    std::vector<PlanFinding> findings;
    // byAdapter is keyed by pointer, so the groups run in pointer order; the stable sort below
    // puts the findings back in row order.
    for (const auto& [adapter, addresses] : byAdapter) {
        const InUseCheck result = CheckAddressesInUse(*adapter, addresses, listed, prober);
        if (!result.notChecked.empty())
            notChecked.push_back(result.notChecked);
        for (const AddressInUse& found : result.found)
            for (const PlannedDevice* planned : rowsOf[found.address])
                findings.push_back({PlanFinding::Severity::Warning, planned->row->line, planned->row->macText,
                                    found.text});
    }
    if (noAdapter > 0)
        notChecked.push_back(Plural(noAdapter, "new address was", "new addresses were") +
                             " not checked: no local adapter heard the device");
    // The sort is stable, so findings on the same line keep the order in which they were found.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const PlanFinding& a, const PlanFinding& b) { return a.line < b.line; });
    return findings;
}

// Each pass assigns, probes only the addresses not probed before, and adds any found in use to
// input.inUse, which AssignAddresses skips, before assigning again. The loop ends on an assignment
// error, when there is no adapter, when no unprobed address is given out, or when a probe finds
// nothing.
CheckedAssignment AssignAvoidingInUse(AssignmentInput input, const AdapterAddress* adapter,
                                      const NeighbourProber& prober)
{
    CheckedAssignment result;
    // Without input.listed, an empty DeviceList is used, so no address is excluded as held and no
    // answer is excused as a listed device's.
    const DeviceList none;
    const DeviceList& listed = input.listed != nullptr ? *input.listed : none;
    std::unordered_set<std::uint32_t> probed;
    for (;;) {
        result.assignment = AssignAddresses(input);
        if (!result.assignment.error.empty() || adapter == nullptr)
            return result;
        // The addresses not probed yet that a device is moved to.
        std::vector<std::uint32_t> fresh;
        for (std::size_t i = 0; i < result.assignment.rows.size(); ++i) {
            // rows[i] belongs to input.devices[i] because AssignAddresses gives addresses in
            // device order, and it always sets ip.
            const std::uint32_t ip = AddressNumber(CheckAddressText(*result.assignment.rows[i].ip).value);
            // Devices that keep their address, and addresses already probed in an earlier pass,
            // are not probed again.
            if (ip != AddressNumber(input.devices[i]->reply.ipAddress) && probed.insert(ip).second)
                fresh.push_back(ip);
        }
        if (fresh.empty())
            return result;
        const InUseCheck check = CheckAddressesInUse(*adapter, fresh, listed, prober);
        result.probed += check.checked;
        if (!check.notChecked.empty())
            result.notChecked.push_back(check.notChecked);
        // Addresses that could not be checked are accepted without a probe; only addresses found
        // in use cause another pass.
        if (check.found.empty())
            return result;
        // For example, if .80 is found taken, the next pass gives that device the next free
        // address, and later devices shift up behind it.
        for (const AddressInUse& found : check.found) {
            input.inUse.insert(found.address);
            result.inUse.push_back(found);
        }
    }
}

}  // namespace quillon

// Addresses for a fleet in one step: from an ordered list of devices, a
// range, a mask, a gateway and a description template, the plan rows that
// give each device its address (the rows `quillon-cli provision` and the
// window's Load Plan take).
//
// Addresses count up from the start address across octet boundaries and
// never leave the start address's subnet. They skip the network and
// broadcast addresses (for prefixes up to /30), the gateway, the sending
// adapter's own address, every address a listed device keeps (one that is
// not among the devices being given addresses) and the addresses given as
// in use.
//
// The description template is text with fields in braces:
//   {n}      the device's number in the order, from 1; {n:03} pads it with
//            zeros to 3 digits (1 to 9 digits)
//   {name}   the device's name          {mac}     its MAC (02-4B-7E-00-00-01)
//   {ip}     its new address            {old_ip}  its current address
// "{{" and "}}" stand for a brace. An empty template keeps each device's
// description.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "operations/DeviceRecord.h"
#include "operations/Plan.h"

namespace quillon {

struct AssignmentInput {
    std::vector<const DeviceRecord*> devices;  // in the order they get addresses
    const DeviceList* listed = nullptr;        // every listed device (the keep rule); may be null
    std::uint32_t from = 0;                    // host byte order
    std::optional<std::uint32_t> to;           // last address to use; none: the end of the subnet
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;                 // 0: none
    std::uint32_t adapterAddress = 0;          // 0: none
    std::set<std::uint32_t> inUse;             // addresses found in use, skipped
    QString descriptionTemplate;               // empty: keep the descriptions
};

struct Assignment {
    std::vector<PlanRow> rows;    // one per device, in order; empty on an error
    std::string error;            // empty when every device has an address
    std::size_t missing = 0;      // with a range too small: how many addresses it lacks
    // The first address after the last one examined (to continue from when
    // addresses are found in use), 0 when the range is used up.
    std::uint32_t next = 0;
};

// The addresses that the devices get, or an error: a mask that is not
// contiguous, a start or end address outside the subnet or in the wrong
// order, a gateway outside the subnet, a bad template, a description over
// the device's limit, or a range too small ("... 3 addresses missing").
Assignment AssignAddresses(const AssignmentInput& input);

// The template's own faults (an unknown field, an unclosed brace, a bad
// padding, characters a device cannot store); empty when it is sound.
std::string CheckDescriptionTemplate(const QString& text);

// The description for one device: Latin-1 bytes. The template must be
// sound.
std::string ExpandDescription(const QString& text, std::size_t number, const DeviceRecord& device,
                              std::uint32_t newAddress);

// A MAC in any usual form: six pairs of hex digits with '-', ':', '.' or ' '
// between them, three groups of four with '.' (024b.7e00.0001), or twelve
// digits in a row; either case, blanks around it ignored.
bool ParseMacAnyForm(std::string_view text, MacBytes& mac);

// A list of MACs as a barcode scanner types them: one per line (blank
// lines and lines starting with '#' skipped). Lines that are not a MAC are
// reported with their line number.
struct MacList {
    std::vector<MacBytes> macs;                       // in order, each once
    std::vector<std::pair<int, std::string>> faults;  // line, text
    std::vector<std::pair<int, std::string>> repeated;  // line, MAC listed again (left out)
};
inline constexpr std::size_t MaxMacListLines = 100000;
MacList ReadMacList(const QByteArray& text);

// The devices of `listed` in the order of `order`; the MACs that were not
// listed, in order.
struct OrderedDevices {
    std::vector<const DeviceRecord*> devices;
    std::vector<MacBytes> missing;
};
OrderedDevices DevicesInOrder(const DeviceList& listed, const std::vector<MacBytes>& order);

// The rows as a plan file with the columns mac, name, ip, mask, gateway,
// description (name is for people: plans ignore it; an empty description
// keeps the device's): CSV, or with `json` an array of objects with those
// keys. Texts are written as UTF-8; `filter` is applied to each CSV cell.
QByteArray PlanFile(const std::vector<PlanRow>& rows, const DeviceList& listed, bool json,
                    const TextFilter& filter = {});

}  // namespace quillon

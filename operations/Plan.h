// A provisioning plan: which device gets which settings, read from CSV, and
// the checks made before anything is sent.
//
// A plan has a header row and the columns
//
//   mac (required), ip, mask, gateway, description, new_password, password
//
// in any order, names in any case. An empty cell keeps the device's current
// value (password: the common password). The columns a device list has
// besides (name, version, heard_on, source) are allowed and ignored, so a
// saved device list can be edited into a plan; any other column is an error.
//
// Cells: mac, ip, mask and gateway lose surrounding blanks. The description
// is UTF-8 text sent as Latin-1 bytes (as device lists write it); the
// passwords are the cell's bytes as they stand.
//
// No Qt widgets, no sockets: pure functions over texts and the devices heard.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/DeviceRecord.h"
#include "protocol/AddressText.h"
#include "protocol/Wire.h"

namespace quillon {

struct PlanFinding {
    enum class Severity { Error, Warning };
    Severity severity = Severity::Error;
    int line = 0;     // line of the plan file; 0: not tied to one
    std::string mac;  // the row's MAC text, when there is one
    std::string text;
};

struct PlanRow {
    int line = 0;         // line of the plan file (the header is line 1); 0 for the command line
    std::string macText;  // as written, without surrounding blanks
    MacBytes mac{};
    bool macValid = false;
    // nullopt: keep the current value.
    std::optional<std::string> ip, mask, gateway;  // texts, without surrounding blanks
    std::optional<std::string> description;        // the bytes for the device
    std::optional<std::string> newPassword;        // bytes
    std::optional<std::string> password;           // bytes; overrides the common password
};

struct ParsedPlan {
    std::vector<PlanRow> rows;
    std::vector<PlanFinding> findings;  // errors only
};

inline constexpr std::size_t MaxPlanRows = 100000;

// Reads a plan. Rows with a fault are reported and left out; the rest are
// returned, so that every fault of a file shows at once.
ParsedPlan ParsePlan(const QByteArray& text);

// An address text read as the window reads it (ParseIpv4Strict): refused
// when it holds anything but digits and dots: the window would
// silently drop the rest, so that "10.0.0.1/24" became 10.0.0.124.
struct AddressCheck {
    bool ok = false;
    Ipv4Bytes value{};
    std::string problem;  // when not ok; starts with the quoted text
};
AddressCheck CheckAddressText(std::string_view text);

// What a plan row comes to for its device.
struct PlannedDevice {
    const PlanRow* row = nullptr;
    const DeviceRecord* device = nullptr;  // nullptr: not discovered
    // The values the device is to hold: the row's, or the device's current
    // ones where the row keeps them. Valid only when `valid`.
    Ipv4Bytes ip{}, mask{}, gateway{};
    std::string description;
    bool valid = false;      // no error on this row: it can be sent
    bool unchanged = false;  // the device holds all of it already and no new password is set
};

struct PlanCheck {
    std::vector<PlannedDevice> devices;  // one per row, in plan order
    std::vector<PlanFinding> findings;   // errors and warnings, in plan order
    bool HasErrors() const;
    bool HasWarnings() const;
};

// The checks, all at once:
//  errors:   a MAC not discovered or listed twice; a target IP used twice in
//            the plan; a mask that is not contiguous; a new password of 18
//            bytes or more; a description over 32 bytes; an address text
//            the window would reject (or read as another address);
//  warnings: a gateway outside the IP/mask subnet; a target IP held by
//            another discovered device that the plan does not move away.
// The subnet check is made for rows that give an ip, mask or gateway; a
// gateway of 0.0.0.0 (none) is never outside.
PlanCheck CheckPlan(const std::vector<PlanRow>& rows, const DeviceList& discovered);

// The longest description and new password a request carries.
inline constexpr std::size_t MaxDescriptionBytes = DescriptionWidth;
inline constexpr std::size_t MaxNewPasswordBytes = ConfigRequest::MaxNewPasswordLength;

}  // namespace quillon

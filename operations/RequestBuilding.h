// Building a ConfigRequest from a device's settings written as texts (the
// forms the device table and the command line use), and choosing where it
// goes.
#pragma once

#include <string>
#include <string_view>

#include "protocol/Wire.h"

namespace quillon {

struct ConfigTexts {
    std::string_view mac;          // MAC text, "02-4B-7E-0A-1B-FF"
    std::string_view ipAddress;    // dotted texts, as ParseDottedQuad takes them
    std::string_view netMask;
    std::string_view gateway;
    std::string_view description;  // the field's bytes; cut at the field's width
    std::string_view newPassword;  // empty: the password stays as it is
};

enum class RequestProblem {
    None,
    AddressRejected,     // one of the three address texts is not an address
    NewPasswordTooLong,  // more than the request can carry
};

struct BuiltRequest {
    ConfigRequest request;  // complete but for the current password
    RequestProblem problem = RequestProblem::None;
};

// Fills every field but the current password. All three addresses are
// converted, whatever the first ones gave; a rejected address is reported
// before a new password that does not fit.
BuiltRequest BuildConfigRequest(const ConfigTexts& texts);

// Where a ConfigRequest goes: 255.255.255.255 when broadcast, otherwise the
// device's current address (its dotted text normalised). Empty when the
// address text is not an address.
std::string ConfigDestination(std::string_view deviceAddress, bool broadcast);

inline constexpr const char* LimitedBroadcastAddress = "255.255.255.255";

}  // namespace quillon

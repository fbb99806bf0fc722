/*
 * Turns a device's settings, given as texts, into a ConfigRequest and picks where it goes.
 * BuildConfigRequest parses each address text into four numbers, turns them into bytes with
 * QuadBytes and stores them in the matching field. ConfigDestination parses a device address the
 * same way and writes it back as dotted decimal.
 */
#include "operations/RequestBuilding.h"

#include <array>
#include <cstdint>

#include "protocol/AddressText.h"

namespace quillon {

BuiltRequest BuildConfigRequest(const ConfigTexts& texts)
{
    BuiltRequest built;
    ConfigRequest& request = built.request;

    MacBytes mac{};
    ParseMacText(texts.mac, mac);
    request.SetMac(mac);

    bool addressesAccepted = true;
    const std::string_view addresses[] = {texts.ipAddress, texts.netMask, texts.gateway};
    for (int i = 0; i < 3; ++i) {
        std::array<std::int32_t, 4> values{};
        // A rejected text leaves that field unset by this call and the loop goes on, so a valid
        // gateway is still set after a rejected IP address.
        if (!ParseDottedQuad(addresses[i], values)) {
            addressesAccepted = false;
            continue;
        }
        const Ipv4Bytes bytes = QuadBytes(values);
        if (i == 0)
            request.SetIpAddress(bytes);
        else if (i == 1)
            request.SetNetMask(bytes);
        else
            request.SetGateway(bytes);
    }
    request.SetDescription(texts.description);
    const bool newPasswordFits = request.SetNewPassword(texts.newPassword);

    // The description and new password are set even when an address failed, so the caller always
    // gets a filled request along with the problem.
    if (!addressesAccepted)
        built.problem = RequestProblem::AddressRejected;
    else if (!newPasswordFits)
        built.problem = RequestProblem::NewPasswordTooLong;
    return built;
}

std::string ConfigDestination(std::string_view deviceAddress, bool broadcast)
{
    if (broadcast)
        return LimitedBroadcastAddress;
    std::array<std::int32_t, 4> values{};
    if (!ParseDottedQuad(deviceAddress, values))
        return {};
    return DottedDecimal(QuadBytes(values));
}

}  // namespace quillon

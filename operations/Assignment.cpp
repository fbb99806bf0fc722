/*
 * Builds address assignments for an ordered list of devices, together with the text around them.
 * AssignAddresses walks the range upward from the first address, skipping reserved and taken
 * addresses, and emits one plan row per device. Each row's description is expanded from a template
 * that WalkTemplate both checks and expands. ReadMacList and ParseMacAnyForm turn a text list of
 * MACs into an order, DevicesInOrder matches that order against the listed devices, and PlanFile
 * writes the rows as CSV or JSON.
 */
#include "operations/Assignment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unordered_set>

#include "operations/Csv.h"
#include "protocol/Subnet.h"

namespace quillon {

namespace {

std::string Dotted(std::uint32_t value) { return DottedDecimal(AddressBytes(value)); }

// The widest padded number allowed; {n:09} pads to nine digits.
constexpr int MaxPadding = 9;

// Context for expanding one device. number is the device's 1-based position and newAddress is in
// host byte order.
struct TemplateDevice {
    std::size_t number;
    const DeviceRecord* device;
    std::uint32_t newAddress;
};

// Walks the template; checks it (device null) or expands it into `out`.
// Returns the first fault, empty when there is none.
std::string WalkTemplate(const QString& text, const TemplateDevice* device, std::string* out)
{
    // Text is written only when expanding; a check passes a null out.
    const auto literal = [out](QChar c) {
        if (out != nullptr)
            out->push_back(static_cast<char>(c.unicode()));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Any character above 0xFF is rejected, because each character is stored as a single
        // Latin-1 byte.
        if (c.unicode() > 0xFF)
            return "the template holds characters outside Latin-1 (such as " + QString(c).toStdString() +
                   "), which devices cannot store";
        // A "}" that is not part of "}}" is a fault; "}}" writes one brace and skips the second.
        if (c == QLatin1Char('}')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('}')) {
                literal(c);
                ++i;
                continue;
            }
            return "the template has a \"}\" without its \"{\" (write \"}}\" for a brace)";
        }
        if (c != QLatin1Char('{')) {
            literal(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('{')) {
            literal(c);
            ++i;
            continue;
        }
        // The field runs to the next "}", so it cannot contain braces; "{n:03}" yields the field
        // "n:03".
        const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0)
            return "the template has a \"{\" that is not closed (write \"{{\" for a brace)";
        const QString field = text.mid(i + 1, close - i - 1);
        // Moves to the closing brace, and the loop's ++i then steps past it.
        i = close;
        int padding = 0;
        QString name = field;
        if (field.startsWith(QLatin1String("n:"))) {
            const QString format = field.mid(2);
            bool ok = false;
            const int width = format.toInt(&ok);
            bool digits = !format.isEmpty();
            for (const QChar d : format)
                digits = digits && d >= QLatin1Char('0') && d <= QLatin1Char('9');
            // The format must be all digits with a leading 0, at least two characters long, and
            // its width must be 1 to 9. So "{n:03}" pads to 3, while "{n:3}", "{n:0}" and
            // "{n:010}" are faults.
            if (!digits || !ok || format.size() < 2 || format[0] != QLatin1Char('0') || width < 1 || width > MaxPadding)
                return "the template's {" + field.toStdString() +
                       "} is not a padded number: write {n:0W} with W from 1 to 9, for example {n:03}";
            padding = width;
            name = QStringLiteral("n");
        }
        if (name != QLatin1String("n") && name != QLatin1String("name") && name != QLatin1String("mac") &&
            name != QLatin1String("ip") && name != QLatin1String("old_ip"))
            return "the template's {" + field.toStdString() +
                   "} is not a field (known: {n}, {n:03}, {name}, {mac}, {ip}, {old_ip})";
        // When checking, every field is still validated but nothing is written, so the whole
        // template is checked.
        if (out == nullptr || device == nullptr)
            continue;
        if (name == QLatin1String("n")) {
            std::string number = std::to_string(device->number);
            // Padding never truncates: number 7 with {n:03} gives "007", while 1234 stays "1234".
            if (number.size() < static_cast<std::size_t>(padding))
                number.insert(0, static_cast<std::size_t>(padding) - number.size(), '0');
            *out += number;
        } else if (name == QLatin1String("name")) {
            *out += FieldText(device->device->reply.deviceName);
        } else if (name == QLatin1String("mac")) {
            *out += MacText(device->device->reply.mac);
        } else if (name == QLatin1String("ip")) {
            *out += Dotted(device->newAddress);
        } else {
            *out += DottedDecimal(device->device->reply.ipAddress);
        }
    }
    return {};
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string CheckDescriptionTemplate(const QString& text)
{
    return WalkTemplate(text, nullptr, nullptr);
}

std::string ExpandDescription(const QString& text, std::size_t number, const DeviceRecord& device,
                              std::uint32_t newAddress)
{
    std::string out;
    const TemplateDevice context{number, &device, newAddress};
    // The fault is ignored here. AssignAddresses checks the template before it expands, and on a
    // fault the text built so far is returned.
    WalkTemplate(text, &context, &out);
    return out;
}

// Checks the mask, range, gateway and template first. Any failure clears the rows and sets only
// the error.
Assignment AssignAddresses(const AssignmentInput& input)
{
    Assignment result;
    // Returns a copy of result with its rows cleared. The no-room case below calls it only for
    // that effect, then sets missing on result itself.
    const auto fail = [&result](std::string text) {
        result.rows.clear();
        result.error = std::move(text);
        return result;
    };
    const std::uint32_t mask = input.mask;
    if (!IsContiguousMask(mask))
        return fail("mask " + Dotted(mask) + " is not contiguous");
    const int prefix = MaskPrefixLength(mask);
    const std::uint32_t network = input.from & mask;
    const std::uint32_t broadcast = network | ~mask;
    const std::string subnet = Dotted(network) + "/" + std::to_string(prefix);
    if (input.to && !InSubnet(*input.to, input.from, mask))
        return fail("the last address " + Dotted(*input.to) + " lies outside " + subnet + ", the subnet of " +
                    Dotted(input.from));
    if (input.to && *input.to < input.from)
        return fail("the last address " + Dotted(*input.to) + " comes before the first, " + Dotted(input.from));
    if (input.gateway != 0 && !InSubnet(input.gateway, input.from, mask))
        return fail("gateway " + Dotted(input.gateway) + " lies outside " + subnet);
    if (const std::string fault = CheckDescriptionTemplate(input.descriptionTemplate); !fault.empty())
        return fail(fault);

    // A MAC listed twice in the order is an error, not a second row.
    std::unordered_set<std::uint64_t> moving;
    for (const DeviceRecord* device : input.devices)
        if (!moving.insert(MacNumber(device->reply.mac)).second)
            return fail(MacText(device->reply.mac) + " is in the order twice");
    // Addresses that listed devices keep: those not being given one.
    std::unordered_set<std::uint32_t> kept;
    // Listed devices that are not being moved keep their addresses, so those addresses are
    // skipped. A moving device's current address may be given out again.
    if (input.listed != nullptr)
        for (const DeviceRecord& device : input.listed->Records())
            if (moving.count(MacNumber(device.reply.mac)) == 0)
                kept.insert(AddressNumber(device.reply.ipAddress));
    const auto skipped = [&](std::uint32_t address) {
        // Network and broadcast are skipped only for a prefix of 30 or less, since /31 and /32
        // have no such reserved addresses.
        return (prefix <= 30 && (address == network || address == broadcast)) || address == input.gateway ||
               (input.adapterAddress != 0 && address == input.adapterAddress) || kept.count(address) != 0 ||
               input.inUse.count(address) != 0;
    };

    // Without a last address, the range runs to the subnet's broadcast address.
    const std::uint32_t last = input.to ? *input.to : broadcast;
    std::uint64_t address = input.from;
    std::size_t next = 0;
    // Stops when the devices run out or the range ends. For example, from .250 in a /24 with no
    // last address, .250 to .254 are given and the broadcast .255 is skipped, which leaves room
    // for 5 devices.
    for (; address <= last && next < input.devices.size(); ++address) {
        const auto candidate = static_cast<std::uint32_t>(address);
        if (skipped(candidate))
            continue;
        const DeviceRecord& device = *input.devices[next];
        PlanRow row;
        row.macText = MacText(device.reply.mac);
        row.mac = device.reply.mac;
        row.macValid = true;
        row.ip = Dotted(candidate);
        row.mask = Dotted(mask);
        row.gateway = Dotted(input.gateway);
        if (!input.descriptionTemplate.isEmpty()) {
            // Numbering starts at 1 in device order, so the third device expands {n} to 3.
            row.description = ExpandDescription(input.descriptionTemplate, next + 1, device, candidate);
            // The length is checked in bytes after expansion.
            if (row.description->size() > MaxDescriptionBytes)
                return fail("the description \"" + *row.description + "\" of " + row.macText + " has " +
                            std::to_string(row.description->size()) + " bytes; a device keeps at most " +
                            std::to_string(MaxDescriptionBytes));
        }
        result.rows.push_back(std::move(row));
        ++next;
    }
    // When the range is too short, the rows are cleared and missing tells how many devices got no
    // address; 7 devices with room for 5 gives missing 2.
    if (next < input.devices.size()) {
        const std::size_t missing = input.devices.size() - next;
        fail("the addresses " + Dotted(input.from) + " to " + Dotted(last) + " have room for " +
             std::to_string(next) + " of " + std::to_string(input.devices.size()) + " devices: " +
             std::to_string(missing) + (missing == 1 ? " address" : " addresses") + " missing");
        result.missing = missing;
        return result;
    }
    // The address after the last one given, for a following assignment, or 0 when that address
    // lies past the range.
    result.next = address <= last ? static_cast<std::uint32_t>(address) : 0;
    return result;
}

// Accepts 12 hex digits, six pairs joined by one separator (-, :, . or space), or three groups of
// four joined by dots. Surrounding blanks and a trailing CR are ignored, and mac is written only
// on success.
bool ParseMacAnyForm(std::string_view text, MacBytes& mac)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17) {  // six pairs, one separator throughout
        // The separator is read at position 2 and must repeat at 5, 8, 11 and 14, so a mix such as
        // "02-4B:7E-..." fails.
        const char separator = text[2];
        if (separator != '-' && separator != ':' && separator != '.' && separator != ' ')
            return false;
        for (std::size_t i = 0; i < 17; ++i) {
            if (i % 3 == 2) {
                if (text[i] != separator)
                    return false;
            } else {
                digits.push_back(text[i]);
            }
        }
    } else if (text.size() == 14) {  // three groups of four, with dots
        // The dotted form of three groups of four, such as "024b.7e00.1122".
        for (std::size_t i = 0; i < 14; ++i) {
            if (i % 5 == 4) {
                if (text[i] != '.')
                    return false;
            } else {
                digits.push_back(text[i]);
            }
        }
    } else {
        return false;
    }
    MacBytes value{};
    // Hex case does not matter. The 12-character form has no separator check, so any non-hex
    // character fails here.
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexValue(digits[2 * i]);
        const int low = HexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        value[i] = static_cast<Byte>(high * 16 + low);
    }
    mac = value;
    return true;
}

// Reads one MAC per line and numbers the lines from 1. Blank lines and lines starting with # are
// skipped. Unparseable lines become faults that show at most 40 characters. Repeats are noted with
// their line and not added.
MacList ReadMacList(const QByteArray& text)
{
    MacList list;
    std::unordered_set<std::uint64_t> seen;
    constexpr std::size_t MaxShownText = 40;
    int number = 0;
    qsizetype start = 0;
    // The test uses <= so that the text after the last newline is read as a line; after a trailing
    // newline, that line is empty and is skipped.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(start, end - start);
        start = end + 1;
        ++number;
        // Reading stops at the first line past MaxMacListLines, and a fault is recorded on that
        // line.
        if (static_cast<std::size_t>(number) > MaxMacListLines) {
            list.faults.emplace_back(number, "more than " + std::to_string(MaxMacListLines) + " lines; the rest was not read");
            break;
        }
        // A UTF-8 byte order mark is removed, and only from the first line.
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        MacBytes mac{};
        if (!ParseMacAnyForm(std::string_view(trimmed.constData(), static_cast<std::size_t>(trimmed.size())), mac)) {
            list.faults.emplace_back(number, trimmed.left(MaxShownText).toStdString());
            continue;
        }
        if (!seen.insert(MacNumber(mac)).second) {
            list.repeated.emplace_back(number, MacText(mac));
            continue;
        }
        list.macs.push_back(mac);
    }
    return list;
}

// Keeps the order's sequence, drops repeated MACs, and collects separately the MACs that no listed
// device has.
OrderedDevices DevicesInOrder(const DeviceList& listed, const std::vector<MacBytes>& order)
{
    OrderedDevices ordered;
    std::unordered_set<std::uint64_t> taken;
    for (const MacBytes& mac : order) {
        if (!taken.insert(MacNumber(mac)).second)
            continue;
        if (const DeviceRecord* device = listed.Find(mac))
            ordered.devices.push_back(device);
        else
            ordered.missing.push_back(mac);
    }
    return ordered;
}

// Writes the same six columns either as CSV with a header row or as an indented JSON array of
// objects. The name comes from the listed device and is empty when the MAC is not listed. The
// filter applies to CSV fields only.
QByteArray PlanFile(const std::vector<PlanRow>& rows, const DeviceList& listed, bool json, const TextFilter& filter)
{
    const auto text = [](const std::optional<std::string>& value) {
        // An absent field becomes an empty string, and a present one is read as Latin-1 bytes.
        return value ? QString::fromLatin1(value->data(), static_cast<qsizetype>(value->size())) : QString();
    };
    QByteArray out;
    if (!json)
        out = CsvRecord({"mac", "name", "ip", "mask", "gateway", "description"});
    QJsonArray array;
    for (const PlanRow& row : rows) {
        const DeviceRecord* device = listed.Find(row.mac);
        const QString name = device != nullptr ? DeviceText(device->reply.deviceName) : QString();
        const QStringList values{QString::fromStdString(row.macText), name, text(row.ip), text(row.mask),
                                 text(row.gateway), text(row.description)};
        if (json) {
            QJsonObject object;
            const QStringList keys{"mac", "name", "ip", "mask", "gateway", "description"};
            for (int i = 0; i < keys.size(); ++i)
                object.insert(keys[i], values[i]);
            array.append(object);
            continue;
        }
        QList<QByteArray> fields;
        for (const QString& value : values)
            fields << (filter ? filter(value) : value).toUtf8();
        out += CsvRecord(fields);
    }
    if (json)
        out = QJsonDocument(array).toJson(QJsonDocument::Indented);
    return out;
}

}  // namespace quillon

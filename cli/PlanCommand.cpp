// quillon-cli plan: addresses for the discovered devices, written as a plan
// that provision takes as it stands.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "cli/CommandLine.h"
#include "cli/PlanRun.h"
#include "cli/Session.h"
#include "operations/AddressInUse.h"
#include "operations/Assignment.h"
#include "operations/TerminalSafe.h"
#include "platform/NeighbourProbe.h"
#include "protocol/Subnet.h"

namespace quillon::cli {

namespace {

// This caps the size of an --order file. The reader asks for one byte more than the cap, so a file
// that is too large is refused rather than cut short. For example, 4194305 bytes are read and
// rejected.
constexpr qint64 MaxOrderFileBytes = 4 * 1024 * 1024;

QString Dotted(std::uint32_t value) { return QString::fromStdString(DottedDecimal(AddressBytes(value))); }

// Returns the option's text as an address number. Any text CheckAddressText refuses stops the
// command with a usage exit that names the option and the problem. Callers reach it only for
// options that are set.
std::uint32_t AddressOption(const CommandParser& command, const QString& name)
{
    const AddressCheck check = CheckAddressText(command.Value(name).toStdString());
    if (!check.ok)
        throw Stop{ExitUsage, QStringLiteral("--%1: %2").arg(name, QString::fromStdString(check.problem))};
    return AddressNumber(check.value);
}

// Reads the --order file, or standard input for "-". A file that cannot be opened, or one over the
// cap, stops the command before any discovery is sent.
QByteArray ReadOrderFile(const QString& path)
{
    QFile file;
    // The comma expression sets the file name and then opens the file, so both branches yield one
    // bool.
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Stop{ExitUsage, QStringLiteral("--order: cannot read %1: %2").arg(path, file.errorString())};
    QByteArray text = file.read(MaxOrderFileBytes + 1);
    if (text.size() > MaxOrderFileBytes)
        throw Stop{ExitUsage, QStringLiteral("--order: %1 is larger than %2 MiB").arg(path).arg(MaxOrderFileBytes >> 20)};
    return text;
}

// The sending adapter: the chosen address whose subnet holds `from`, else
// the first chosen.
const AdapterAddress& SendingAdapter(const std::vector<AdapterAddress>& chosen, std::uint32_t from)
{
    // When no chosen adapter holds `from`, the fallback is the first chosen adapter. RunPlan sees
    // this as `from` lying off every chosen subnet, and then it needs --mask and --gateway from
    // the user.
    for (const AdapterAddress& entry : chosen)
        if (entry.Contains(from))
            return entry;
    return chosen.front();
}

}  // namespace

// Checks every option and the order file without the network, then discovers the devices. It
// orders and filters them, derives the mask and gateway, gives out addresses while skipping any a
// host answers for, and writes the plan. The exit status is ExitDeviceFailed when any MAC that was
// asked for was not discovered, even though the plan is still written.
int RunPlan(const QStringList& arguments, Console& console)
{
    CommandParser command(
        "plan",
        "Discovers the devices and gives them addresses one after another from --from, across octet boundaries "
        "and within its subnet, skipping the network and broadcast addresses, the gateway, the sending adapter's "
        "address, addresses that other listed devices keep and addresses a host on the segment answers for "
        "(checked by ARP before the plan is written). Writes the plan, which provision takes as it stands: CSV "
        "on standard output, or --output. Nothing is sent to the devices.");
    command.AddValue("from", "ADDRESS", "The first address to give (required).");
    command.AddValue("to", "ADDRESS", "The last address that may be given (default: the end of the subnet).");
    command.AddValue("mask", "MASK", "The devices' network mask (default: the sending adapter's).");
    command.AddValue("gateway", "ADDRESS",
                     "The devices' gateway, 0.0.0.0 for none (default: the sending adapter's default gateway, "
                     "none when it has none).");
    command.AddValue("description", "TEMPLATE",
                     "The devices' descriptions: text with {n} (the number in the order, from 1), {n:03} (the "
                     "number padded with zeros to 3 digits), {name}, {mac}, {ip} (the new address), {old_ip}; "
                     "{{ and }} for braces. Default: each device keeps its description.");
    command.AddValue("order", "listed|mac|ip|FILE",
                     "The order the addresses follow: listed (as the devices answered, the default), mac, ip (their "
                     "current addresses), or a file of MACs one per line in any usual form, as a barcode scanner "
                     "types them ('-': standard input). With a file, devices not in it are left out and MACs that "
                     "were not discovered are reported.");
    command.AddValue("only", "MAC,...", "Give addresses to these devices only (MACs in any usual form).");
    command.AddValue("output", "FILE", "Write the plan to FILE instead: CSV (.csv) or JSON (.json).");
    command.AddDiscoveryOptions("after the first request");
    // When Parse returns false, the command ends with ExitOk and does nothing more.
    if (!command.Parse(arguments))
        return ExitOk;
    if (!command.Positional().isEmpty())
        throw Stop{ExitUsage, QStringLiteral("plan: unexpected argument \"%1\"").arg(command.Positional().first())};
    // --from is the only option that must be given. It is checked here, before the network is
    // touched.
    if (!command.IsSet("from"))
        throw Stop{ExitUsage, QStringLiteral("plan: --from ADDRESS is required\nTry 'quillon-cli plan --help'.")};

    const DiscoveryOptions discovery = command.Discovery();
    const std::uint32_t from = AddressOption(command, "from");
    std::optional<std::uint32_t> to;
    if (command.IsSet("to"))
        to = AddressOption(command, "to");
    const QString templateText = command.Value("description");
    // The template is checked up front, so a bad --description stops the command before discovery
    // rather than after it.
    if (const std::string fault = CheckDescriptionTemplate(templateText); !fault.empty())
        throw Stop{ExitUsage, QStringLiteral("--description: %1").arg(QString::fromStdString(fault))};
    const QString outputPath = command.Value("output");
    // ReportFormat throws a usage Stop for any suffix other than .json or .csv, so a bad --output
    // name is also refused here, before discovery. Without --output, IsSet short-circuits, so the
    // empty path is never checked.
    const bool json = command.IsSet("output") && ReportFormat(outputPath) == Format::Json;

    std::vector<MacBytes> only;
    if (command.IsSet("only")) {
        // Empty parts are skipped, so "a,,b" gives two MACs. A value made only of commas leaves
        // the list empty and hits the check below.
        for (const QString& text : command.Value("only").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            MacBytes mac{};
            if (!ParseMacAnyForm(text.toStdString(), mac))
                throw Stop{ExitUsage, QStringLiteral("--only: \"%1\" is not a MAC address").arg(text)};
            only.push_back(mac);
        }
        if (only.empty())
            throw Stop{ExitUsage, QStringLiteral("--only: expected MAC addresses separated by commas")};
    }
    // Any value other than the three keywords is taken as a file path. A file named listed, mac or
    // ip must therefore be given as, for example, ./mac.
    const QString order = command.IsSet("order") ? command.Value("order") : QStringLiteral("listed");
    std::optional<MacList> scanned;
    if (order != "listed" && order != "mac" && order != "ip") {
        if (order.isEmpty())
            throw Stop{ExitUsage, QStringLiteral("--order: expected listed, mac, ip or a file")};
        scanned = ReadMacList(ReadOrderFile(order));
        // Every bad line is printed before the command stops, so the user sees all the faults in
        // one run.
        if (!scanned->faults.empty()) {
            for (const auto& [line, text] : scanned->faults)
                console.Message(QStringLiteral("%1, line %2: \"%3\" is not a MAC address")
                                    .arg(order)
                                    .arg(line)
                                    .arg(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))));
            throw Stop{ExitUsage, QStringLiteral("--order: %1 holds lines that are not MAC addresses; nothing was "
                                                 "written")
                                      .arg(order)};
        }
        // Repeated MACs only draw a note; they do not stop the command.
        for (const auto& [line, text] : scanned->repeated)
            console.Message(QStringLiteral("%1, line %2: %3 was listed before; its place is the first")
                                .arg(order)
                                .arg(line)
                                .arg(QString::fromStdString(text)));
        if (scanned->macs.empty())
            throw Stop{ExitUsage, QStringLiteral("--order: %1 holds no MAC addresses").arg(order)};
    }

    // Discovery starts only after every option and the order file pass their checks, so a usage
    // fault sends nothing on the network.
    Session session(console);
    session.ChooseAdapters(discovery.adapter);
    session.Listen(discovery.receiveBuffer);
    session.Discover(discovery.waitMs, discovery.rounds);
    // This timestamp and the later ones go to the Timing line only.
    const std::int64_t discoveredNs = RealtimeNs();
    const DeviceList& listed = session.Devices();

    // The devices, in order.
    std::vector<const DeviceRecord*> devices = listed.Pointers();
    std::vector<MacBytes> notDiscovered;
    if (scanned) {
        // With a file, the file's order replaces the order in which devices answered. Discovered
        // devices that are not in the file drop out, and MACs in the file that were not discovered
        // are collected for the report.
        OrderedDevices ordered = DevicesInOrder(listed, scanned->macs);
        devices = std::move(ordered.devices);
        notDiscovered = std::move(ordered.missing);
    } else if (order == "mac") {
        // stable_sort keeps the discovery order among equal keys. For example, two devices that
        // both still hold the same current address stay in the order they answered.
        std::stable_sort(devices.begin(), devices.end(), [](const DeviceRecord* a, const DeviceRecord* b) {
            return MacNumber(a->reply.mac) < MacNumber(b->reply.mac);
        });
    } else if (order == "ip") {
        std::stable_sort(devices.begin(), devices.end(), [](const DeviceRecord* a, const DeviceRecord* b) {
            return AddressNumber(a->reply.ipAddress) < AddressNumber(b->reply.ipAddress);
        });
    }
    // --only filters the list after ordering, so the kept devices keep their places. A MAC is
    // added to notDiscovered only when discovery did not find it and it is not there already, so
    // it is reported once. A discovered MAC that is missing from an order file is left out without
    // any message.
    if (!only.empty()) {
        std::vector<const DeviceRecord*> kept;
        for (const DeviceRecord* device : devices)
            if (std::find(only.begin(), only.end(), device->reply.mac) != only.end())
                kept.push_back(device);
        for (const MacBytes& mac : only)
            if (listed.Find(mac) == nullptr && std::find(notDiscovered.begin(), notDiscovered.end(), mac) == notDiscovered.end())
                notDiscovered.push_back(mac);
        devices = std::move(kept);
    }
    for (const MacBytes& mac : notDiscovered)
        console.Message(QStringLiteral("%1 was not discovered: it has no row in the plan")
                            .arg(QString::fromStdString(MacText(mac))));
    // An empty list ends the command as a device failure, not a usage fault, and no plan is
    // written.
    if (devices.empty())
        throw Stop{ExitDeviceFailed, QStringLiteral("no device to give an address to: nothing was written")};

    // The sending adapter, and the mask and gateway it implies.
    const AdapterAddress& adapter = SendingAdapter(session.Chosen(), from);
    // When onAdapter is false, `from` lies in no chosen subnet, and SendingAdapter fell back to
    // the first adapter.
    const bool onAdapter = adapter.Contains(from);
    const QString adapterText = QStringLiteral("%1 (%2)").arg(QString::fromStdString(adapter.Text()), adapter.interfaceName);
    AssignmentInput input;
    input.devices = devices;
    input.listed = &listed;
    input.from = from;
    input.to = to;
    input.adapterAddress = adapter.address;
    input.descriptionTemplate = templateText;
    // --mask wins when given. Otherwise the adapter's prefix gives the mask when `from` is on its
    // subnet; for example, a prefix of 24 gives 255.255.255.0. Otherwise no mask can be derived,
    // so the command stops.
    if (command.IsSet("mask")) {
        input.mask = AddressOption(command, "mask");
    } else if (onAdapter) {
        input.mask = PrefixMask(adapter.prefixLength);
    } else {
        throw Stop{ExitUsage, QStringLiteral("--from %1 lies outside the subnet of the sending adapter %2: give "
                                             "--mask and --gateway")
                                  .arg(Dotted(from), adapterText)};
    }
    // --gateway wins when given. Off the subnet, a gateway must be given. On the subnet, the
    // adapter's default gateway is used; when it has none, input.gateway stays unset and only a
    // note is printed.
    if (command.IsSet("gateway")) {
        input.gateway = AddressOption(command, "gateway");
    } else if (!onAdapter) {
        throw Stop{ExitUsage, QStringLiteral("--from %1 lies outside the subnet of the sending adapter %2: give "
                                             "--gateway (0.0.0.0 for none)")
                                  .arg(Dotted(from), adapterText)};
    } else if (const auto gateway = DefaultGatewayOf(adapter.interfaceIndex)) {
        input.gateway = *gateway;
    } else {
        console.Message(QStringLiteral("the adapter %1 has no default gateway: the devices get none (--gateway "
                                       "gives one)")
                            .arg(adapterText));
    }

    // The assignment time includes the ARP probing done inside AssignAvoidingInUse.
    const std::int64_t assignStartNs = RealtimeNs();
    // Addresses that a host answers for are skipped and reported as warnings, not as stops. The
    // notChecked notes say which addresses could not be probed.
    const CheckedAssignment assigned = AssignAvoidingInUse(input, &adapter);
    for (const AddressInUse& found : assigned.inUse)
        console.Message(QStringLiteral("warning: %1: skipped").arg(QString::fromStdString(found.text)));
    for (const std::string& note : assigned.notChecked)
        console.Message(QStringLiteral("addresses in use: %1").arg(QString::fromStdString(note)));
    // An assignment error stops the command with a usage exit before anything is written, so no
    // partial plan is left behind.
    if (!assigned.assignment.error.empty())
        throw Stop{ExitUsage, QString::fromStdString(assigned.assignment.error) + QStringLiteral(": nothing was written")};
    const std::vector<PlanRow>& rows = assigned.assignment.rows;

    // Passing force=true means the findings are printed but never stop the command, and the result
    // is ignored. The count of unchanged devices covers those that already hold their row.
    const PlanCheck check = CheckPlan(rows, listed);
    ReportFindings(console, check.findings, true);
    std::size_t unchanged = 0;
    for (const PlannedDevice& device : check.devices)
        unchanged += device.unchanged ? 1 : 0;

    // Texts are escaped for the terminal only when the plan goes to a terminal's standard output.
    // An --output file gets the texts as they are.
    const bool terminal = !command.IsSet("output") && console.StdoutIsTerminal();
    const QByteArray plan = PlanFile(rows, listed, json, terminal ? TextFilter(TerminalSafe) : TextFilter());
    if (command.IsSet("output")) {
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves any existing plan file as it was.
        QSaveFile file(outputPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(plan) != plan.size() || !file.commit())
            throw Stop{ExitEnvironment, QStringLiteral("cannot write the plan %1: %2").arg(outputPath, file.errorString())};
    } else {
        console.Out(plan, true);
    }
    const std::int64_t doneNs = RealtimeNs();
    Timing(console, QStringLiteral("discovery_done_ns=%1 assign_start_ns=%2 plan_done_ns=%3 probed=%4")
                        .arg(discoveredNs)
                        .arg(assignStartNs)
                        .arg(doneNs)
                        .arg(assigned.probed));

    console.Message(QStringLiteral("plan for %1 device%2: %3 to %4, %5 to change, %6 unchanged%7")
                        .arg(rows.size())
                        .arg(rows.size() == 1 ? "" : "s")
                        .arg(QString::fromStdString(*rows.front().ip), QString::fromStdString(*rows.back().ip))
                        .arg(rows.size() - unchanged)
                        .arg(unchanged)
                        .arg(assigned.inUse.empty()
                                 ? QString()
                                 : QStringLiteral("; %1 address%2 in use skipped")
                                       .arg(assigned.inUse.size())
                                       .arg(assigned.inUse.size() == 1 ? "" : "es")));
    // The plan has already been written at this point. The exit status only reports whether some
    // MACs that were asked for were missing.
    return notDiscovered.empty() ? ExitOk : ExitDeviceFailed;
}

}  // namespace quillon::cli

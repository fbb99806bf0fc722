// quillon-cli adapters: the local addresses requests can leave from.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CommandLine.h"
#include "cli/Outcome.h"
#include "operations/TerminalSafe.h"
#include "operations/AdapterAddresses.h"

namespace quillon::cli {

namespace {

// The casts to unsigned make arg() format each byte as a number rather than as a character.
// Example: bytes 02 4B 7E 00 00 01 give "02:4B:7E:00:00:01".
QString HardwareText(const std::array<std::uint8_t, 6>& bytes)
{
    QStringList parts;
    for (const std::uint8_t b : bytes)
        parts << QStringLiteral("%1").arg(unsigned{b}, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

}  // namespace

int RunAdapters(const QStringList& arguments, Console& console)
{
    CommandParser command("adapters",
                          "Lists the local IPv4 addresses requests can leave from, as Quillon's adapter list "
                          "shows them: one entry per address of every interface that is up, loopback included.");
    command.AddFormat({"table", "json"}, "Output format (default table).");
    // False means --help was asked for and has already been printed, so the command ends
    // successfully without listing anything.
    if (!command.Parse(arguments))
        return ExitOk;
    // This command takes no positional arguments, so the first stray one is reported as a usage
    // error.
    if (!command.Positional().isEmpty())
        throw Stop{ExitUsage, QStringLiteral("adapters: unexpected argument \"%1\"").arg(command.Positional().first())};
    // Only table and json were registered, so "--format csv" is rejected here as a usage error,
    // before any adapter is looked at.
    const Format format = command.FormatValue();

    const auto entries = ListAdapterAddresses();
    // An empty result means the listing itself failed, which is different from an empty list, and
    // it ends with ExitEnvironment (3).
    if (!entries)
        throw Stop{ExitEnvironment, QStringLiteral("the local network adapters cannot be listed")};

    if (format == Format::Json) {
        QJsonArray array;
        for (const AdapterAddress& entry : *entries) {
            QJsonObject object;
            object.insert("interface", entry.interfaceName);
            object.insert("index", entry.interfaceIndex);
            object.insert("address", QString::fromStdString(entry.Text()));
            // A negative prefix length stands for unknown: JSON gets null here, and the table
            // below shows "?".
            object.insert("prefix_length", entry.prefixLength >= 0 ? QJsonValue(entry.prefixLength) : QJsonValue());
            object.insert("hardware_address", HardwareText(entry.hardwareAddress));
            object.insert("loopback", entry.loopback);
            array.append(object);
        }
        console.Out(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return ExitOk;
    }
    // The header is the first row, so TextTable sizes each column to fit both the header and the
    // values.
    QList<QStringList> rows{{"INTERFACE", "ADDRESS", "PREFIX", "HARDWARE"}};
    // In the table the interface name goes through TerminalSafe, so control characters in it
    // cannot act on the terminal; the JSON output takes the name as it is.
    for (const AdapterAddress& entry : *entries)
        rows.append({TerminalSafe(entry.interfaceName), QString::fromStdString(entry.Text()),
                     entry.prefixLength >= 0 ? QString::number(entry.prefixLength) : QStringLiteral("?"),
                     HardwareText(entry.hardwareAddress) + (entry.loopback ? QStringLiteral(" (loopback)") : QString())});
    console.Out(TextTable(rows));
    return ExitOk;
}

}  // namespace quillon::cli

/*
 * CommandParser wraps one QCommandLineParser per quillon-cli command. The constructor sets the
 * wrapped description and --help, and the Add methods register the options. Parse must run before
 * any reader (OnePositional, Number, Discovery, FormatValue), because those read the parsed state.
 * Every error is a thrown Stop with ExitUsage, carrying a message that names the command or
 * option. --help is printed here directly, and Parse returns false so that the command can end at
 * once with ExitOk.
 */
#include "cli/CommandLine.h"

#include <cstdio>

namespace quillon::cli {

namespace {

// The description in lines of at most 78 characters (the parser does not
// wrap it).
QString Wrapped(const QString& text)
{
    // This wraps greedily. Example: a 3-character line followed by a 75-character word needs
    // 3+1+75=79 characters, which is over 78, so the word starts a new line. A word longer than 78
    // stays whole on its own line, and runs of spaces collapse into one.
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > 78) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

CommandParser::CommandParser(const QString& command, const QString& description, const QString& positional)
    : command_(command), positional_(positional)
{
    parser_.setApplicationDescription(Wrapped(description));
    // With this mode a single dash takes a whole word as the option name, so "-wait 500" means the
    // same as "--wait 500".
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Options still count as options when they come after a positional argument.
    parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser_.addOption(QCommandLineOption(QStringList{"h", "help"}, "Show this help and exit."));
}

void CommandParser::AddValue(const QString& name, const QString& valueName, const QString& text)
{
    parser_.addOption(QCommandLineOption(name, text, valueName));
}

void CommandParser::AddFlag(const QString& name, const QString& text)
{
    parser_.addOption(QCommandLineOption(name, text));
}

void CommandParser::AddDiscoveryOptions(const QString& purpose)
{
    AddValue("adapter", "ADDRESS|INTERFACE|all",
             "Ask from this local address, from every address of this interface, or from every local address "
             "(all). Default: the first address that is not loopback (loopback when there is no other). "
             "'quillon-cli adapters' lists them.");
    AddValue("wait", "MS", QStringLiteral("How long to wait for discovery replies %1 (default 1500).").arg(purpose));
    AddValue("rounds", "N",
             "Discovery requests sent, evenly spread over the wait; replies are merged by MAC, so a reply lost "
             "in one round is made up in another (default 2).");
    AddValue("receive-buffer", "BYTES",
             "Ask the system for at most BYTES of receive buffer per listening socket, as a normal user gets "
             "on a system whose limit (net.core.rmem_max) is BYTES, also when run as root. For trying how a "
             "small buffer behaves with many devices. Default: as much as the system allows.");
}

void CommandParser::AddFormat(const QStringList& formats, const QString& text)
{
    formats_ = formats;
    AddValue("format", formats.join('|'), text);
}

bool CommandParser::Parse(const QStringList& arguments)
{
    // QCommandLineParser treats the first entry as the program name, so one is put in front of the
    // arguments. Unknown options and missing values become a usage Stop with a hint to run --help.
    if (!parser_.parse(QStringList{"quillon-cli"} + arguments))
        throw Stop{ExitUsage, QStringLiteral("%1: %2\nTry 'quillon-cli %1 --help'.").arg(command_, parser_.errorText())};
    if (parser_.isSet("help")) {
        // The parser names the program as it was started; the first line is
        // replaced by the command's own usage.
        QString help = parser_.helpText();
        // Everything from the parser's first newline on is kept, so only its usage line is
        // replaced with one that names the command and its positional argument.
        help = QStringLiteral("Usage: quillon-cli %1 [options]%2")
                   .arg(command_, positional_.isEmpty() ? QString() : QLatin1Char(' ') + positional_) +
               help.mid(help.indexOf(QLatin1Char('\n')));
        const QByteArray bytes = help.toUtf8();
        // Help goes straight to standard output with fwrite, outside Console, because it is
        // printed before any command output exists.
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        return false;
    }
    return true;
}

QString CommandParser::OnePositional(const QString& what) const
{
    const QStringList positional = Positional();
    // Zero arguments, or two or more, are a usage error, and the message gives the count actually
    // received.
    if (positional.size() != 1)
        throw Stop{ExitUsage, QStringLiteral("%1: expected %2, got %3 arguments\nTry 'quillon-cli %1 --help'.")
                                  .arg(command_, what)
                                  .arg(positional.size())};
    return positional.first();
}

int CommandParser::Number(const QString& name, int fallback, int low, int high) const
{
    // An unset option returns the fallback without any range check; a set one must lie within
    // low..high. Example: "--rounds 0" fails because the low bound is 1.
    return parser_.isSet(name) ? NumberValue(name, parser_.value(name), low, high) : fallback;
}

DiscoveryOptions CommandParser::Discovery() const
{
    DiscoveryOptions options;
    options.adapter = parser_.value("adapter");
    // "--adapter=" with an empty value is an error, while leaving --adapter out means the default
    // choice.
    if (parser_.isSet("adapter") && options.adapter.isEmpty())
        throw Stop{ExitUsage, QStringLiteral("--adapter: expected an address, an interface name or all")};
    options.waitMs = Number("wait", options.waitMs, 1, 600000);
    options.rounds = Number("rounds", options.rounds, 1, 100);
    // When the option is unset the 0 means as much as the system allows; an explicit value must be
    // from 2048 to 1<<30 (1073741824) bytes.
    options.receiveBuffer = Number("receive-buffer", 0, 2048, 1 << 30);
    return options;
}

Format CommandParser::FormatValue() const
{
    if (!parser_.isSet("format"))
        return Format::Table;
    const QString value = parser_.value("format");
    // Only the formats this command registered are accepted, so a value that maps to a Format
    // below is still refused by a command that did not list it.
    if (!formats_.contains(value))
        throw Stop{ExitUsage, QStringLiteral("--format: expected %1, got \"%2\"").arg(formats_.join(", "), value)};
    if (value == "csv")
        return Format::Csv;
    if (value == "json")
        return Format::Json;
    if (value == "ndjson")
        return Format::Ndjson;
    // Only "table" is left at this point, because every other registered value has already
    // returned.
    return Format::Table;
}

}  // namespace quillon::cli

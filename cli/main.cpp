// quillon-cli: discover, set and provision devices from the command line.
// Runs on the engine alone (Qt Core and Network): no window, no display.
#include <QCoreApplication>
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/Console.h"

namespace {

// Printed to standard output when help is asked for, and to standard error when no command is
// given.
const char* const Usage = R"(Usage: quillon-cli COMMAND [options]

Finds the maker's IP devices (MAC prefix 02-4B-7E) by UDP broadcast and gives
them new settings, for scripts.

Commands:
  adapters     list the local addresses requests can leave from
  discover     list the devices that answer
  set MAC      give one device new settings
  provision    give many devices new settings from a CSV plan
  plan         write a plan that gives the devices addresses from a range

'quillon-cli COMMAND --help' describes each one.

Options:
  -h, --help   show this help
  --version    show the version

Machine output goes to standard output, messages to standard error.
Exit status: 0 every device succeeded; 2 at least one device failed;
3 the environment failed (reply port taken, adapter not found, a send
failed); 64 a bad command line or plan.
)";

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("quillon-cli");
    QCoreApplication::setApplicationVersion(QUILLON_VERSION);
    using namespace quillon::cli;

    // Drops the program name; the command word is taken off below, so each Run* function receives
    // only its own arguments.
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    Console console;
    // With no command at all, the usage text goes to standard error and the status is ExitUsage.
    if (arguments.isEmpty()) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const QString command = arguments.takeFirst();
    // Every command reports failure by throwing Stop. Here it is turned into messages plus the
    // status it carries. Exceptions of other types are not caught.
    try {
        if (command == "-h" || command == "--help" || command == "help") {
            std::fputs(Usage, stdout);
            return ExitOk;
        }
        // Accepts -v as well, although the usage text lists only --version.
        if (command == "--version" || command == "-v") {
            std::printf("quillon-cli %s\n", QUILLON_VERSION);
            return ExitOk;
        }
        if (command == "adapters")
            return RunAdapters(arguments, console);
        if (command == "discover")
            return RunDiscover(arguments, console);
        if (command == "set")
            return RunSet(arguments, console);
        if (command == "provision")
            return RunProvision(arguments, console);
        if (command == "plan")
            return RunPlan(arguments, console);
        // Any other word is a usage error. The two lines of its message are split and printed
        // separately below.
        throw Stop{ExitUsage, QStringLiteral("unknown command \"%1\"\nTry 'quillon-cli --help'.").arg(command)};
    } catch (const Stop& stop) {
        // Line by line: each line is escaped on its own.
        for (const QString& line : stop.message.split(QLatin1Char('\n')))
            console.Message(line);
        // This is the status chosen where the Stop was thrown, for example ExitUsage or
        // ExitEnvironment.
        return stop.status;
    }
}

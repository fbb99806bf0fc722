// quillon-devsim: a fleet of simulated devices for trying out and testing
// Quillon without hardware. Run it in a network namespace of its own.
#include <cstdio>
#include <random>

#include <QCoreApplication>

#include "protocol/TerminalText.h"
#include "tools/devsim/Fleet.h"
#include "tools/devsim/Settings.h"
#include "tools/devsim/Simulator.h"

// Parses the command line and then either prints help and exits 0, prints the parse error and
// exits 2, or builds a fleet from the settings, copies them into loop options and returns the
// status RunSimulator gives.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("quillon-devsim");

    const auto commandLine = quillon::devsim::ParseCommandLine(QCoreApplication::arguments());
    switch (commandLine.action) {
    case quillon::devsim::CommandLine::Action::ShowHelp:
        std::fputs(commandLine.text.c_str(), stdout);
        return 0;
    case quillon::devsim::CommandLine::Action::Fail:
        // The error text goes through EscapeForTerminal before it reaches stderr.
        std::fprintf(stderr, "quillon-devsim: %s\nTry 'quillon-devsim --help'.\n",
                     quillon::EscapeForTerminal(commandLine.text).c_str());
        return 2;
    case quillon::devsim::CommandLine::Action::Run:
        break;
    }

    const quillon::devsim::Settings& settings = commandLine.settings;
    // The fleet's seed comes from std::random_device, so runs do not repeat the same sequence.
    quillon::devsim::Fleet fleet(settings, std::random_device{}());
    quillon::devsim::LoopOptions options;
    options.quiet = settings.quiet;
    options.bindAddress = settings.bindAddress;
    options.allowNetwork = settings.allowNetwork;
    // Only ReplySource::Device turns source-from-device on; any other value turns it off.
    options.sourceFromDevice = settings.source == quillon::devsim::ReplySource::Device;
    options.maxPending = static_cast<std::size_t>(settings.maxPending);
    return quillon::devsim::RunSimulator(fleet, options);
}

// The entry: creates the three windows and runs the event loop until the
// main window closes. --help and --version print and exit without a window
// (and without a display).
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>

#include "app/AppInfo.h"
#include "app/CfgDlg.h"
#include "app/MainWindow.h"
#include "app/PwdDlg.h"
#include "operations/TerminalSafe.h"
#include "platform/Dialogs.h"

namespace {

struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
};

Options AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Finds the maker's IP devices on the segment of one local adapter and changes their "
                       "IPv4 address, network mask, gateway, description and password."));
    return {parser.addHelpOption(), parser.addVersionOption()};
}

// True when the command line asks for the help or the version, so that they
// are answered before a window system is needed. (--help-all also lists the
// window system's options, which only the window's application knows.)
bool AsksForTextOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    quillon::SetApplicationMetadata();
    // The desktop entry's name without ".desktop": the desktop matches the
    // window to its entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLON_APP_ID));

    if (AsksForTextOnly(argc, argv)) {
        QCoreApplication text(argc, argv);
        QCommandLineParser parser;
        const Options options = AddOptions(parser);
        if (!parser.parse(QCoreApplication::arguments())) {
            std::fprintf(stderr, "quillon: %s\nTry 'quillon --help'.\n", quillon::TerminalBytes(parser.errorText()).constData());
            return 1;
        }
        if (parser.isSet(options.version)) {
            std::fputs(qPrintable(quillon::VersionText()), stdout);
            return 0;
        }
        parser.showHelp(0);
    }

    QApplication app(argc, argv);  // takes the window system's own options
    {
        QCommandLineParser parser;
        AddOptions(parser);
        // An unknown option or an argument: message and exit code 1. The
        // message is printed here rather than by the parser, which would
        // print the option's text as it came.
        if (!parser.parse(app.arguments())) {
            std::fprintf(stderr, "quillon: %s\nTry 'quillon --help'.\n", quillon::TerminalBytes(parser.errorText()).constData());
            return 1;
        }
        parser.process(app);  // --help-all
        if (!parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "quillon: unexpected argument \"%s\"\nTry 'quillon --help'.\n",
                         quillon::TerminalBytes(parser.positionalArguments().first()).constData());
            return 1;
        }
    }
    try {
        quillon::MainF = new quillon::TMainF;
        quillon::PwdDlg = new quillon::TPwdDlg;
        quillon::CfgDlg = new quillon::TCfgDlg;
        quillon::MainF->show();
        app.exec();
    } catch (const std::exception& e) {
        quillon::ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        quillon::ShowError(QString());
    }
    delete quillon::CfgDlg;
    delete quillon::PwdDlg;
    delete quillon::MainF;
    return 0;
}

// The parts of the command line every command shares: --help, the
// discovery options (--adapter, --wait, --rounds), --format, and the entry
// points of the commands.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "cli/Console.h"

namespace quillon::cli {

enum class Format { Table, Csv, Json, Ndjson };

struct DiscoveryOptions {
    QString adapter;  // empty: the default choice
    int waitMs = 1500;
    int rounds = 2;
    int receiveBuffer = 0;  // bytes per listening socket at most; 0: as much as the system allows
};

// A parser for one command, with --help and its usage line.
class CommandParser {
public:
    CommandParser(const QString& command, const QString& description, const QString& positional = {});
    QCommandLineParser& Parser() { return parser_; }
    void AddValue(const QString& name, const QString& valueName, const QString& text);
    void AddFlag(const QString& name, const QString& text);
    void AddDiscoveryOptions(const QString& purpose);
    void AddFormat(const QStringList& formats, const QString& text);

    // Parses; false when --help was asked for (the help is printed). Throws
    // Stop (usage) on an error.
    bool Parse(const QStringList& arguments);

    QString Value(const QString& name) const { return parser_.value(name); }
    bool IsSet(const QString& name) const { return parser_.isSet(name); }
    QStringList Positional() const { return parser_.positionalArguments(); }
    // The one positional argument; throws Stop (usage) naming `what` was
    // expected when there are none or several.
    QString OnePositional(const QString& what) const;
    DiscoveryOptions Discovery() const;
    Format FormatValue() const;
    int Number(const QString& name, int fallback, int low, int high) const;

private:
    QString command_;
    QString positional_;
    QCommandLineParser parser_;
    QStringList formats_;
};

int RunAdapters(const QStringList& arguments, Console& console);
int RunDiscover(const QStringList& arguments, Console& console);
int RunSet(const QStringList& arguments, Console& console);
int RunProvision(const QStringList& arguments, Console& console);
int RunPlan(const QStringList& arguments, Console& console);

}  // namespace quillon::cli

// What every command shares: exit statuses, standard error (messages and a
// progress line), standard output, and reading passwords.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "operations/Clock.h"

namespace quillon::cli {

enum ExitStatus {
    ExitOk = 0,             // every device succeeded (and verified, where verification ran)
    ExitDeviceFailed = 2,   // at least one device failed
    ExitEnvironment = 3,    // reply port taken, adapter not found, a send failed
    ExitUsage = 64,         // a bad command line or plan
};

// Thrown to end a command with a status and a message for standard error.
struct Stop {
    int status;
    QString message;
};

class Console {
public:
    Console();

    bool StdoutIsTerminal() const { return stdoutTty_; }
    bool StderrIsTerminal() const { return stderrTty_; }
    bool StdinIsTerminal() const { return stdinTty_; }

    // "quillon-cli: " and the text (control characters made visible), on
    // standard error; clears the progress line first.
    void Message(const QString& text);
    // The progress line, rewritten in place; only when standard error is a
    // terminal. Cleared by Message and by EndProgress.
    void Progress(const QString& text);
    void EndProgress();

    // Machine output: bytes to standard output, flushed when asked.
    void Out(const QByteArray& bytes, bool flush = false);

private:
    bool stdoutTty_ = false;
    bool stderrTty_ = false;
    bool stdinTty_ = false;
    bool progressShown_ = false;
};

// A secret read from a file (its first line, without the line end; "-" is
// standard input). Throws Stop (usage) when it cannot be read or is empty.
std::string ReadSecretFile(const QString& path, const char* what);

// The devices' current password: --password-file, else QUILLON_PASSWORD,
// else a prompt without echo when standard input is a terminal. Throws Stop
// (usage) when none of these gives one.
std::string CurrentPassword(Console& console, const QString& passwordFile);

// With QUILLON_CLI_TIMING set, "timing: name=ns ..." on standard error, for
// the benchmarks (bench/bench_cli.cpp).
void Timing(Console& console, const QString& values);

// A whole number option within limits; throws Stop (usage) otherwise.
int NumberValue(const QString& option, const QString& text, int low, int high);

}  // namespace quillon::cli

/*
 * Console keeps, for each standard stream, whether it is a terminal, checked once at construction,
 * and whether a progress line is on screen. Message and Progress share standard error: Message
 * erases any progress line first, so the message starts on a clean line. The free functions obtain
 * the current password, with a file or "-" first, then QUILLON_PASSWORD, then a prompt without
 * echo. They also check whole-number options, and any failure is a thrown Stop with ExitUsage.
 */
#include "cli/Console.h"

#include <QFile>
#include <cstdio>
#include <ctime>
#include <termios.h>
#include <unistd.h>

#include "operations/TerminalSafe.h"

namespace quillon::cli {

// isatty is asked once here, so later redirection of a descriptor is not seen.
Console::Console()
    : stdoutTty_(::isatty(STDOUT_FILENO) == 1),
      stderrTty_(::isatty(STDERR_FILENO) == 1),
      stdinTty_(::isatty(STDIN_FILENO) == 1)
{
}

void Console::Message(const QString& text)
{
    EndProgress();
    // TerminalBytes makes control characters visible, so text that came from devices cannot move
    // the cursor or change the terminal.
    const QByteArray line = "quillon-cli: " + TerminalBytes(text) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void Console::Progress(const QString& text)
{
    if (!stderrTty_)
        return;
    // A carriage return followed by "erase to end of line" overwrites the previous progress text
    // in place. No newline is written, so the line stays until EndProgress or Message clears it.
    const QByteArray line = "\r\033[K" + TerminalBytes(text);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
    progressShown_ = true;
}

void Console::EndProgress()
{
    if (!progressShown_)
        return;
    // The same erase sequence leaves the cursor at the start of an empty line, ready for the next
    // output.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressShown_ = false;
}

void Console::Out(const QByteArray& bytes, bool flush)
{
    // Output stays buffered unless flush is asked for; callers that print items as they arrive
    // pass true so that each item reaches a pipe at once.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    if (flush)
        std::fflush(stdout);
}

std::string ReadSecretFile(const QString& path, const char* what)
{
    QFile file;
    // "-" wraps standard input; any other value is a path. The comma operator sets the file name
    // before opening the file.
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Stop{ExitUsage, QStringLiteral("cannot read the %1 file %2: %3").arg(what, path, file.errorString())};
    // A password is one line; read no more than a line could sensibly be.
    QByteArray line = file.readLine(4096);
    // The newline is stripped first and then the carriage return, so files with both Unix and CRLF
    // line ends give the same secret.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // A first line that is empty after stripping, such as "\r\n" alone, is refused rather than
    // used as an empty password.
    if (line.isEmpty())
        throw Stop{ExitUsage, QStringLiteral("the %1 file %2 is empty").arg(what, path)};
    return line.toStdString();
}

namespace {

// Echo is turned off only when standard input is a terminal. TCSAFLUSH also throws away input
// typed before the prompt appeared. Input is read up to a newline or EOF, and anything past 4096
// characters is dropped while the rest of the line is still consumed.
std::string Prompt(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
        if (line.size() < 4096)
            line.push_back(static_cast<char>(c));
    // The saved terminal settings are put back even when input ended at EOF, so echo does not stay
    // off after the program ends.
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the user's Enter is not shown, so a newline is written to end the prompt line.
    std::fputc('\n', stderr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

std::string CurrentPassword(Console& console, const QString& passwordFile)
{
    // A password file, when given, takes precedence over both the environment variable and the
    // prompt.
    if (!passwordFile.isEmpty())
        return ReadSecretFile(passwordFile, "password");
    const QByteArray fromEnvironment = qgetenv("QUILLON_PASSWORD");
    // A QUILLON_PASSWORD that is set but empty counts as unset.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.toStdString();
    if (console.StdinIsTerminal()) {
        // The progress line is cleared so that the prompt does not appear after progress text.
        console.EndProgress();
        const std::string typed = Prompt("Current password of the devices: ");
        if (typed.empty())
            throw Stop{ExitUsage, QStringLiteral("no password typed")};
        return typed;
    }
    throw Stop{ExitUsage, QStringLiteral("no password: give --password-file FILE, set QUILLON_PASSWORD, or run "
                                         "on a terminal to be asked for it")};
}

void Timing(Console& console, const QString& values)
{
    // Setting the variable turns timing on, even when its value is empty.
    if (qEnvironmentVariableIsSet("QUILLON_CLI_TIMING"))
        console.Message(QStringLiteral("timing: ") + values);
}

int NumberValue(const QString& option, const QString& text, int low, int high)
{
    bool ok = false;
    // Surrounding spaces are allowed. Text that is not a decimal integer, or one that overflows
    // int, sets ok to false. Example: with low 1 and high 100, both "0" and "x" give a usage
    // error.
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        throw Stop{ExitUsage, QStringLiteral("--%1: expected a whole number from %2 to %3, got \"%4\"")
                                  .arg(option)
                                  .arg(low)
                                  .arg(high)
                                  .arg(text)};
    return value;
}

}  // namespace quillon::cli

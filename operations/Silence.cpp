/*
 * Builds the texts shown when a discovery round got no answer: a fixed lead sentence, at most one
 * finding per asked address whose link state looks wrong, and a fixed list of likely causes.
 * SilenceFindings asks LinkStateOf about each address once; its result is then handed to
 * SilenceLine for a single line or to SilenceReport for separate lines.
 */
#include "operations/Silence.h"

#include "platform/LinkState.h"
#include "protocol/Wire.h"

namespace quillon {

QString NoAnswerText()
{
    return QStringLiteral("No device answered.");
}

QStringList SilenceCauses()
{
    // The firewall sentence takes its port from ReplyPort, so it follows that constant.
    return {
        QStringLiteral("The computer's firewall must let UDP port %1 in (the devices answer to it).").arg(ReplyPort),
        QStringLiteral("The chosen adapter must be on the devices' network segment (choose another under "
                       "Select Adapter or --adapter)."),
        QStringLiteral("The devices must be powered and cabled (link lights on)."),
    };
}

QStringList SilenceFindings(const std::vector<AdapterAddress>& asked)
{
    QStringList findings;
    for (const AdapterAddress& entry : asked) {
        const QString address = QString::fromStdString(entry.Text());
        const LinkState state = LinkStateOf(entry.address, entry.interfaceName);
        // With no interface name from the link state, the text falls back to an unnamed "its
        // adapter".
        const QString adapter = state.interfaceName.isEmpty() ? QStringLiteral("its adapter")
                                                              : QStringLiteral("its adapter %1").arg(state.interfaceName);
        // The checks run in order and stop at the first that applies, so a vanished address hides
        // up and running; for example, a gone address on a found, down adapter eth0 gives "The
        // address X is no longer on this computer, and its adapter eth0 is down." An address that
        // is up and running adds nothing.
        if (!state.addressPresent) {
            QString text = QStringLiteral("The address %1 is no longer on this computer").arg(address);
            if (state.interfaceFound && !state.up)
                text += QStringLiteral(", and %1 is down").arg(adapter);
            findings << text + QLatin1Char('.');
        } else if (!state.up) {
            findings << QStringLiteral("The address %1: %2 is down.").arg(address, adapter);
        } else if (!state.running) {
            findings << QStringLiteral("The address %1: %2 has no link (cable unplugged?).").arg(address, adapter);
        }
    }
    return findings;
}

QString SilenceLine(const QStringList& findings)
{
    QString line = NoAnswerText();
    for (const QString& finding : findings)
        line += QLatin1Char(' ') + finding;
    return line;
}

QStringList SilenceReport(const QStringList& findings)
{
    // With one finding the lines are the lead, the finding, "Check:", then each cause prefixed by
    // "- ".
    QStringList lines{NoAnswerText()};
    lines += findings;
    lines << QStringLiteral("Check:");
    for (const QString& cause : SilenceCauses())
        lines << QStringLiteral("- ") + cause;
    return lines;
}

}  // namespace quillon

/*
 * Owns one run's network state: the local addresses, the reply listener, the device list, the
 * tracker and the verifier. Every datagram from the listener passes through OnDatagram, which
 * routes discovery replies to the verifier and device list and configuration replies to the
 * tracker. Run and Quit wrap a nested QEventLoop, and a Quit that arrives before Run is
 * remembered. Discover sends rounds of requests on timers and waits in that loop. OpenForSending
 * sets the order a sending run needs: adapters, listener, tracker and verifier options, then
 * discovery.
 */
#include "cli/Session.h"

#include <QTimer>
#include <memory>

#include "operations/Discovery.h"
#include "platform/Error.h"

namespace quillon::cli {

Session::Session(Console& console, QObject* parent) : QObject(parent), console_(console)
{
    listener_.SetHandler(
        [this](const Byte* bytes, std::size_t length, const DatagramOrigin& origin) { OnDatagram(bytes, length, origin); });
}

void Session::ChooseAdapters(const QString& selector)
{
    const auto all = ListAdapterAddresses();
    if (!all)
        throw Stop{ExitEnvironment, QStringLiteral("the local network adapters cannot be listed")};
    // The full list is kept apart from the chosen ones, because Entry and HeardOn look through
    // every local address.
    all_ = *all;
    AdapterChoice choice = quillon::ChooseAdapters(all_, selector);
    if (choice.chosen.empty())
        throw Stop{ExitEnvironment, QStringLiteral("adapter not found: %1 (quillon-cli adapters lists them)")
                                        .arg(QString::fromStdString(choice.error))};
    chosen_ = std::move(choice.chosen);
}

void Session::Listen(int receiveBufferCap)
{
    try {
        ReplyListener::Options options;
        options.receiveBufferCap = receiveBufferCap;
        // Testing aid: makes a burst's loss into a small buffer certain.
        options.holdReadingUntilDrops = qEnvironmentVariableIsSet("QUILLON_CLI_HOLD_READING_UNTIL_DROPS");
        listener_.Start(options);
    } catch (const PlatformError& error) {
        throw Stop{ExitEnvironment,
                   QStringLiteral("cannot listen on UDP port %1 for replies: %2 (is Quillon or another quillon-cli "
                                  "running?)")
                       .arg(ReplyPort)
                       .arg(QString::fromLocal8Bit(error.what()))};
    }
}

void Session::OpenForSending(const DiscoveryOptions& discovery, const OutcomeTracker::Options& tracker)
{
    ChooseAdapters(discovery.adapter);
    // The listener is bound before any discovery is sent, so replies to the first round are not
    // missed.
    Listen(discovery.receiveBuffer);
    tracker_.SetOptions(tracker);
    // The verifier's rediscovery uses the same wait and rounds as the opening discovery.
    verifier_.SetOptions({std::chrono::milliseconds(discovery.waitMs), discovery.rounds});
    Discover(discovery.waitMs, discovery.rounds);
}

const AdapterAddress* Session::Entry(std::uint32_t address) const
{
    for (const AdapterAddress& entry : all_)
        if (entry.address == address)
            return &entry;
    return nullptr;
}

void Session::OnDatagram(const Byte* bytes, std::size_t length, const DatagramOrigin& origin)
{
    switch (Recognise(bytes, length)) {
    case MessageKind::DiscoveryReply: {
        const auto reply = DecodeDiscoveryReply(bytes, length);
        if (!reply)
            return;
        ++discoveryReplies_;
        // The verifier sees every decoded reply, including ones the device list then rejects.
        verifier_.HandleReply(*reply);
        const auto added = devices_.Add(*reply, origin.sourceAddress, HeardOn(origin, all_));
        if (added == DeviceList::Added::NotVendor) {
            ++notVendor_;
            return;
        }
        if (added == DeviceList::Added::OverLimit) {
            ++overLimit_;
            return;
        }
        // Only accepted replies advance the latest reply time.
        lastReplyNs_ = origin.receivedNs;
        if (added == DeviceList::Added::New && onNewDevice)
            onNewDevice(*devices_.Find(reply->mac));
        return;
    }
    case MessageKind::ConfigReply:
        tracker_.HandleDatagram(bytes, length, origin);
        return;
    default:
        return;
    }
}

void Session::Run()
{
    // A Quit that came while no loop was running makes this Run return at once and uses up the
    // request.
    if (quitRequested_) {
        quitRequested_ = false;
        return;
    }
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    // Reset so that a Quit arriving as the loop ends does not skip the next Run.
    quitRequested_ = false;
}

void Session::Quit()
{
    if (loop_ != nullptr)
        loop_->quit();
    else
        quitRequested_ = true;
}

void Session::Discover(int waitMs, int rounds, const std::function<bool()>& enough)
{
    // A send error is held here and thrown only after the event loop has returned, rather than
    // from inside a timer callback.
    std::unique_ptr<Stop> failure;
    int sent = 0;
    const auto sendRound = [this, &failure, &sent] {
        for (const AdapterAddress& entry : chosen_) {
            try {
                SendDiscoveryFrom(entry.Text());
            } catch (const PlatformError& error) {
                failure = std::make_unique<Stop>(
                    Stop{ExitEnvironment, QStringLiteral("cannot send a discovery request from %1: %2")
                                              .arg(QString::fromStdString(entry.Text()),
                                                   QString::fromLocal8Bit(error.what()))});
                Quit();
                return;
            }
        }
        ++sent;
    };

    // onNewDevice is wrapped for the length of this discovery only, so enough() is checked after
    // each new device and the caller's handler still runs. It is restored before returning or
    // throwing.
    const auto previous = onNewDevice;
    if (enough) {
        onNewDevice = [this, previous, enough](const DeviceRecord& record) {
            if (previous)
                previous(record);
            if (enough())
                Quit();
        };
    }

    QTimer rounds_timer;
    rounds_timer.setTimerType(Qt::PreciseTimer);
    // For example, waitMs 3000 with rounds 3 gives 1000 ms. Round 1 goes now, rounds 2 and 3 at
    // 1000 and 2000 ms, then the timer stops, and the end timer quits at 3000 ms.
    rounds_timer.setInterval(waitMs / rounds);
    connect(&rounds_timer, &QTimer::timeout, this, [&] {
        if (sent < rounds)
            sendRound();
        if (sent >= rounds)
            rounds_timer.stop();
    });
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    connect(&end, &QTimer::timeout, this, &Session::Quit);

    sendRound();
    // The wait is skipped when the first round already failed, or when enough() holds before any
    // reply.
    if (!failure && !(enough && enough())) {
        if (rounds > 1)
            rounds_timer.start();
        end.start(waitMs);
        Run();
    }
    onNewDevice = previous;
    if (failure)
        throw *failure;
}

}  // namespace quillon::cli

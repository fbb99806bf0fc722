// One run of the command line against the devices: the local addresses to
// ask from, the one listener on the reply port, the devices heard, the
// outcome tracker and the verifier. Every datagram on the reply port takes
// one path: discovery replies go to the device list and the verifier,
// configuration replies to the tracker.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "operations/AdapterAddresses.h"
#include "operations/DeviceRecord.h"
#include "operations/OutcomeTracker.h"
#include "operations/ReplyListener.h"
#include "operations/Verification.h"

namespace quillon::cli {

class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(Console& console, QObject* parent = nullptr);

    // Reads the local addresses and picks those of --adapter (see
    // ChooseAdapters). Throws Stop (environment) when none matches.
    void ChooseAdapters(const QString& selector);
    // Binds the reply port, asking for at most `receiveBufferCap` bytes of
    // receive buffer per socket (0: as much as the system allows). Throws
    // Stop (environment) when it cannot, as when another program holds it.
    void Listen(int receiveBufferCap = 0);

    // Sends `rounds` discovery requests from every chosen address, spread
    // evenly over `waitMs`, and takes replies until the wait is over, or
    // until `enough` says so after a new device. Throws Stop (environment)
    // when a request cannot be sent.
    void Discover(int waitMs, int rounds, const std::function<bool()>& enough = {});

    // The opening of a run that sends: the adapters of --adapter, the reply
    // port, the tracker's and the verifier's options, then a discovery.
    void OpenForSending(const DiscoveryOptions& discovery, const OutcomeTracker::Options& tracker);

    // Runs the event loop until Quit.
    void Run();
    void Quit();

    const std::vector<AdapterAddress>& AllAddresses() const { return all_; }
    const std::vector<AdapterAddress>& Chosen() const { return chosen_; }
    // The entry of a local address, or nullptr.
    const AdapterAddress* Entry(std::uint32_t address) const;

    DeviceList& Devices() { return devices_; }
    OutcomeTracker& Tracker() { return tracker_; }
    Verifier& Checker() { return verifier_; }

    // Called once for each device when it is first heard.
    std::function<void(const DeviceRecord&)> onNewDevice;

    // Counters for the closing summary.
    std::uint64_t DiscoveryReplies() const { return discoveryReplies_; }
    std::uint64_t NotVendor() const { return notVendor_; }
    std::uint64_t OverLimit() const { return overLimit_; }
    std::uint64_t Oversize() const { return listener_.DroppedOversize(); }
    // Replies the kernel dropped because the receive buffer was full.
    std::uint64_t KernelDrops() const { return listener_.KernelDropsNow(); }
    // Kernel receive time of the latest discovery reply taken (CLOCK_REALTIME
    // ns), 0 before the first.
    std::int64_t LastReplyNs() const { return lastReplyNs_; }

private:
    void OnDatagram(const Byte* bytes, std::size_t length, const DatagramOrigin& origin);

    Console& console_;
    std::vector<AdapterAddress> all_;
    std::vector<AdapterAddress> chosen_;
    DeviceList devices_;
    OutcomeTracker tracker_;
    Verifier verifier_;
    ReplyListener listener_;
    QEventLoop* loop_ = nullptr;
    bool quitRequested_ = false;
    std::uint64_t discoveryReplies_ = 0;
    std::uint64_t notVendor_ = 0;
    std::uint64_t overLimit_ = 0;
    std::int64_t lastReplyNs_ = 0;
};

}  // namespace quillon::cli

/*
 * Follows one Refresh round through the reply listener's counters. Begin() records the start time
 * and the kernel drop count. DropsSeen(), fed by the listener's kernelDropsSeen signal, starts a
 * 50 ms poll once drops pass the current phase's baseline. CheckQuiet() then waits until nothing
 * has been received, dropped or left unhandled for QuietMilliseconds. In the First phase it sends
 * the repeat once and moves to Repeated; in Repeated it reports drops counted since the repeat.
 */
#include "app/RefreshRound.h"

#include <algorithm>
#include <ctime>

#include "operations/Clock.h"
#include "operations/ReplyListener.h"

namespace quillon {

RefreshRound::RefreshRound(ReplyListener& listener, std::function<void()> repeat,
                           std::function<void(std::uint64_t)> reportLoss, QObject* parent)
    : QObject(parent), listener_(listener), repeat_(std::move(repeat)), reportLoss_(std::move(reportLoss))
{
    quietCheck_.setInterval(50);
    connect(&quietCheck_, &QTimer::timeout, this, &RefreshRound::CheckQuiet);
    connect(&listener_, &ReplyListener::kernelDropsSeen, this, &RefreshRound::DropsSeen);
}

void RefreshRound::Begin()
{
    startedNs_ = MonotonicNs();
    phase_ = Phase::First;
    dropsAtStart_ = listener_.KernelDropsNow();
    dropsAtRepeat_ = 0;
    dropsBeforeRepeat_ = 0;
    lostReported_ = 0;
    dropsPending_ = false;
    quietCheck_.stop();
}

bool RefreshRound::ArrivedBefore(const DatagramOrigin& origin) const
{
    // A zero timestamp means the arrival time is unknown, so such a datagram never counts as
    // earlier.
    return phase_ != Phase::Idle && origin.receivedMonotonicNs != 0 && origin.receivedMonotonicNs < startedNs_;
}

QByteArray RefreshRound::LossText(std::uint64_t lost)
{
    return lost == 1 ? QByteArray("1 reply was lost (receive buffer full). Press Refresh again.")
                     : QByteArray::number(static_cast<qulonglong>(lost)) +
                           " replies were lost (receive buffer full). Press Refresh again.";
}

bool RefreshRound::Settled() const
{
    return !dropsPending_ && !quietCheck_.isActive() && listener_.KernelDrops() == dropsSeen_;
}

void RefreshRound::DropsSeen(quint64 total)
{
    dropsSeen_ = total;
    const std::uint64_t base = phase_ == Phase::Repeated ? dropsAtRepeat_ : dropsAtStart_;
    if (phase_ == Phase::Idle || total <= base)
        return;
    // Act once the wave is over: a repeat sent into a running burst would
    // only add to it.
    dropsPending_ = true;
    if (!quietCheck_.isActive()) {
        // An all-ones value cannot match real activity, so the first poll always starts the quiet
        // clock.
        lastActivity_ = ~std::uint64_t{0};
        quietCheck_.start();
    }
}

void RefreshRound::CheckQuiet()
{
    const std::uint64_t activity = listener_.Received() + listener_.KernelDrops();
    // Datagrams received but not yet handled count as activity too.
    if (activity != lastActivity_ || listener_.Handled() != listener_.Received()) {
        lastActivity_ = activity;
        sinceActivity_.start();
        return;
    }
    if (sinceActivity_.elapsed() < QuietMilliseconds)
        return;
    quietCheck_.stop();
    if (!dropsPending_)
        return;
    dropsPending_ = false;
    if (phase_ == Phase::First) {
        // The max keeps the baseline from falling below the start count, so the subtraction below
        // cannot underflow.
        dropsAtRepeat_ = std::max(listener_.KernelDropsNow(), dropsAtStart_);
        dropsBeforeRepeat_ = dropsAtRepeat_ - dropsAtStart_;
        phase_ = Phase::Repeated;
        repeat_();
        emit repeatSent();
    } else if (phase_ == Phase::Repeated) {
        const std::uint64_t now = listener_.KernelDropsNow();
        const std::uint64_t lost = now > dropsAtRepeat_ ? now - dropsAtRepeat_ : 0;
        // The report only grows: with 3 reported, a later count of 5 reports 5, and a later 5
        // reports nothing.
        if (lost > lostReported_) {
            lostReported_ = lost;
            reportLoss_(lost);
            emit lossReported(lost);
        }
    }
}

}  // namespace quillon

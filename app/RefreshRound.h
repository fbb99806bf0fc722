// One press of Refresh, seen from the reply port.
//
// Replies that the kernel received before Refresh was pressed belong to an
// earlier round: they are not listed (ArrivedBefore). Replies the kernel
// dropped during the round (a receive buffer full) are asked for once more:
// once the port has been quiet for a moment, the discovery request goes out
// again by itself; devices already listed are ignored as usual. When the
// kernel drops replies of that repeat too, the loss is reported with its
// count and the user decides whether to press Refresh again.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "operations/DatagramOrigin.h"

namespace quillon {

class ReplyListener;

class RefreshRound : public QObject {
    Q_OBJECT

public:
    // Quiet this long (nothing received, nothing dropped, everything
    // handled) ends a wave of replies.
    static constexpr int QuietMilliseconds = 250;

    // `repeat` sends the discovery request again; `reportLoss` tells the
    // user how many replies of the repeat were lost.
    RefreshRound(ReplyListener& listener, std::function<void()> repeat,
                 std::function<void(std::uint64_t lost)> reportLoss, QObject* parent = nullptr);

    // At Refresh, before the request goes out.
    void Begin();
    // True for a datagram the kernel received before the last Begin().
    bool ArrivedBefore(const DatagramOrigin& origin) const;

    // Figures of the current round, for tests and benchmarks.
    bool Repeated() const { return phase_ == Phase::Repeated; }
    std::uint64_t DropsBeforeRepeat() const { return dropsBeforeRepeat_; }
    std::uint64_t LostReported() const { return lostReported_; }
    // True when the round waits for nothing: every drop the listener has
    // counted was seen and no wave is being watched. Until more datagrams
    // come, nothing more is sent or reported.
    bool Settled() const;

    // "312 replies were lost (receive buffer full). Press Refresh again."
    static QByteArray LossText(std::uint64_t lost);

signals:
    void repeatSent();
    void lossReported(quint64 lost);

private:
    enum class Phase { Idle, First, Repeated };
    void DropsSeen(quint64 total);
    void CheckQuiet();

    ReplyListener& listener_;
    std::function<void()> repeat_;
    std::function<void(std::uint64_t)> reportLoss_;
    Phase phase_ = Phase::Idle;
    std::int64_t startedNs_ = 0;  // CLOCK_MONOTONIC
    std::uint64_t dropsAtStart_ = 0;
    std::uint64_t dropsAtRepeat_ = 0;
    std::uint64_t dropsBeforeRepeat_ = 0;
    std::uint64_t lostReported_ = 0;
    bool dropsPending_ = false;  // drops wait for the wave to end
    std::uint64_t dropsSeen_ = 0;  // the listener's last drop count seen
    QTimer quietCheck_;
    QElapsedTimer sinceActivity_;
    std::uint64_t lastActivity_ = 0;
};

}  // namespace quillon

// After Refresh: when no device has answered by the end of the wait
// (SilenceWaitMilliseconds), raises silent() once. A new Refresh starts the
// wait again.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace quillon {

class SilenceWatch : public QObject {
    Q_OBJECT

public:
    // `answered` tells whether a device has answered since Begin().
    explicit SilenceWatch(std::function<bool()> answered, QObject* parent = nullptr);

    // At Refresh: the wait starts again.
    void Begin();
    bool Waiting() const { return timer_.isActive(); }

    // The wait's length (tests set one that never runs out by itself and end
    // it with Expire()).
    void SetWait(int milliseconds) { timer_.setInterval(milliseconds); }
    // Ends a running wait now, as its timer does.
    void Expire();

signals:
    void silent();

private:
    std::function<bool()> answered_;
    QTimer timer_;
};

}  // namespace quillon

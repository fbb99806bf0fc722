/*
 * Runs a single-shot timer after each Begin() and emits silent() when the timer runs out or
 * Expire() ends it, but only if `answered` is false; Expire() on an idle timer does nothing.
 */
#include "app/SilenceWatch.h"

#include "operations/Silence.h"

namespace quillon {

SilenceWatch::SilenceWatch(std::function<bool()> answered, QObject* parent)
    : QObject(parent), answered_(std::move(answered))
{
    timer_.setSingleShot(true);
    timer_.setInterval(SilenceWaitMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!answered_())
            emit silent();
    });
}

void SilenceWatch::Begin()
{
    timer_.start();
}

void SilenceWatch::Expire()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    if (!answered_())
        emit silent();
}

}  // namespace quillon

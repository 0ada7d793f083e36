#include "platform/audio/ServerCaptureAccount.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

ServerCaptureAccount::ServerCaptureAccount(double rate, double fragmentSeconds)
    : rate_(rate > 0 ? rate : 48000.0), step_(std::max(0.0, fragmentSeconds) * rate_),
      threshold_(std::max(2.0 * step_, 0.1 * rate_)) {}

void ServerCaptureAccount::restart() {
    started_ = false;
}

void ServerCaptureAccount::remember(double lag) {
    lags_[lagNext_] = lag;
    lagNext_ = (lagNext_ + 1) % lags_.size();
    lagCount_ = std::min(lagCount_ + 1, lags_.size());
}

double ServerCaptureAccount::floor() const {
    return *std::min_element(lags_.begin(), lags_.begin() + static_cast<std::ptrdiff_t>(lagCount_));
}

ServerCaptureAccount::Loss ServerCaptureAccount::observe(const Answer& answer) {
    auto startAt = [this](const Answer& a) {
        base_ = last_ = a;
        placed_ = 0;
        lagCount_ = lagNext_ = 0;
        unconfirmed_ = 0;
        lowOutliers_ = 0;
        remember(0);
        started_ = true;
    };
    if (!started_) {
        startAt(answer);
        return {};
    }
    // The server answered each request between its sending and the answer's coming: its clock
    // cannot have moved further than ours did from the one request to the other answer, nor
    // less than from the one answer to the other request. Otherwise it was set.
    const double moved = answer.serverSeconds - last_.serverSeconds;
    if (moved > answer.receivedAt - last_.sentAt + kClockSlackSeconds ||
        moved < answer.sentAt - last_.receivedAt - kClockSlackSeconds) {
        startAt(answer);
        return {};
    }
    Loss loss;
    loss.heldUp = answer.heldUp;
    loss.suspended = answer.suspended;
    const double lag =
        (answer.serverSeconds - base_.serverSeconds) * rate_ - (answer.position - base_.position) - placed_;
    const double low = floor();
    // The sawtooth's middle: where the lag sits on average when nothing is lost.
    const double excess = lag - (low + step_ / 2);
    if (lag < low - threshold_) {
        // The position ran ahead of the server's clock: a latency misjudged once, or the
        // source's own time changed. Once is passed over; twice in a row, the account starts
        // again from here.
        if (++lowOutliers_ >= 2)
            startAt(answer);
        else
            last_ = answer;
        return {};
    }
    lowOutliers_ = 0;
    last_ = answer;
    double count = 0;
    if (loss.suspended || loss.heldUp) {
        // The server said its source gave nothing, or the reader was away: what rises above
        // the sawtooth is lost. A suspension is counted to the frame, a hold-up only beyond
        // what the sawtooth could hide.
        if (loss.suspended ? excess > 0 : excess > threshold_)
            count = excess;
        unconfirmed_ = 0;
    } else if (excess > threshold_) {
        if (unconfirmed_ > 0) {
            count = std::min(excess, unconfirmed_);
            unconfirmed_ = 0;
        } else {
            unconfirmed_ = excess;
        }
    } else {
        unconfirmed_ = 0;
    }
    if (count <= 0) {
        remember(lag);
        return loss;
    }
    loss.frames = std::llround(count);
    placed_ += static_cast<double>(loss.frames);
    // Counted, the lag is back in the sawtooth, at a point not known: the floor stays.
    remember(low);
    return loss;
}

} // namespace platform::audio

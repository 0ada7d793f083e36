#pragma once
// The picture of the monitoring screen that the feed and the session's finalisation ask for,
// cached so that every request less than 5 s after the previous one gets the same picture (and
// pushes the expiry to 5 s after itself). An e-mail alert takes a fresh picture, which the
// requests after it then share. The expiry is a one-shot timer on the main queue, on the
// platform clock. Main thread.

#include "platform/Dispatch.h"

#include <QImage>
#include <functional>
#include <memory>

namespace screens {

class SnapshotCache {
public:
    static constexpr double kLifetimeSeconds = 5.0;

    SnapshotCache() = default;
    ~SnapshotCache();
    SnapshotCache(const SnapshotCache&) = delete;
    SnapshotCache& operator=(const SnapshotCache&) = delete;

    // The cached picture, or a fresh one from `render` when none is cached.
    QImage picture(const std::function<QImage()>& render);
    // A fresh picture from `render`, which replaces the cached one, with the expiry as above.
    QImage freshPicture(const std::function<QImage()>& render);
    // Forgets the picture and cancels the expiry.
    void clear();
    bool hasPicture() const { return !image_.isNull(); }

private:
    QImage image_;
    platform::dispatch::TimerPtr timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace screens

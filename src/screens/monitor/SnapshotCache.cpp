/*
 * Holds one rendered image until a one-shot timer expires; every request re-arms that timer, and a
 * forced refresh empties the cache before taking the same path.
 */
#include "screens/monitor/SnapshotCache.h"

namespace screens {

SnapshotCache::~SnapshotCache() {
    if (timer_)
        timer_->invalidate();
}

QImage SnapshotCache::picture(const std::function<QImage()>& render) {
    if (timer_)
        timer_->invalidate();
    if (image_.isNull() && render)
        image_ = render();
    // The callback captures a weak reference, so an expiry that runs after destruction does not
    // touch this object.
    std::weak_ptr<int> alive = alive_;
    timer_ = platform::dispatch::Timer::scheduled(kLifetimeSeconds, false, [this, alive](platform::dispatch::Timer&) {
        if (alive.lock())
            clear();
    });
    return image_;
}

QImage SnapshotCache::freshPicture(const std::function<QImage()>& render) {
    image_ = QImage();
    return picture(render);
}

void SnapshotCache::clear() {
    image_ = QImage();
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

} // namespace screens

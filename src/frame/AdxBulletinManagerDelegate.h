#pragma once
// What the bulletin search tells the screen that asked for it (the title screen).

namespace frame {

class AdxBulletinManagerDelegate {
public:
    virtual ~AdxBulletinManagerDelegate() = default;
    // True when a bulletin file is waiting to be shown ("kBulletinPending" names it in the
    // caches folder), false when none is. Called on a background queue: the delegate moves to
    // the main queue itself.
    virtual void bulletinSearchResult(bool found) = 0;
};

} // namespace frame

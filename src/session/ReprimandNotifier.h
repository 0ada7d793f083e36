#pragma once
// What the bark scoring asks of the reporters when a barking cycle has ended: a snapshot for
// the remote-monitoring feed, an e-mailed alert, and a location fix. The feed and e-mail
// managers (which live above the session layer) implement the request they serve and
// register themselves with AdxReprimandManager; every request has an empty default, so a
// reporter that is absent or switched off costs nothing.
//
// Threads: the requests are called on the main queue.

#include <memory>

namespace session {

class ReprimandNotifier {
public:
    virtual ~ReprimandNotifier() = default;
    // The remote-monitoring feed: save a barking snapshot now.
    virtual void saveSnapshotNow() {}
    // The e-mail alerts: send a barking alert now.
    virtual void sendSnapshotNow() {}
    // Location monitoring: ask for a fix after noise.
    virtual void updateLocationWhenNoiseOccurs() {}
};

// A notifier held without being owned: for a reporter that outlives every request made of it
// (the process's shared e-mail and feed managers).
inline std::shared_ptr<ReprimandNotifier> unownedNotifier(ReprimandNotifier& notifier) {
    return std::shared_ptr<ReprimandNotifier>(std::shared_ptr<ReprimandNotifier>(), &notifier);
}

} // namespace session

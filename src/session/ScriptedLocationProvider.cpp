/*
 * Counts each request and plays back at most one scripted answer for it, through a main-queue
 * block that looks up the delegate only when it runs.
 */
#include "session/ScriptedLocationProvider.h"

#include "platform/Dispatch.h"

#include <memory>

namespace session {

void ScriptedLocationProvider::requestAlwaysAuthorization() {
    ++authorizationRequests_;
    if (!authorizationAnswer_)
        return;
    status_ = *authorizationAnswer_;
    // The block reports this copy, so a status set before it runs does not alter the answer, while
    // authorizationStatus() already gives the new one.
    const auto status = status_;
    platform::dispatch::asyncMain([this, alive = std::weak_ptr<int>(alive_), status] {
        if (alive.lock() && delegate_)
            delegate_->locationManagerDidChangeAuthorizationStatus(status);
    });
}

void ScriptedLocationProvider::requestLocation() {
    ++requests_;
    answerNext();
}

void ScriptedLocationProvider::startUpdatingLocation() {
    ++requests_;
    updating_ = true;
    // One start takes one answer, not a stream: with three fixes scripted, two stay pending.
    answerNext();
}

void ScriptedLocationProvider::stopUpdatingLocation() {
    // An answer already queued is still delivered.
    updating_ = false;
}

void ScriptedLocationProvider::answerNext() {
    if (answers_.empty())
        return;
    Answer answer = std::move(answers_.front());
    // Taken off now, not at delivery, so two requests in a row get different answers.
    answers_.pop_front();
    // Like a real provider's, the answer comes later, from the main queue.
    platform::dispatch::asyncMain([this, alive = std::weak_ptr<int>(alive_), answer = std::move(answer)] {
        if (!alive.lock() || !delegate_)
            return;
        if (const auto* fix = std::get_if<LocationFix>(&answer))
            delegate_->locationManagerDidUpdateLocations({*fix});
        else
            delegate_->locationManagerDidFailWithError(std::get<std::string>(answer));
    });
}

} // namespace session

// The route half of the session wrapper, its checks: remembering the route and rate an
// activation produced, telling later whether they have moved, and bringing back the rate,
// buffer length and channels of the remembered session step by step. Restoring the owner's
// choices at activation is in RozeAudioSession_route.cpp.

#include "audio/TextFormat.h"
#include "audio/Novocaine/RozeAudioSession.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace audio {

using namespace platform::audio;

namespace {

const char* orNull(const std::optional<std::string>& s) {
    return s ? s->c_str() : "(null)";
}

struct Directions {
    bool input;
    bool output;
};

// Both flags false stands for "not known", as when no category has been remembered yet.
// Play-and-record sets `output`, and so does playback; `input` is left to categoryAllowsInput.
Directions directionsOf(const std::optional<std::string>& category) {
    if (!category)
        return {false, false};
    return {categoryAllowsInput(*category), *category == kCategoryPlayAndRecord || *category == kCategoryPlayback};
}

} // namespace

// Call it once the session has settled, since whatever the session shows now becomes the measure
// for the later checks. The fields are written under one lock, so
// isCurrentRouteTheSameAsOriginallySelected, which compares under the same lock, does not see half
// of one activation and half of another.
void RozeAudioSession::saveAudioSessionPathsAndRate() {
    AudioRouteDescription route = session_.currentRoute();
    std::lock_guard lock(fieldsM_);
    // Only the first port of each direction is remembered, with its microphone in the text. An
    // empty route side is kept as no value, which is distinct from a port with an empty name.
    lastSelectedInputPortName_ = route.inputs.empty() ? std::nullopt : std::optional(routeText(route.inputs.front()));
    lastSelectedOutputPortName_ =
        route.outputs.empty() ? std::nullopt : std::optional(routeText(route.outputs.front()));
    lastSelectedSamplingRate_ = session_.sampleRate();
    lastSelectedCategory_ = session_.category();
    lastSelectedInputNumberOfChannels_ = session_.inputNumberOfChannels();
    lastSelectedIOBufferDuration_ = session_.IOBufferDuration();
    lastSelectedIsInputAvailable_ = session_.isInputAvailable();
    lastSelectedOutputNumberOfChannels_ = session_.outputNumberOfChannels();
}

// A pure comparison: it reads the route and the remembered fields and changes neither. Rate,
// buffer length and channels are not looked at here.
bool RozeAudioSession::isCurrentRouteTheSameAsOriginallySelected() {
    AudioRouteDescription route = session_.currentRoute();
    std::optional<std::string> in =
        route.inputs.empty() ? std::nullopt : std::optional(routeText(route.inputs.front()));
    std::optional<std::string> out =
        route.outputs.empty() ? std::nullopt : std::optional(routeText(route.outputs.front()));
    // The fields are read directly from here on, because the getters take this lock themselves.
    // The route has been read before it, which keeps the lock short.
    std::lock_guard lock(fieldsM_);
    // Only the directions the remembered session used count: an output-only session has no
    // microphone to lose.
    Directions used = directionsOf(lastSelectedCategory_);
    // With no known direction both are compared, so an unknown category makes the check stricter
    // rather than passing everything.
    if (!used.input && !used.output)
        used = {true, true};
    // A missing input counts as changed even if none was remembered, as a session that listens
    // needs one. For the output below, none now and none remembered counts as the same.
    if (used.input && (!in || in != lastSelectedInputPortName_))
        return false;
    if (used.output && out != lastSelectedOutputPortName_)
        return false;
    return true;
}

// Returns nothing when all is as remembered, else one text gathering each difference. Unlike
// isCurrentRouteTheSameAsOriginallySelected it compares both directions whatever the category, and
// it may act on the session: a buffer length that is off is asked for anew.
std::optional<std::string> RozeAudioSession::checkAudioSessionCurrentRouteIsTheSame() {
    AudioRouteDescription route = session_.currentRoute();
    std::optional<std::string> in =
        route.inputs.empty() ? std::nullopt : std::optional(routeText(route.inputs.front()));
    std::optional<std::string> out =
        route.outputs.empty() ? std::nullopt : std::optional(routeText(route.outputs.front()));
    std::string text;
    std::optional<std::string> lastIn = lastSelectedInputPortName();
    std::optional<std::string> lastOut = lastSelectedOutputPortName();
    if (in != lastIn)
        text = audio::textFormat("%s Original input microphone: '%s' current: '%s'. ", text.c_str(), orNull(lastIn), orNull(in));
    // Each finding is formatted behind the text so far, so several differences end up in one
    // message in the order input, output, rate, buffer.
    if (out != lastOut)
        text = audio::textFormat("%s Original output device: '%s' current: '%s'. ", text.c_str(), orNull(lastOut), orNull(out));
    double rate = session_.sampleRate();
    double lastRate = lastSelectedSamplingRate();
    if (rate != lastRate)
        text = audio::textFormat("%s Original sample rate: '%.0f' has changed to: '%.0f'. ", text.c_str(), lastRate, rate);
    // Duration times rate gives the buffer in frames, which should be 1024 to within half a frame.
    // At 48000 a duration of 0.02 gives 960 frames, 64 too few, so 1024 / 48000, about 0.02133, is
    // asked for. The test for a positive rate also keeps the division below from dividing by zero.
    if (rate > 0 && std::fabs(session_.IOBufferDuration() * rate - 1024.0) > 0.5) {
        const double want = 1024.0 / rate;
        ADX_LOG("Delta Buffer Duration: %f", session_.IOBufferDuration() - want);
        std::error_code ec;
        bool accepted = session_.setPreferredIOBufferDuration(want, &ec);
        // The new duration may show only after a while; it is polled with up to ten waits of 0.1,
        // and not at all if the request was refused.
        if (accepted)
            for (int i = 0; i < 10 && std::fabs(session_.IOBufferDuration() - want) > 1e-5; ++i)
                waitBriefly(0.1);
        bool met = accepted && std::fabs(session_.IOBufferDuration() - want) <= 1e-6;
        // In the playback category a buffer of another size is put up with and not reported.
        // Otherwise the text gives the size in frames as it is after the attempt.
        if (!met && session_.category() != kCategoryPlayback)
            text = audio::textFormat("%s Preferred buffer size is not 1024: '%.0f'. ", text.c_str(),
                          session_.IOBufferDuration() * session_.sampleRate());
    }
    if (text.empty())
        return std::nullopt;
    return "Route or rate change: " + text;
}

// What the last activation produced, read once for the comparison with the session as it is.
struct RozeAudioSession::SelectedSetup {
    // Taken from the remembered category as it is, without widening "neither" to "both"; if both
    // flags are false, the route comparison and the channel steps are skipped.
    Directions used;
    std::optional<std::string> lastIn;
    std::optional<std::string> lastOut;
    double lastRate;
    double lastDuration;
    std::int64_t lastInChannels;
    std::int64_t lastOutChannels;
};

// More than a question: it tries to bring the session back to the remembered rate, buffer length
// and channels, and on success remembers the result and creates the audio units again. `message`
// may be null. It can hold a route change on true and on false alike, so the return value alone
// tells whether the session is usable.
bool RozeAudioSession::isExistingSamplingRateTheSame(std::optional<std::string>* message) {
    // Emptied first, so that a text from an earlier call does not pass for a finding of this one.
    if (message)
        message->reset();
    // A session that is closing, or whose close failed, must not be set up again underneath that
    // close, so this is tested before anything is touched.
    if (isClosePending_.load() || didCloseFail_.load()) {
        if (message)
            *message = "Audio session close is pending or has failed.";
        return false;
    }
    if (!isActive_.load()) {
        if (message)
            *message = "Audio session was not active - restart inappropriate.";
        return false;
    }
    ADX_LOG("LOG AUDIO SESSION SETUP ON ENTRY");
    logAudioSessionSetup();

    // Read once, before any step changes the session. The steps below work from this copy, so they
    // all aim at the same activation even if the fields are written meanwhile.
    const SelectedSetup last{directionsOf(lastSelectedCategory()), lastSelectedInputPortName(),
                             lastSelectedOutputPortName(),         lastSelectedSamplingRate(),
                             lastSelectedIOBufferDuration(),       lastSelectedInputNumberOfChannels(),
                             lastSelectedOutputNumberOfChannels()};
    logSetupComparedWith(last);
    // Comes before the route comparison, so that the comparison sees the route as it is after a
    // possible new activation.
    activateWhenInputHasNoChannels();

    // Only what this call finds is handed back: an old change is not news.
    const std::optional<std::string> change = routeChangeSince(last);
    // Handed over before the restoring steps, so the owner learns of a changed microphone even
    // when one of them fails.
    if (message)
        *message = change;

    auto failed = [&] {
        ADX_LOG("Failed! LOG AUDIO SESSION SETUP");
        logAudioSessionSetup();
        return false;
    };

    if (!restoreSampleRate(last.lastRate))
        return failed();
    if (!restoreIOBufferDuration(last.lastDuration))
        return failed();

    // For a session that listens, no available input or no remembered input channels ends in
    // failure. A channel count that merely cannot be restored does not.
    if (last.used.input) {
        if (!session_.isInputAvailable() || last.lastInChannels <= 0) {
            ADX_LOG("isInputAvailable: NO, LOG AUDIO SESSION SETUP");
            logAudioSessionSetup();
            return failed();
        }
        restoreInputChannels(last.lastInChannels);
    }
    if (last.used.output)
        restoreOutputChannels(last.lastOutChannels);

    ADX_LOG("Success! LOG AUDIO SESSION SETUP");
    logAudioSessionSetup();
    // Only a successful run moves the measure: the next call compares with this route and does not
    // report the same change again. After a failure the former values stay, and the next call aims
    // at them once more.
    saveAudioSessionPathsAndRate();
    createAudioUnitsForInputEnabled(last.used.input, last.used.output);
    // Posted last, when the session is restored and createAudioUnitsForInputEnabled has run, so
    // observers do not react to a half-restored session. An output-only session posts its speaker
    // change under this same name.
    if (change)
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationMicrophoneHasChanged), *change);
    return true;
}

// Only logs. It has to run before the values are saved again, since the former input availability
// is not part of `last` and is read from the remembered field.
void RozeAudioSession::logSetupComparedWith(const SelectedSetup& last) {
    std::string comparison =
        audio::textFormat("\nPrevious Ports. Input: %s, Output: %s\nNew Route:\n%s", orNull(last.lastIn),
                          orNull(last.lastOut), currentRouteLogString().c_str());
    comparison = audio::textFormat("%s\nSample Rate: Previous: %f, New: %f", comparison.c_str(), last.lastRate,
                                   session_.sampleRate());
    comparison = audio::textFormat("%s\nInput Channels: Previous: %ld, New: %ld", comparison.c_str(),
                                   static_cast<long>(last.lastInChannels), session_.inputNumberOfChannels());
    comparison = audio::textFormat("%s\nIOBufferDuration: Previous: %f, New: %f", comparison.c_str(), last.lastDuration,
                                   session_.IOBufferDuration());
    comparison = audio::textFormat("%s\nInput Available: Previous: %d, New: %d", comparison.c_str(),
                        lastSelectedIsInputAvailable() ? 1 : 0, session_.isInputAvailable() ? 1 : 0);
    comparison = audio::textFormat("%s\nOutput Channels: Previous: %ld, New: %ld", comparison.c_str(),
                                   static_cast<long>(last.lastOutChannels), session_.outputNumberOfChannels());
    // The text goes in as an argument, not as the format, because port names in it may contain a
    // percent sign.
    ADX_LOG("%s", comparison.c_str());
}

// No input channels is taken as a sign that the session may have lost its activation. A failed
// attempt is only logged; the steps after it decide whether the session can go on. An output-only
// session with no input channels passes through here as well.
void RozeAudioSession::activateWhenInputHasNoChannels() {
    if (session_.inputNumberOfChannels() == 0) {
        std::error_code ec;
        if (session_.setActive(true, &ec)) {
            ADX_LOG("audioSession Set Active");
            isActive_.store(true);
            postCategoryChange();
        } else {
            ADX_LOG("audioSession setActive failed: %s", frame::Common::getErrorDetails(ec).c_str());
        }
    }
}

// Reports one change at most. A session that uses the input is judged by its microphone alone; the
// speaker counts only when there is no input in use. A route side that is empty now gives no
// change text, and for an input the availability test in the caller deals with it.
std::optional<std::string> RozeAudioSession::routeChangeSince(const SelectedSetup& last) {
    // The route texts (with the selected microphone) are compared, as they were remembered.
    std::optional<std::string> change;
    AudioRouteDescription route = session_.currentRoute();
    if (last.used.input) {
        if (!route.inputs.empty()) {
            std::string current = routeText(route.inputs.front());
            // The texts include the microphone, so "Built-in.Front" becoming "Built-in.Back" is a
            // change although the port is the same. With no remembered input any present one
            // counts as a change and the old name is shown as (null).
            if (std::optional(current) != last.lastIn)
                change =
                    audio::textFormat("Microphone changed from '%s' to '%s'", orNull(last.lastIn), current.c_str());
        }
    } else if (last.used.output && !route.outputs.empty()) {
        std::string current = routeText(route.outputs.front());
        if (std::optional(current) != last.lastOut)
            change = audio::textFormat("Speaker changed from '%s' to '%s'", orNull(last.lastOut), current.c_str());
    }
    return change;
}

// True when the rate already fits or has come back, false when the request is refused or the rate
// does not arrive. The caller gives up on false, before buffer length and channels are touched.
bool RozeAudioSession::restoreSampleRate(double lastRate) {
    if (session_.sampleRate() != lastRate) {
        std::error_code ec;
        if (!session_.setPreferredSampleRate(lastRate, &ec)) {
            ADX_LOG("Attempt to reset sample rate from %f to %f failed with error '%s'", session_.sampleRate(),
                    lastRate, ec.message().c_str());
            return false;
        }
        // Acceptance does not mean the rate is in force yet: going from 44100 back to 48000, the
        // session is polled up to ten times with waits of 0.1 between the looks.
        for (int i = 0; i < 10 && std::fabs(session_.sampleRate() - lastRate) > 1e-5; ++i)
            waitBriefly(0.1);
        if (session_.sampleRate() == lastRate) {
            ADX_LOG("Sample Rate Changed");
        } else {
            ADX_LOG("Sample Rate Change Failure");
            return false;
        }
    }
    return true;
}

bool RozeAudioSession::restoreIOBufferDuration(double lastDuration) {
    // The comparison is exact, so even a rounding difference sends a request; the loop below then
    // finds the value within its tolerance at once and does not wait.
    if (session_.IOBufferDuration() != lastDuration) {
        std::error_code ec;
        if (!session_.setPreferredIOBufferDuration(lastDuration, &ec)) {
            ADX_LOG("Attempt to reset preferred IO buffer duration from %f to %f failed with error '%s'",
                    session_.IOBufferDuration(), lastDuration, ec.message().c_str());
            return false;
        }
        // Durations are compared within 1e-5, which at a rate of 48000 is 0.48 of a frame, so a
        // buffer that is a whole frame off does not pass. The check after the loop uses the same
        // tolerance and so agrees with it.
        for (int i = 0; i < 10 && std::fabs(session_.IOBufferDuration() - lastDuration) > 1e-5; ++i)
            waitBriefly(0.1);
        if (std::fabs(session_.IOBufferDuration() - lastDuration) <= 1e-5) {
            ADX_LOG("IOBufferDuration Changed");
        } else {
            ADX_LOG("IOBufferDuration Change Failure");
            return false;
        }
    }
    return true;
}

// A channel count that cannot be brought back is not fatal: it is logged and the session goes on.
void RozeAudioSession::restoreInputChannels(std::int64_t lastInChannels) {
    // Nothing is asked for when the count already fits. The caller comes here only with a count
    // above zero.
    if (session_.inputNumberOfChannels() != lastInChannels) {
        std::error_code ec;
        if (!session_.setPreferredInputNumberOfChannels(lastInChannels, &ec)) {
            ADX_LOG("Attempt to reset preferred input number of channels from %d to %d failed with error '%s' - "
                    "Not fatal",
                    static_cast<int>(session_.inputNumberOfChannels()), static_cast<int>(lastInChannels),
                    ec.message().c_str());
        } else {
            // Counts are whole numbers, so they are compared exactly. Up to ten waits of 0.1 are
            // spent before the step gives up with a log line.
            for (int i = 0; i < 10 && session_.inputNumberOfChannels() != lastInChannels; ++i)
                waitBriefly(0.1);
            if (session_.inputNumberOfChannels() == lastInChannels)
                ADX_LOG("inputNumberOfChannels Changed");
            else
                ADX_LOG("inputNumberOfChannels Change Failure - Not fatal");
        }
    }
}

// The counterpart of restoreInputChannels for playback, also without a result: the caller goes on
// to save whatever count the session then has, and that count is what the next check aims at.
void RozeAudioSession::restoreOutputChannels(std::int64_t lastOutChannels) {
    if (session_.outputNumberOfChannels() != lastOutChannels) {
        std::error_code ec;
        if (!session_.setPreferredOutputNumberOfChannels(lastOutChannels, &ec)) {
            ADX_LOG(
                "Attempt to reset preferred output number of channels from %d to %d failed with error '%s' - Not fatal",
                static_cast<int>(session_.outputNumberOfChannels()), static_cast<int>(lastOutChannels),
                ec.message().c_str());
        } else {
            for (int i = 0; i < 10 && session_.outputNumberOfChannels() != lastOutChannels; ++i)
                waitBriefly(0.1);
            if (session_.outputNumberOfChannels() == lastOutChannels)
                ADX_LOG("outputNumberOfChannels Changed");
            else
                ADX_LOG("outputNumberOfChannels Change Failure - Not fatal");
        }
    }
}

// This getter and those below return a copy made while the lock is held, so the caller's value
// stays whole if a new activation writes the fields. Two calls in a row take the lock twice and
// may therefore straddle such a write.
std::optional<std::string> RozeAudioSession::lastSelectedCategory() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedCategory_;
}

std::optional<std::string> RozeAudioSession::lastSelectedInputPortName() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedInputPortName_;
}

std::optional<std::string> RozeAudioSession::lastSelectedOutputPortName() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedOutputPortName_;
}

double RozeAudioSession::lastSelectedSamplingRate() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedSamplingRate_;
}

std::int64_t RozeAudioSession::lastSelectedInputNumberOfChannels() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedInputNumberOfChannels_;
}

double RozeAudioSession::lastSelectedIOBufferDuration() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedIOBufferDuration_;
}

// Read only for the comparison in the log; whether the session can go on is decided by the live
// isInputAvailable instead.
bool RozeAudioSession::lastSelectedIsInputAvailable() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedIsInputAvailable_;
}

std::int64_t RozeAudioSession::lastSelectedOutputNumberOfChannels() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedOutputNumberOfChannels_;
}

} // namespace audio

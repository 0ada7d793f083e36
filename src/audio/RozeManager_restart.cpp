// The block-size restart: when the input unit refuses to render a slice of another size than
// 1,024 frames, the audio units are torn down and the session is brought back up with
// 1,024-frame slices, a few times per monitoring session at most.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/TextFormat.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"

namespace audio {

namespace pa = platform::audio;

// Takes the message out of the notification, with a default when it carries no string, and moves
// to the main thread. The text is captured by value because the step may run after the
// notification is gone.
void RozeManager::audioUnitRenderBlockSizeChangedTo4096(const platform::Notification& notification) {
    const std::string* text = notification.objectAs<std::string>();
    std::string eventText = text ? *text : std::string("Audio block size changed");
    onMainThread([this, eventText] { blockSizeRestartStep(eventText); });
}

// Runs in passes, each starting again from the top. The first with monitoring active marks it
// monitorAborting, stops the engine and schedules another; that one finds monitorAborting and
// rebuilds the units. Any other state ends in a failure report.
void RozeManager::blockSizeRestartStep(const std::string& text) {
    std::weak_ptr<int> alive = lifetime_;
    auto again = [this, alive, text](double seconds) {
        platform::dispatch::afterMain(seconds, [this, alive, text] {
            if (alive.lock())
                blockSizeRestartStep(text);
        });
    };

    // A voice command or tone beside monitoring ends first (for about ten seconds at most).
    bool givenUp = false;
    // Polled every half second without blocking the main thread. Once the waits are used up,
    // givenUp sends the step to the failure report below, whatever the primary state is.
    if (secondaryState_.load() != secondaryIdle) {
        if (secondaryWaitCount_ < kMaximumSecondaryWaits) {
            ++secondaryWaitCount_;
            again(0.5);
            return;
        }
        ADX_LOG("Secondary activity did not go idle in 10 seconds");
        givenUp = true;
    }
    secondaryWaitCount_ = 0;
    ADX_LOG("Abandon Session");

    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    auto& wrapper = RozeAudioSession::sharedInstance();
    const std::int64_t primary = primaryState_.load();
    if (primary == monitorListening && !givenUp) {
        setPrimaryState(monitorAborting);
        if (engine)
            engine->stop();
        // One and a half buffers give a block already being rendered time to end before the units
        // go: a 0.02 s buffer waits 0.03 s. The live block length at 48 kHz stands in when the
        // session reports no duration.
        const double duration = wrapper.audioSession().IOBufferDuration();
        again(1.5 * (duration > 0 ? duration : kLiveFrames / 48000.0));
        return;
    }
    if (primary != monitorAborting || givenUp) {
        reportBlockSizeFailure(text, audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.load());
        return;
    }

    // The category decides which directions are rebuilt, and the same one is requested again
    // below. Play-and-record gives both, and a category outside these three gives neither.
    const std::string category = wrapper.audioSession().category();
    const bool input = category == pa::kCategoryPlayAndRecord || category == pa::kCategoryRecord;
    const bool output = category == pa::kCategoryPlayAndRecord || category == pa::kCategoryPlayback;
    wrapper.setAudioSessionInactive();
    setPrimaryState(monitorIdle);
    // Tested after the session is inactive and the state idle, so reaching the limit leaves
    // monitoring stopped, not half running.
    if (audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.load() >= kMaximumBlockSizeRestarts) {
        reportBlockSizeFailure(text, audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.load());
        return;
    }

    // Stays set if the restart fails and is cleared only after the engine plays again. Clearing
    // the notified flag beside it lets this attempt report a failure of its own.
    bHasBeenAnAudioInterruption_.store(true);
    has4096ErrorBeenNotified_.store(false);
    // fetch_add returns the old value, so the first restart is attempt 1.
    const std::int64_t attempt = audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.fetch_add(1) + 1;
    if (engine)
        engine->disposeOfAudioUnits();

    RozeAudioSession::ActivationRequest r;
    r.category = category;
    r.categoryOptions = 0;
    r.audioSessionMode = std::string(pa::kModeDefault);
    r.inputEnabled = input;
    r.inputChannels = 1;
    r.outputEnabled = output;
    r.outChannels = 1;
    r.initialTargetSampleRate = 48000;
    r.requiredSamplesPerCall = 1024;
    // The units are allocated in a separate call below, once the session is active, so that their
    // error text can be reported.
    r.createAudioUnits = false;
    r.useBluetoothWhenAvailable = true;
    if (wrapper.setAudioSessionActiveForCategory(r) != RozeAudioSession::audioSessionStatus_OK) {
        reportBlockSizeFailure(text, attempt);
        return;
    }
    std::string error;
    if (engine && engine->allocateAudioUnitsForInput(input, output, &error)) {
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationStatusMessage),
            textFormat("%s. Retry #%ld", text.c_str(), static_cast<long>(attempt)));
        bHasBeenAnAudioRestartFor4096PktChange_.store(true);
        engine->play();
        bHasBeenAnAudioInterruption_.store(false);
        setPrimaryState(monitorListening);
        return;
    }
    ADX_LOG("Reset AudioUnitsForInput FAILED: %s", error.c_str());
    setPrimaryState(monitorListening);
    reportBlockSizeFailure(textFormat("%s + Reset AudioUnits failed %s", text.c_str(), error.c_str()), attempt);
}

void RozeManager::reportBlockSizeFailure(const std::string& text, std::int64_t attempts) {
    // Only the first failure is reported until another restart attempt clears the flag.
    if (has4096ErrorBeenNotified_.exchange(true))
        return;
    auto& store = platform::UserDefaults::standard();
    const std::string key(settings_keys::kActivityInProgressLastState);
    // A text already stored is kept, so the earliest cause survives later failures.
    if (!store.optionalStringForKey(key)) {
        store.setString(key, text);
        store.synchronize();
    }
    // The count says how many restarts were made, not the limit.
    const std::string message = textFormat("%s. %d Retries.", text.c_str(), static_cast<int>(attempts));
    // Posted from a later turn of the main queue, so observers run after the failing step has
    // returned; the message is captured by value for that reason.
    platform::dispatch::asyncMain([message] {
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage), message);
    });
}

} // namespace audio

// The engine facade: its states, its set-up and teardown, and the small services the rest of
// the system asks of it.

#include "audio/RozeManager.h"

#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/TextFormat.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/NoMicrophoneAlert.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <exception>

namespace audio {

namespace pa = platform::audio;

namespace {

void storeState(std::string_view key, std::int64_t value) {
    auto& store = platform::UserDefaults::standard();
    store.setInteger(std::string(key), value);
    store.synchronize();
}

} // namespace

RozeManager::RozeManager() {
    // Goes through the setters although the members already start idle, because the setters also
    // overwrite the stored states. Whatever the previous run left in the settings store is gone
    // after these two lines, so it has to be read before an engine is made.
    setPrimaryState(monitorIdle);
    setSecondaryState(secondaryIdle);
    playbackSpeed_.store(1);

    // Serial, so that blocks are handled one at a time and an empty task can serve as a barrier.
    // Made before the delegate is set and the observers are registered, so that a callback
    // arriving at once finds a queue to use.
    backgroundQueue_ = platform::dispatch::Queue::createSerial(
        "orlwick.roze.bgqueue", platform::dispatch::Queue::global(platform::dispatch::Priority::Default));

    bHasBeenAnAudioInterruption_.store(false);
    bHasBeenAnAudioRestartFor4096PktChange_.store(false);
    if (frame::AppDelegate* app = frame::AppDelegate::sharedInstance())
        isBackground_.store(app->isBackground());
    audioSensitivityFactor_.store(1.0);
    isBluetoothPreferred_.store(false);
    isAutoAudioSensitivityOn_.store(false);

    {
        std::lock_guard lock(novocaineM_);
        novocaine_ = Novocaine::sharedInstance();
        novocaine_->setDelegate(this);
    }

    // Each handler is wrapped so that nothing it throws leaves the notification centre.
    auto& center = platform::NotificationCenter::defaultCenter();
    // The wrapper keeps `name` as a view, not as a copy, so the characters passed in must outlive
    // the observer. The view need not end in a null, which is why the log lines print it with an
    // explicit length.
    auto observe = [&](std::string_view name, std::function<void(const platform::Notification&)> handler) {
        observers_.emplace_back(center.addObserver(std::string(name), [handler = std::move(handler),
                                                                       name](const platform::Notification& n) {
            try {
                handler(n);
            } catch (const std::exception& e) {
                ADX_LOG("Handler of %.*s failed: %s", int(name.size()), name.data(), e.what());
            } catch (...) {
                ADX_LOG("Handler of %.*s failed", int(name.size()), name.data());
            }
        }));
    };
    observe(pa::kAudioSessionInterruptionNotification, [this](const auto& n) { interruption(n); });
    observe(pa::kAudioSessionRouteChangeNotification, [this](const auto& n) { routeChange(n); });
    observe(pa::kAudioSessionCaptureSoundMissingNotification, [this](const auto& n) { captureSoundMissing(n); });
    observe(pa::kAudioSessionMediaServicesWereLostNotification, [this](const auto& n) { mediaServicesWereLost(n); });
    observe(pa::kAudioSessionMediaServicesWereResetNotification, [this](const auto&) { mediaServicesWereReset(); });
    observe(notifications::kAudioModelNotificationBlockSize4096Change,
            [this](const auto& n) { audioUnitRenderBlockSizeChangedTo4096(n); });
    observe(notifications::kAudioNotificationCategoryChange,
            [this](const auto& n) { audioNotificationCategoryChange(n); });
}

// The order of the steps matters: late callbacks and the timer are cut off first, then the sound
// input, then the feeder that queues work, and only then is the engine queue waited for. The
// writer is stopped last, after the blocks already queued have reached it.
RozeManager::~RozeManager() {
    // Nothing queued for later reaches this engine any more.
    lifetime_.reset();
    // The handlers capture a plain `this` and do not look at lifetime_ themselves, so their tokens
    // are dropped before the members they use are taken down.
    observers_.clear();
    if (monitoringFinaliseTimer_) {
        monitoringFinaliseTimer_->invalidate();
        monitoringFinaliseTimer_.reset();
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    // A monitoring run cut short by the engine's end: the slices stop first, then the blocks
    // already queued are written and the recording is closed whole.
    if (engine && inputBlockInstalled_) {
        engine->pause();
        engine->setInputBlock(nullptr);
        inputBlockInstalled_ = false;
    }
    stopFeeder();
    // An empty task used as a barrier: the queue is serial, so once it has run, the tasks queued
    // before it have finished. It must follow stopFeeder(), since a running feeder could queue
    // another drain behind it.
    runOnEngineQueueAndWait([] {});
    if (std::shared_ptr<AudioFileWriter> writer = fileWriter()) {
        writer->stop();
        {
            std::lock_guard lock(finishFailureM_);
            lastRecordingFinishFailure_ = writer->finishFailure();
        }
        setFileWriter(nullptr);
    }
    // The I/O engine is shared, so it is unhooked only while this object is still its delegate; a
    // registration made since by another object stays.
    if (engine && engine->delegate() == this)
        engine->setDelegate(nullptr);
}

// ---- States -------------------------------------------------------------------------------

void RozeManager::setPrimaryState(std::int64_t state) {
    primaryState_.store(state);
    storeState(settings_keys::kActivityInProgressRozePrimaryState, state);
}

void RozeManager::setSecondaryState(std::int64_t state) {
    secondaryState_.store(state);
    storeState(settings_keys::kActivityInProgressRozeSecondaryState, state);
}

// ---- The I/O engine -----------------------------------------------------------------------

std::shared_ptr<Novocaine> RozeManager::novocaineAudioController() const {
    // The caller gets its own reference, taken under the lock, so the engine it works with stays
    // alive even if resetNovocaine() replaces the member meanwhile.
    std::lock_guard lock(novocaineM_);
    return novocaine_;
}

void RozeManager::resetNovocaine() {
    std::lock_guard lock(novocaineM_);
    if (novocaine_ && novocaine_->delegate() == this)
        novocaine_->setDelegate(nullptr);
    // This object's reference goes before the shared one is reset, so it does not keep the old
    // engine alive while the new one is made. The lock is held throughout, so
    // novocaineAudioController() returns the old engine or the new one, never null in between.
    novocaine_.reset();
    Novocaine::resetSharedInstance();
    novocaine_ = Novocaine::sharedInstance();
    novocaine_->setDelegate(this);
}

// ---- Services -----------------------------------------------------------------------------

void RozeManager::onMainThread(std::function<void()> f) {
    // On the main thread f has finished when the call returns; from another thread the call
    // returns at once and f runs later, so callers must not count on either order.
    if (platform::dispatch::isMainThread()) {
        f();
        return;
    }
    // Held weakly so that a queued call does not keep the token alive: after the destructor has
    // reset lifetime_, lock() yields null and f is dropped.
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::asyncMain([alive, f = std::move(f)] {
        if (alive.lock())
            f();
    });
}

void RozeManager::runOnEngineQueueAndWait(std::function<void()> f) {
    // Waiting here from the engine queue itself would deadlock, since the serial queue could not
    // start the new task until the current one returned. On this path an exception from f reaches
    // the caller; on the queued path it is logged and swallowed.
    if (backgroundQueue_->isCurrent()) {
        f();
        return;
    }
    auto done = std::make_shared<platform::dispatch::Semaphore>();
    backgroundQueue_->async([f = std::move(f), done] {
        // Caught so that the signal below is reached even when f throws; otherwise the waiting
        // thread would block for ever.
        try {
            f();
        } catch (...) {
            ADX_LOG("A task on the engine queue failed");
        }
        done->signal();
    });
    done->wait();
}

void RozeManager::showAlert(const std::string& title, const std::string& message) {
    frame::AlertRequest request;
    request.title = title;
    request.message = message;
    request.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
    frame::AlertService::shared().show(std::move(request));
}

void RozeManager::notifyActionComplete(const char* action) {
    if (RozeManagerDelegate* d = delegate()) {
        try {
            d->audioActionCompleteFor(action);
        } catch (...) {
            ADX_LOG("Delegate audioActionCompleteFor failed");
        }
    }
}

void RozeManager::requestRecordingPermission() {
    // Permission counts as refused from here until the answer arrives, even if an earlier request
    // was granted.
    recordingPermissionGranted_.store(false);
    auto& session = pa::AudioSessionPlatform::sharedInstance();
    // No prompt on Linux: the microphone may be used when a capture device is there.
    const bool deviceThere = !session.availableInputs().empty();
    std::weak_ptr<int> alive = lifetime_;
    session.requestRecordPermission([this, alive, deviceThere](bool granted) {
        if (!alive.lock())
            return;
        // A grant without a capture device is treated as a refusal: granted true with deviceThere
        // false gives false, so the alert is queued and the delegate hears false. The device list
        // was read before the request, so a microphone plugged in while waiting does not count.
        granted = granted && deviceThere;
        recordingPermissionGranted_.store(granted);
        if (granted) {
            ADX_LOG("Microphone is enabled..");
        } else {
            ADX_LOG("Microphone is disabled..");
            // The answer comes on a platform thread; alerts are shown from the main queue.
            platform::dispatch::asyncMain([this, alive] {
                // Checked again because the engine may go between the answer and this task's turn
                // on the main queue.
                if (alive.lock())
                    frame::AlertService::shared().show(frame::noMicrophoneAlert());
            });
        }
        if (RozeManagerDelegate* d = delegate()) {
            try {
                d->recordingPermissionChanged(granted);
            } catch (...) {
                ADX_LOG("Delegate recordingPermissionChanged failed");
            }
        }
    });
}

void RozeManager::availableMicrophones(const std::vector<pa::AudioPortDescription>& microphones) {
    // The list is copied into the std::any, so the delegate has to cast it back to exactly a
    // vector of AudioPortDescription. Without a delegate the list is dropped.
    if (RozeManagerDelegate* d = delegate())
        d->availableMicrophones(std::any(microphones));
}

void RozeManager::fatalErrorOccurrence(const std::string& title, const std::string& message) {
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    ADX_LOG("%s", message.c_str());
    ADX_ASSERT_MAIN_THREAD();
    if (RozeManagerDelegate* d = delegate()) {
        d->fatalErrorOccurrence(title, message);
        return;
    }
    abandonRecording();
}

void RozeManager::abandonRecording() {
    ceaseMonitoringAudio();
}

std::optional<std::string> RozeManager::currentRouteOutputPortName() const {
    const pa::AudioRouteDescription route = pa::AudioSessionPlatform::sharedInstance().currentRoute();
    ADX_ASSERT(route.outputs.size() <= 1, "Not a single audio output route");
    // front() on an empty list is undefined, so a route without outputs has to leave here.
    if (route.outputs.empty())
        return std::nullopt;
    return route.outputs.front().portName;
}

// Matches on the number alone; the category is used only when no entry fits. A value of -50 gives
// its sentence followed by "(-50)", while 7 in the generic category is not in the table and gives
// "generic 7".
std::string RozeManager::getErrorText(const std::error_code& error) {
    struct Entry {
        std::int32_t code;
        const char* sentence;
    };
    static const Entry kSentences[] = {
        {pa::fourCharCode("msrv"),
         "The app attempted to use the audio session during or after a Media Services failure.  App should wait for a "
         "AVAudioSessionMediaServicesWereResetNotification and then rebuild all its state."},
        {pa::fourCharCode("!act"),
         "The app attempted to set its audio session inactive, but it is still actively playing and/or recording."},
        {pa::fourCharCode("!cat"),
         "The app tried to perform an operation on a session but its category does not support it. For instance, if "
         "the app calls setPreferredInputNumberOfChannels: while in a playback-only category."},
        {pa::fourCharCode("!int"),
         "The app's audio session is non-mixable and trying to go active while in the background. This is allowed "
         "only when the app is the NowPlaying app."},
        {pa::fourCharCode("ent?"), "The app does not have the required entitlements to perform an operation."},
        {pa::fourCharCode("siri"),
         "The app tried to do something with the audio session that is not allowed while Siri is recording."},
        {pa::fourCharCode("!pla"),
         "The app is not allowed to start recording and/or playing, usually because of a lack of audio key in its "
         "Info.plist.  This could also happen if the app has this key but uses a category that can't record and/or "
         "play in the background (AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient, etc.)."},
        {pa::fourCharCode("!rec"),
         "The app is not allowed to start recording, usually because it is starting a mixable recording from the "
         "background and is not an Inter-App Audio app."},
        {-50, "Audio initioalisation failed as an illegal value was used for a property."},
        {pa::fourCharCode("!pri"),
         "The app was not allowed to set the audio category because another app (Phone, etc.) is controlling it."},
        {pa::fourCharCode("!res"),
         "The operation failed because the device does not have sufficient hardware resources to complete the "
         "action. For example, the operation requires audio input hardware, but the device has no audio input "
         "available."},
        {pa::fourCharCode("what"), "An unspecified audio error has occurred."},
    };
    for (const Entry& e : kSentences)
        if (e.code == error.value())
            return textFormat("%s (%ld)", e.sentence, static_cast<long>(error.value()));
    return textFormat("%s %ld", error.category().name(), static_cast<long>(error.value()));
}

// ---- Durations ----------------------------------------------------------------------------

std::optional<std::string> RozeManager::lastRecordingFinishFailure() const {
    // The text cannot be read atomically, so it is copied out under its own mutex, which the
    // destructor also takes when it stores a result.
    std::lock_guard lock(finishFailureM_);
    return lastRecordingFinishFailure_;
}

double RozeManager::durationOfRecordingFile() const {
    // The local reference keeps the writer alive during the call even if setFileWriter(nullptr)
    // runs on another thread. Once no writer is set, the stored duration answers instead.
    if (std::shared_ptr<AudioFileWriter> writer = fileWriter())
        return writer->getDuration();
    return durationOfLastRecordingFile_.load();
}

// Read from the session model's queues while the main thread may end the replay: the reader
// is retained for the call.
double RozeManager::durationOfPlaybackFile() const {
    const auto reader = retainedFileReader();
    // With no reader open the duration is 0, which a caller cannot tell from an empty file.
    return reader ? reader->currentFileDuration() : 0.0;
}

double RozeManager::playbackCurrentTime() const {
    const auto reader = retainedFileReader();
    return reader ? reader->getCurrentTime() : 0.0;
}

void RozeManager::setPlaybackSpeed(std::uint32_t speed) {
    // Stored first and regardless of a reader, so playbackSpeed() reports the new value even when
    // nothing is open; an open reader is told straight away.
    playbackSpeed_.store(speed);
    if (AudioFileReader* reader = fileReader())
        reader->setPlaybackSpeed(speed);
}

// ---- The recording ------------------------------------------------------------------------

std::shared_ptr<AudioFileWriter> RozeManager::fileWriter() const {
    std::lock_guard lock(writerM_);
    return fileWriter_;
}

void RozeManager::setFileWriter(std::shared_ptr<AudioFileWriter> writer) {
    // If this drops the last reference, the old writer is destroyed while writerM_ is held. Its
    // destructor must therefore not call fileWriter() or monitorFileURL(), which lock the same
    // non-recursive mutex.
    std::lock_guard lock(writerM_);
    fileWriter_ = std::move(writer);
}

std::string RozeManager::monitorFileURL() const {
    // Returns a copy made under the lock it shares with the writer pointer, so the caller's string
    // is unaffected by a later change of the member.
    std::lock_guard lock(writerM_);
    return monitorFileURL_;
}

} // namespace audio

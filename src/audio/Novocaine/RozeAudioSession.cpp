/*
 * Takes the platform's audio session from category choice to a running state and back. Activation
 * sets a broad category, looks for Bluetooth inputs, applies the caller's preferences, activates,
 * restores ports, settles mode, rate and buffer length, and may then create the engine's audio
 * units. A step that fails leaves its reason in errorMessage_, which the shared endings log and
 * extend. Closing retries under its own mutex, and a close that finally fails blocks later
 * activations of the same object. State read from other threads is either atomic or guarded by
 * fieldsM_.
 */
#include "audio/TextFormat.h"
#include "audio/Novocaine/RozeAudioSession.h"

#include "audio/Novocaine/Novocaine.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace audio {

using namespace platform::audio;

namespace {

std::mutex gSharedM;
std::unique_ptr<RozeAudioSession>& sharedSlot() {
    // The slot is allocated once and not freed, so no static destructor takes the session away
    // from threads still running at exit.
    static auto* slot = new std::unique_ptr<RozeAudioSession>;
    return *slot;
}


// The pointer belongs to s or to a literal. Passing a temporary works within a single expression,
// as the log calls do, but the result must not be stored.
const char* orNull(const std::optional<std::string>& s) {
    return s ? s->c_str() : "(null)";
}
const char* trueFalse(bool b) {
    return b ? "True" : "False";
}

std::string details(const std::error_code& ec) {
    return frame::Common::getErrorDetails(ec);
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

RozeAudioSession& RozeAudioSession::sharedInstance() {
    // The lock covers finding or creating the object, not its later use. A reference obtained here
    // ends with resetSharedInstance, so fetch it again rather than keep it.
    std::lock_guard lock(gSharedM);
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<RozeAudioSession>();
    return *slot;
}

void RozeAudioSession::resetSharedInstance() {
    // Declared outside the locked block so that the old session is destroyed after gSharedM is
    // released. The replacement is put in under the same lock, so no caller meets an empty slot.
    std::unique_ptr<RozeAudioSession> old;
    {
        std::lock_guard lock(gSharedM);
        old = std::move(sharedSlot());
        sharedSlot() = std::make_unique<RozeAudioSession>();
    }
}

RozeAudioSession::RozeAudioSession() : session_(AudioSessionPlatform::sharedInstance()) {
    // The callback uses a bare this, so the registration must not outlive the object; the token is
    // held as a member for that reason.
    mediaServicesObserver_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kAudioSessionMediaServicesWereResetNotification),
        [this](const platform::Notification&) { mediaServicesWereReset(); }));
}

RozeAudioSession::~RozeAudioSession() = default;

std::uint64_t RozeAudioSession::getAudioPlayAndRecordOptions() {
    return kCategoryOptionAllowBluetooth;
}

// ---- Fields -------------------------------------------------------------------------------------

std::optional<std::string> RozeAudioSession::errorMessage() const {
    // The getters return copies made under the lock, so a caller holds no reference into a field
    // that another thread may replace.
    std::lock_guard lock(fieldsM_);
    return errorMessage_;
}

void RozeAudioSession::setErrorMessage(const std::optional<std::string>& message) {
    std::lock_guard lock(fieldsM_);
    errorMessage_ = message;
}

std::optional<std::string> RozeAudioSession::closeErrorMessage() const {
    std::lock_guard lock(fieldsM_);
    return closeErrorMessage_;
}

std::optional<std::string> RozeAudioSession::currentAudioSessionCategory() const {
    std::lock_guard lock(fieldsM_);
    return currentAudioSessionCategory_;
}

std::optional<AudioPortDescription> RozeAudioSession::currentAudioSessionPrimaryPort() const {
    std::lock_guard lock(fieldsM_);
    return currentAudioSessionPrimaryPort_;
}

// A direction that is not asked for counts as satisfied, so with both false the answer is simply
// whether the session is active. The category is read from the platform, not from the saved field.
bool RozeAudioSession::isActiveFor(bool inputEnabled, bool outputEnabled) const {
    if (!isActive_.load())
        return false;
    const std::string category = session_.category();
    return (!inputEnabled || categoryAllowsInput(category)) && (!outputEnabled || categoryAllowsOutput(category));
}

// ---- Helpers ------------------------------------------------------------------------------------

void RozeAudioSession::waitBriefly(double seconds) {
    if (platform::dispatch::isMainThread())
        platform::dispatch::RunLoop::runFor(seconds);
    else
        platform::Clock::sleepFor(seconds);
}

void RozeAudioSession::postCategoryChange() {
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationCategoryChange),
                                                       platform::Date::now());
}

// Hands `result` back unchanged so that a failing step can log and return in one statement. It
// does not close the session. logFirstLine is false where the failing step has already logged its
// own lines.
std::int64_t RozeAudioSession::failureEnding(std::int64_t result, bool logFirstLine) {
    std::optional<std::string> message = errorMessage();
    if (logFirstLine)
        ADX_LOG("FAILED: audioSession setActive - %s", orNull(message));
    ADX_LOG("AUDIO SESSION SETUP ** FAILED **: LOG IT: %s", orNull(message));
    logAudioSessionSetup();
    // The account stands as it is: what stood in the way, in the words of the place that met it.
    setErrorMessage(std::string(orNull(message)));
    return result;
}

// The caller must set the error message first. It is kept as it is when the close succeeds and
// extended with the close error when that fails too. The result is false in both cases, ready to
// be returned.
bool RozeAudioSession::deactivationEnding() {
    std::optional<std::string> message = errorMessage();
    ADX_LOG("Set AudioSession Inactive: %s", orNull(message));
    if (!setAudioSessionInactive())
        setErrorMessage(audio::textFormat("%s. Plus the close failed with: '%s'", orNull(message), orNull(closeErrorMessage())));
    return false;
}

// ---- Activation ---------------------------------------------------------------------------------

std::int64_t RozeAudioSession::setAudioSessionActiveForCategory(const ActivationRequest& r) {
    // A close that failed for good leaves the session in an unknown state, so nothing is attempted
    // and the stored close error is passed on as the reason.
    if (didCloseFail_.load()) {
        setErrorMessage(audio::textFormat("Cannot start audio session as previous session close failed with error: %s",
                               orNull(closeErrorMessage())));
        return audioSessionStatus_Failed;
    }
    if (isActive_.load())
        ADX_LOG("Logic Error - called while active");
    // Cleared first so that findings from an earlier activation do not leak in: the preferences
    // step reads isBluetoothAvailable_ to choose its options.
    isBluetoothAvailable_.store(false);
    wasBluetoothSelected_.store(false);

    // The category by the two directions alone, with Bluetooth allowed so that Bluetooth inputs
    // show in the list scanned next; the caller's own category follows with the preferences.
    std::optional<std::string_view> category;
    std::uint32_t options = 0;
    if (r.inputEnabled && r.outputEnabled) {
        category = kCategoryPlayAndRecord;
        options = kCategoryOptionAllowBluetooth;
    } else if (r.inputEnabled) {
        category = kCategoryRecord;
        options = kCategoryOptionAllowBluetooth;
    } else if (r.outputEnabled) {
        category = kCategoryPlayback;
    }
    // With neither direction enabled no category is set here. The preferences step then succeeds
    // only if the request names a category of its own.
    if (category) {
        std::error_code ec;
        if (!session_.setCategory(*category, options, &ec)) {
            setErrorMessage(audio::textFormat("setCategory:%s failed :: %s", std::string(*category).c_str(), details(ec).c_str()));
            ADX_LOG("FAILED: setCategory - %s", orNull(errorMessage()));
            return failureEnding(audioSessionStatus_Failed, true);
        }
    }

    // The scan has to sit between the two category changes: after the one that makes Bluetooth
    // inputs visible, before the one that depends on the answer.
    for (const auto& port : session_.availableInputs())
        if (port.isBluetooth()) {
            isBluetoothAvailable_.store(true);
            break;
        }
    ADX_LOG("Entered.    Bluetooth Available: %s", trueFalse(isBluetoothAvailable_.load()));

    if (!setAudioPreferredPropertiesForCategory(r.category, r.categoryOptions, r.inputEnabled, r.outputEnabled)) {
        ADX_LOG("FAILED: setAudioPreferredPropertiesForCategory - %s", orNull(errorMessage()));
        return failureEnding(audioSessionStatus_Failed, true);
    }

    {
        std::error_code ec;
        if (!session_.setActive(true, &ec)) {
            setErrorMessage("AVAudioSession setActive failed :: " + details(ec));
            ADX_LOG("FAILED: setActive - %s", orNull(errorMessage()));
            return failureEnding(audioSessionStatus_Failed, true);
        }
    }
    postCategoryChange();
    // Must be set before the later steps, because setAudioSessionInactive skips the platform call
    // when this flag is false, and a failure below would then leave the session open.
    isActive_.store(true);

    if (!restoreSavedAudioPathSelectionsWithInputEnabled(r.inputEnabled, r.outputEnabled, r.useBluetoothWhenAvailable,
                                                         r.requiredAudioInputPort, r.requiredAudioInputDataSource,
                                                         r.requiredAudioInputPolarPattern, r.requiredAudioOutputPort)) {
        ADX_LOG("FAILED: restoreSavedAudioPathSelectionsWithInputEnabled - %s", orNull(errorMessage()));
        // Ports have a result code of their own, so a caller can tell this from a general failure.
        // The session is still active when it is returned.
        return failureEnding(audioSessionStatus_CannotSetPorts, true);
    }

    if (!audioSessionActiveEpilogWithAudioSessionMode(r.audioSessionMode, r.inputEnabled, r.inputChannels,
                                                      r.outputEnabled, r.outChannels, r.initialTargetSampleRate,
                                                      r.requiredSamplesPerCall)) {
        // The reason is copied before closing so that it can be joined with the close error.
        std::optional<std::string> message = errorMessage();
        ADX_LOG("FAILED: audioSessionActiveEpilogWithAudioSessionMode - %s", orNull(message));
        ADX_LOG("Set AudioSession Inactive");
        if (!setAudioSessionInactive())
            setErrorMessage(
                audio::textFormat("%s. Plus the close failed with: '%s'", orNull(message), orNull(closeErrorMessage())));
        // Set false even when the close failed; in that case didCloseFail_ is what refuses the
        // next activation.
        isActive_.store(false);
        return failureEnding(audioSessionStatus_Failed, false);
    }

    saveAudioSessionPathsAndRate();

    // On failure createAudioUnitsForInputEnabled has already tried to close the session through
    // deactivationEnding, so no close is needed here.
    if (r.createAudioUnits && !createAudioUnitsForInputEnabled(r.inputEnabled, r.outputEnabled))
        return failureEnding(audioSessionStatus_Failed, false);

    AudioRouteDescription route = session_.currentRoute();
    std::optional<AudioPortDescription> primary;
    // The input port counts as primary whenever input is enabled, even if output is too. With
    // input enabled but no input in the route, primary stays empty and wasBluetoothSelected_
    // becomes false.
    if (r.inputEnabled) {
        if (!route.inputs.empty())
            primary = route.inputs.front();
    } else if (!route.outputs.empty()) {
        primary = route.outputs.front();
    }
    {
        std::lock_guard lock(fieldsM_);
        currentAudioSessionCategory_ = session_.category();
        currentAudioSessionPrimaryPort_ = primary;
    }
    wasBluetoothSelected_.store(primary && primary->isBluetooth());

    ADX_LOG("AUDIO SESSION SETUP OK: LOG IT");
    logAudioSessionSetup();
    return audioSessionStatus_OK;
}

// A category named by the caller wins over the one derived from the two directions. Success needs
// both an accepted call and the session actually reporting the expected category.
bool RozeAudioSession::setAudioPreferredPropertiesForCategory(const std::optional<std::string>& category,
                                                              std::uint64_t categoryOptions, bool inputEnabled,
                                                              bool outputEnabled) {
    std::uint64_t options = categoryOptions;
    // Asking for Bluetooth with no Bluetooth device present means: play on the speaker.
    if (options == kCategoryOptionAllowBluetooth && !isBluetoothAvailable_.load())
        options = kCategoryOptionDefaultToSpeaker;

    std::optional<std::string> expected;
    bool outcome = false;
    std::error_code ec;
    if (category) {
        expected = *category;
        outcome = session_.setCategory(*category, static_cast<std::uint32_t>(options), &ec);
        ADX_LOG("audioSession setCategory:%s Status: %d", category->c_str(), outcome ? 1 : 0);
    } else if (inputEnabled && outputEnabled) {
        expected = std::string(kCategoryPlayAndRecord);
        outcome = session_.setCategory(kCategoryPlayAndRecord, static_cast<std::uint32_t>(options), &ec);
        ADX_LOG("audioSession setCategory:AVAudioSessionCategoryPlayAndRecord Status: %d", outcome ? 1 : 0);
    } else if (inputEnabled) {
        expected = std::string(kCategoryRecord);
        // The options are used for play-and-record or a named category; plain recording and plain
        // playback pass 0.
        outcome = session_.setCategory(kCategoryRecord, 0, &ec);
        ADX_LOG("audioSession setCategory:AVAudioSessionCategoryRecord Status: %d", outcome ? 1 : 0);
    } else if (outputEnabled) {
        expected = std::string(kCategoryPlayback);
        outcome = session_.setCategory(kCategoryPlayback, 0, &ec);
        ADX_LOG("audioSession setCategory:AVAudioSessionCategoryPlayback Status: %d", outcome ? 1 : 0);
    }
    if (ec)
        ADX_LOG("setCategory error: %s", details(ec).c_str());

    // The change may take a moment to show, so the category is polled with up to nine waits of 0.1
    // seconds. The loop ends at once when it matches or when nothing was expected.
    for (int i = 0; i < 9 && expected && session_.category() != *expected; ++i)
        waitBriefly(0.1);
    std::string actual = session_.category();
    if (!expected || actual != *expected) {
        setErrorMessage(audio::textFormat("Change audio category from to %s to %s failed.", actual.c_str(), orNull(expected)));
        return false;
    }
    // The category may match because it was already set earlier, so the platform's own answer
    // still decides.
    return outcome;
}

// Applies the settings that need an active session. Refused channel counts are logged and
// tolerated; a refused mode, sample rate or buffer duration ends in false with a message. The rate
// comes before the buffer duration because the duration is computed from it.
bool RozeAudioSession::audioSessionActiveEpilogWithAudioSessionMode(const std::string& mode, bool inputEnabled,
                                                                    std::int64_t inputChannels, bool outputEnabled,
                                                                    std::int64_t outChannels,
                                                                    std::int64_t initialTargetSampleRate,
                                                                    std::int64_t requiredSamplesPerCall) {
    std::error_code ec;
    if (inputEnabled && !session_.setPreferredInputNumberOfChannels(inputChannels, &ec))
        ADX_LOG("Error: setPreferredInputNumberOfChannels: %s", details(ec).c_str());
    if (outputEnabled && !session_.setPreferredOutputNumberOfChannels(outChannels, &ec))
        ADX_LOG("Error: setPreferredOutputNumberOfChannels: %s", details(ec).c_str());

    if (session_.isInputGainSettable())
        session_.setInputGain(0.9f);

    bool modeFailed = false;
    if (session_.mode() != mode) {
        if (!session_.setMode(mode, &ec)) {
            ADX_LOG("setMode failed: %s", details(ec).c_str());
            setErrorMessage(audio::textFormat("AVAudioSession setMode:%s failed :: %s", mode.c_str(), ec.message().c_str()));
            modeFailed = true;
        }
    }

    std::int64_t target = initialTargetSampleRate;
    AudioRouteDescription route = session_.currentRoute();
    // A Bluetooth input in the route overrides the requested rate. Asking for 44100 while
    // recording through a headset gives 8000; with output alone the target is 44100.
    if (!route.inputs.empty() && route.inputs.front().isBluetooth()) {
        if (inputEnabled)
            target = 8000;
        else if (outputEnabled)
            target = 44100;
    } else if (outputEnabled && !inputEnabled && !route.outputs.empty() && route.outputs.front().isBluetooth()) {
        target = 44100;
    }
    // Used for the sample-rate message, which names the input port when recording and the output
    // port otherwise.
    std::string portName;
    if (inputEnabled) {
        if (!route.inputs.empty())
            portName = route.inputs.front().portName;
    } else if (!route.outputs.empty()) {
        portName = route.outputs.front().portName;
    }
    if (modeFailed)
        return false;

    const double targetRate = static_cast<double>(target);
    double actual = session_.sampleRate();
    double preferred = session_.preferredSampleRate();
    // The rate is left alone only when it is right and no other preference is pending. An actual
    // rate of 44100 with a preference of 48000 still goes through the call for a target of 44100.
    if (!(actual == targetRate && (preferred == 0 || preferred == targetRate))) {
        std::error_code rateError;
        bool accepted = session_.setPreferredSampleRate(targetRate, &rateError);
        actual = session_.sampleRate();
        if (!accepted) {
            // Refused: even where the rate happens to be right the caller is told why.
            setErrorMessage(audio::textFormat("Unable to set setPreferredSampleRate to %ld failed with error: %s",
                                   static_cast<long>(target), rateError.message().c_str()));
            return false;
        }
        // Acceptance does not mean the hardware has switched yet, so the rate gets up to twenty
        // waits of 0.1 seconds, about two seconds.
        for (int i = 0; i < 20 && std::fabs(session_.sampleRate() - targetRate) > 1e-5; ++i)
            waitBriefly(0.1);
        actual = session_.sampleRate();
        if (std::fabs(actual - targetRate) > 1e-5) {
            ADX_LOG("Sample Rate. Actual: %.0f\tPreferred: %.0f", actual, session_.preferredSampleRate());
            std::string text =
                audio::textFormat("Unable to set the Sample Rate for %s to %ld.", portName.c_str(), static_cast<long>(target));
            ADX_LOG("%s", text.c_str());
            // A rate that did not settle is fatal for recording alone. Playback goes on at the
            // rate the hardware kept, and the duration below is computed from that.
            if (inputEnabled) {
                setErrorMessage(text);
                return false;
            }
        }
    }

    actual = session_.sampleRate();
    // The buffer length is asked for in seconds, so it depends on the actual rate, not the target:
    // 1024 samples are about 0.0232 seconds at 44100 but 0.128 at 8000.
    const double duration = static_cast<double>(requiredSamplesPerCall) / actual;
    ADX_LOG("Delta Buffer Duration: %f", session_.IOBufferDuration() - duration);
    std::error_code durationError;
    if (!session_.setPreferredIOBufferDuration(duration, &durationError)) {
        setErrorMessage("AudioSession setPreferredIOBufferDuration failed with error: " + durationError.message());
        return false;
    }
    for (int i = 0; i < 10 && std::fabs(session_.IOBufferDuration() - duration) > 1e-5; ++i)
        waitBriefly(0.1);
    // At 44100 the tolerance of 0.00001 seconds is less than half a frame, so a buffer that is off
    // by one whole frame is rejected.
    if (std::fabs(session_.IOBufferDuration() - duration) > 1e-5) {
        // Duration times rate turns the result back into frames: 0.064 seconds at 8000 reads as
        // 512.
        setErrorMessage(audio::textFormat("IODuration setting resulted in a buffer size of: %f",
                               session_.IOBufferDuration() * session_.sampleRate()));
        return false;
    }
    return true;
}

// Compares the route before and after the units are allocated, since a device can come or go
// meanwhile and the units would then belong to a route no longer in use. A returned text means the
// route moved and becomes the error message. All three failures close the session.
bool RozeAudioSession::createAudioUnitsForInputEnabled(bool inputEnabled, bool outputEnabled) {
    if (auto moved = checkAudioSessionCurrentRouteIsTheSame()) {
        setErrorMessage(moved);
        return deactivationEnding();
    }
    auto engine = Novocaine::sharedInstance();
    ADX_LOG("Novocaine: %p", static_cast<void*>(engine.get()));
    // The engine takes over the session's properties before it allocates, so this call has to stay
    // ahead of the next step.
    engine->setActiveAudioSessionProperties();
    std::string error;
    if (!engine->allocateAudioUnitsForInput(inputEnabled, outputEnabled, &error)) {
        ADX_LOG("Create Audio Units Failed With Error: %s", error.c_str());
        setErrorMessage(error);
        return deactivationEnding();
    }
    if (auto moved = checkAudioSessionCurrentRouteIsTheSame()) {
        setErrorMessage(moved);
        return deactivationEnding();
    }
    return true;
}

// ---- Deactivation and re-activation -------------------------------------------------------------

bool RozeAudioSession::setAudioSessionInactive() {
    // Cleared before the attempts so that the test in the loop responds to a media services
    // restart reported from now on, not to an old one.
    haveAudioServicesBeenReset_.store(false);
    std::lock_guard lock(deactivationM_);
    if (didCloseFail_.load())
        return false;
    bool outcome = true;
    if (isActive_.load()) {
        isClosePending_.store(true);
        {
            std::lock_guard f(fieldsM_);
            closeErrorMessage_.reset();
        }
        for (;;) {
            std::error_code ec;
            if (session_.setActive(false, &ec)) {
                ADX_LOG("Inactivation SUCCESS. Attempt %ld", static_cast<long>(inactiveSettingAttempt_.load() + 1));
                postCategoryChange();
                {
                    std::lock_guard f(fieldsM_);
                    // An empty text marks a finished close, while no value at all means that none
                    // has finished since the reset above.
                    closeErrorMessage_ = std::string();
                }
                inactiveSettingAttempt_.store(0);
                isActive_.store(false);
                isClosePending_.store(false);
                break;
            }
            ADX_LOG("Inactivation FAIL. Attempt %ld\tError: %s", static_cast<long>(inactiveSettingAttempt_.load() + 1),
                    details(ec).c_str());
            // Both conditions are needed: the error alone could come from a service that is still
            // failing, and a reset alone does not explain some other error.
            if (ec.value() == kSessionErrorMediaServicesFailed && haveAudioServicesBeenReset_.load()) {
                // The server restarted meanwhile: there is nothing left to close.
                {
                    std::lock_guard f(fieldsM_);
                    closeErrorMessage_ = std::string();
                }
                inactiveSettingAttempt_.store(0);
                isActive_.store(false);
                isClosePending_.store(false);
                break;
            }
            // fetch_add returns the old value, so adding 1 gives the number of this attempt, and
            // the fifth failure gives up. isActive_ and isClosePending_ stay true, as the session
            // was not closed.
            if (inactiveSettingAttempt_.fetch_add(1) + 1 >= 5) {
                inactiveSettingAttempt_.store(0);
                {
                    std::lock_guard f(fieldsM_);
                    closeErrorMessage_ = details(ec);
                }
                didCloseFail_.store(true);
                outcome = false;
                break;
            }
            // Blocks the calling thread while deactivationM_ is held, about four seconds in all
            // when every attempt fails.
            platform::Clock::sleepFor(1.0);
        }
    }
    {
        // Reached after success, after failure and when nothing was active, so the saved port and
        // category are forgotten in each of these cases.
        std::lock_guard f(fieldsM_);
        currentAudioSessionPrimaryPort_.reset();
        currentAudioSessionCategory_.reset();
    }
    ADX_LOG("Exit");
    return outcome;
}

void RozeAudioSession::resetAudioSessionActiveWithCompletionBlock(std::function<void(bool)> block) {
    // Shared ownership lets every delayed retry pass on the same block without copying it.
    attemptReactivation(std::make_shared<std::function<void(bool)>>(std::move(block)));
}

// Makes one attempt and schedules the next through the main queue, so the caller is not blocked
// while retries are pending. After five failures, about twelve seconds from the first, the block
// receives false. isActive_ is not changed here.
void RozeAudioSession::attemptReactivation(std::shared_ptr<std::function<void(bool)>> block) {
    std::int64_t attempt = activeSettingAttempt_.fetch_add(1) + 1;
    std::error_code ec;
    bool ok = session_.setActive(true, &ec);
    if (ok) {
        ADX_LOG("Activation SUCCESS. Attempt %ld", static_cast<long>(attempt));
        postCategoryChange();
    } else {
        ADX_LOG("Activation ERROR. Attempt %ld", static_cast<long>(attempt));
        if (attempt < 5) {
            // The retry looks up the shared session anew instead of capturing this, because the
            // object may have been replaced during the three seconds.
            platform::dispatch::Queue::main()->after(
                3.0, [block] { RozeAudioSession::sharedInstance().attemptReactivation(block); });
            return;
        }
    }
    // Cleared before the block runs, so that a block which starts another reactivation begins
    // again at attempt 1.
    activeSettingAttempt_.store(0);
    // Calling an empty std::function would throw, so a request without a block is simply finished
    // here.
    if (*block)
        (*block)(ok);
}

// Just records the event. The retry loop in setAudioSessionInactive reads the flag to recognise a
// session that disappeared with the restarted service.
void RozeAudioSession::mediaServicesWereReset() {
    ADX_LOG("Notification Received");
    haveAudioServicesBeenReset_.store(true);
}

} // namespace audio

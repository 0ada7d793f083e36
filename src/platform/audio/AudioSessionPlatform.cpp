/*
 * Keeps the session's wishes in state_ and answers questions about the route, channels and timing
 * by combining them with what the current device reports. m_ guards both state_ and device_;
 * methods ending in Locked expect it to be held. Setters ask the device first and record the wish
 * only when it agrees, except for the preferred rate and buffer duration, which are recorded
 * before the device is asked. Events from the device come in through the listener overrides and
 * leave through the notification centre, with any change to state_ made before the post.
 */
#include "platform/audio/AudioSessionPlatform.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/PortAudioDevice.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {
namespace {

// Returns false so that a setter can store the code and leave in one statement. A null error means
// the caller does not want the reason.
bool fail(std::error_code* error, std::error_code code) {
    if (error)
        *error = code;
    return false;
}

// Clears the caller's code on success, so an error left from an earlier call is not mistaken for a
// new one.
bool ok(std::error_code* error) {
    if (error)
        error->clear();
    return true;
}

// The result points into ports, so it is valid only while that vector lives unchanged; callers
// copy the port out. Null when no UID matches.
const AudioPortDescription* findPort(const std::vector<AudioPortDescription>& ports, const std::string& uid) {
    for (const auto& p : ports)
        if (p.UID == uid)
            return &p;
    return nullptr;
}

} // namespace

// A function-local static is initialised once even when several threads arrive here first.
AudioSessionPlatform& AudioSessionPlatform::sharedInstance() {
    // Leaked on purpose: device threads may still report while static objects are destroyed.
    static auto* instance = new AudioSessionPlatform;
    return *instance;
}

AudioSessionPlatform::AudioSessionPlatform() = default;

// The device is shared and may outlive the session, so it must not keep a pointer to it.
AudioSessionPlatform::~AudioSessionPlatform() {
    std::lock_guard lock(m_);
    if (device_)
        device_->setListener(nullptr);
}

// Installing null is allowed: device_ stays empty and the next call that needs a device makes the
// default one through deviceLocked().
void AudioSessionPlatform::installDevice(std::shared_ptr<AudioDevice> device) {
    // Holds the old device past the locked block, so that if this is the last reference it is
    // destroyed without m_ held.
    std::shared_ptr<AudioDevice> old;
    {
        std::lock_guard lock(m_);
        old = std::move(device_);
        device_ = std::move(device);
        // Reset before the listener is attached, so the first event of the new device meets a
        // fresh state.
        state_ = State{};
        if (device_)
            device_->setListener(this);
    }
    // Detached after the lock is released, so a callback of the old device that waits for m_ can
    // finish meanwhile.
    if (old)
        old->setListener(nullptr);
}

// Makes the default device on first need, so a program that installs its own beforehand never
// opens this one. The caller holds m_, which keeps two threads from making one each. It is const
// because plain getters need a device too; hence the mutable device_ and the const_cast for the
// listener.
std::shared_ptr<AudioDevice> AudioSessionPlatform::deviceLocked() const {
    if (!device_) {
        device_ = PortAudioDevice::make({}, {});
        device_->setListener(const_cast<AudioSessionPlatform*>(this));
        ADX_LOG("Audio device: %s", device_->description().c_str());
    }
    return device_;
}

std::shared_ptr<AudioDevice> AudioSessionPlatform::device() {
    std::lock_guard lock(m_);
    return deviceLocked();
}

std::string AudioSessionPlatform::category() const {
    std::lock_guard lock(m_);
    return state_.category;
}

std::uint32_t AudioSessionPlatform::categoryOptions() const {
    std::lock_guard lock(m_);
    return state_.options;
}

// Rejects unknown categories before touching the device. A route change is announced only when the
// session is active and the category itself differs: going from play-and-record to playback while
// active posts one, while new options under the same category do not.
bool AudioSessionPlatform::setCategory(std::string_view category, std::uint32_t options, std::error_code* error) {
    if (category != kCategoryPlayAndRecord && category != kCategoryRecord && category != kCategoryPlayback &&
        category != kCategorySoloAmbient)
        return fail(error, makeSessionError(kParamErr));
    bool changedWhileActive = false;
    AudioRouteDescription previous;
    {
        std::lock_guard lock(m_);
        auto d = deviceLocked();
        // On refusal state_ is left as it was, so category() keeps naming the one in force.
        if (auto ec = d->setCategory(category, options))
            return fail(error, ec);
        changedWhileActive = state_.active && state_.category != category;
        // Must come before state_ is overwritten, since routeLocked() reads the category and
        // options from it. Taken later, it would give the new route as the previous one.
        if (changedWhileActive)
            previous = routeLocked(*d);
        state_.category = std::string(category);
        state_.options = options;
    }
    if (changedWhileActive) {
        // The hardware reports the change on a thread of its own, as a sound server would.
        dispatch::Queue::global()->async([previous] {
            NotificationCenter::defaultCenter().post(
                std::string(kAudioSessionRouteChangeNotification), {},
                {{std::string(kAudioSessionRouteChangeReasonKey),
                  static_cast<unsigned long>(RouteChangeReason::CategoryChange)},
                 {std::string(kAudioSessionRouteChangePreviousRouteKey), previous}});
        });
    }
    return ok(error);
}

std::string AudioSessionPlatform::mode() const {
    std::lock_guard lock(m_);
    return state_.mode;
}

std::vector<std::string> AudioSessionPlatform::availableModes() const {
    return {std::string(kModeDefault), std::string(kModeMeasurement)};
}

bool AudioSessionPlatform::setMode(std::string_view mode, std::error_code* error) {
    if (mode != kModeDefault && mode != kModeMeasurement)
        return fail(error, makeSessionError(kParamErr));
    std::lock_guard lock(m_);
    if (auto ec = deviceLocked()->setMode(mode))
        return fail(error, ec);
    state_.mode = std::string(mode);
    return ok(error);
}

// The flag follows the device: if it refuses, isActive() keeps its former answer, for deactivation
// as well as activation.
bool AudioSessionPlatform::setActive(bool active, std::error_code* error) {
    std::lock_guard lock(m_);
    if (auto ec = deviceLocked()->setActive(active))
        return fail(error, ec);
    state_.active = active;
    return ok(error);
}

bool AudioSessionPlatform::isActive() const {
    std::lock_guard lock(m_);
    return state_.active;
}

// Filters the device's ports by the current options, so the list can change with setCategory()
// alone. The order of the device is kept, which matters because routeLocked() falls back to the
// first entry.
std::vector<AudioPortDescription> AudioSessionPlatform::availableInputsLocked(AudioDevice& d) const {
    std::vector<AudioPortDescription> ports = d.inputPorts();
    if (!(state_.options & kCategoryOptionAllowBluetooth))
        ports.erase(std::remove_if(ports.begin(), ports.end(), [](const auto& p) { return p.isBluetooth(); }),
                    ports.end());
    return ports;
}

// Works out the route afresh on each call, with at most one port per direction. A direction the
// category does not allow stays empty. The input is settled first because the choice of output
// depends on it.
AudioRouteDescription AudioSessionPlatform::routeLocked(AudioDevice& d) const {
    AudioRouteDescription route;
    if (categoryAllowsInput(state_.category)) {
        auto inputs = availableInputsLocked(d);
        const AudioPortDescription* chosen = nullptr;
        // A preferred port that has gone away is simply not found, and the first available input
        // takes over. The stored UID remains, so the port is chosen again once it is back.
        if (state_.preferredInputUID)
            chosen = findPort(inputs, *state_.preferredInputUID);
        if (!chosen && !inputs.empty())
            chosen = &inputs.front();
        // chosen points into the local vector, so the port is copied into the route before the
        // vector goes out of scope.
        if (chosen)
            route.inputs.push_back(*chosen);
    }
    if (categoryAllowsOutput(state_.category)) {
        auto outputs = d.outputPorts();
        const AudioPortDescription* chosen = nullptr;
        // The output is chosen in the order headset, speaker, first port. With outputs headphones,
        // speaker and Bluetooth headset and a Bluetooth input, the headset is chosen; adding
        // DefaultToSpeaker gives the speaker; a wired input without that option gives the
        // headphones.
        bool bluetoothIn = !route.inputs.empty() && route.inputs.front().isBluetooth();
        if (bluetoothIn && !(state_.options & kCategoryOptionDefaultToSpeaker)) {
            // A Bluetooth headset carries both directions.
            for (const auto& p : outputs)
                if (p.isBluetooth()) {
                    chosen = &p;
                    break;
                }
        }
        // When the device has no built-in speaker the loop finds nothing and the first output
        // below is used.
        if (!chosen && (state_.options & kCategoryOptionDefaultToSpeaker)) {
            for (const auto& p : outputs)
                if (p.portType == kPortBuiltInSpeaker) {
                    chosen = &p;
                    break;
                }
        }
        if (!chosen && !outputs.empty())
            chosen = &outputs.front();
        if (chosen)
            route.outputs.push_back(*chosen);
    }
    return route;
}

std::vector<AudioPortDescription> AudioSessionPlatform::availableInputs() const {
    std::lock_guard lock(m_);
    return availableInputsLocked(*deviceLocked());
}

AudioRouteDescription AudioSessionPlatform::currentRoute() const {
    std::lock_guard lock(m_);
    return routeLocked(*deviceLocked());
}

// Looks the stored UID up among the inputs available now, so the caller gets a current
// description. It returns nullopt both when nothing was preferred and when the preferred port is
// absent at present.
std::optional<AudioPortDescription> AudioSessionPlatform::preferredInput() const {
    std::lock_guard lock(m_);
    if (!state_.preferredInputUID)
        return std::nullopt;
    auto inputs = availableInputsLocked(*deviceLocked());
    if (const auto* p = findPort(inputs, *state_.preferredInputUID))
        return *p;
    return std::nullopt;
}

bool AudioSessionPlatform::setPreferredInput(const std::optional<AudioPortDescription>& port, std::error_code* error) {
    std::lock_guard lock(m_);
    auto d = deviceLocked();
    if (!port) {
        state_.preferredInputUID.reset();
        return ok(error);
    }
    auto inputs = availableInputsLocked(*d);
    // Checked against the filtered list, so a Bluetooth port is refused until the category options
    // allow Bluetooth.
    if (!findPort(inputs, port->UID))
        return fail(error, makeSessionError(kParamErr));
    if (auto ec = d->selectInput(port->UID))
        return fail(error, ec);
    // Only the UID is kept; the rest of the caller's description may go stale.
    state_.preferredInputUID = port->UID;
    return ok(error);
}

// The choice is not kept in state_: it is passed to the device, which is asked for it again
// through the ports it reports.
bool AudioSessionPlatform::setPreferredDataSource(const AudioPortDescription& port, const std::string& dataSourceName,
                                                  std::error_code* error) {
    std::lock_guard lock(m_);
    if (auto ec = deviceLocked()->selectDataSource(port.UID, dataSourceName))
        return fail(error, ec);
    return ok(error);
}

bool AudioSessionPlatform::setPreferredPolarPattern(const AudioPortDescription& port, const std::string& dataSourceName,
                                                    const std::string& pattern, std::error_code* error) {
    std::lock_guard lock(m_);
    if (auto ec = deviceLocked()->selectPolarPattern(port.UID, dataSourceName, pattern))
        return fail(error, ec);
    return ok(error);
}

std::optional<AudioDataSourceDescription> AudioSessionPlatform::inputDataSource() const {
    auto route = currentRoute();
    if (route.inputs.empty())
        return std::nullopt;
    // The description is copied into the result because route is a local that ends with this call.
    if (const auto* ds = route.inputs.front().selectedDataSourceDescription())
        return *ds;
    return std::nullopt;
}

std::vector<AudioDataSourceDescription> AudioSessionPlatform::inputDataSources() const {
    auto route = currentRoute();
    if (route.inputs.empty())
        return {};
    return route.inputs.front().dataSources;
}

std::optional<AudioDataSourceDescription> AudioSessionPlatform::outputDataSource() const {
    auto route = currentRoute();
    if (route.outputs.empty())
        return std::nullopt;
    if (const auto* ds = route.outputs.front().selectedDataSourceDescription())
        return *ds;
    return std::nullopt;
}

std::vector<AudioDataSourceDescription> AudioSessionPlatform::outputDataSources() const {
    auto route = currentRoute();
    if (route.outputs.empty())
        return {};
    return route.outputs.front().dataSources;
}

// Does not look at the category, so it can be true while the current route has no input, as under
// a playback category.
bool AudioSessionPlatform::isInputAvailable() const {
    return !availableInputs().empty();
}

// Gives the channel count in effect: the wish, or a default of 1 for input and 2 for output,
// capped by the route's port. With no wish a stereo microphone gives min(1, 2) = 1 and a mono
// speaker min(2, 1) = 1; a wish of 4 on a stereo port gives 2. Without a port the answer is 0.
long AudioSessionPlatform::channelsLocked(AudioDevice& d, bool input) const {
    auto route = routeLocked(d);
    const auto& ports = input ? route.inputs : route.outputs;
    if (ports.empty())
        return 0;
    // A port that reports no channels counts as having one, so a routed port does not yield 0.
    long max = std::max(1, ports.front().channels);
    long preferred = input ? state_.preferredInputChannels : state_.preferredOutputChannels;
    if (preferred <= 0)
        preferred = input ? 1 : 2;
    // The cap is applied on each read, since the route may have moved to a smaller port after the
    // wish was accepted.
    return std::min(preferred, max);
}

long AudioSessionPlatform::inputNumberOfChannels() const {
    std::lock_guard lock(m_);
    return channelsLocked(*deviceLocked(), true);
}

// Describes the port now in the route, not the largest one attached, and is 0 when the category
// allows no input.
long AudioSessionPlatform::maximumInputNumberOfChannels() const {
    auto route = currentRoute();
    return route.inputs.empty() ? 0 : std::max(1, route.inputs.front().channels);
}

long AudioSessionPlatform::preferredInputNumberOfChannels() const {
    std::lock_guard lock(m_);
    return state_.preferredInputChannels;
}

// Needs a category that allows input, so setCategory() has to come first; the initial category
// counts here as well. The limit is that of the port now in the route.
bool AudioSessionPlatform::setPreferredInputNumberOfChannels(long channels, std::error_code* error) {
    std::lock_guard lock(m_);
    auto d = deviceLocked();
    if (!categoryAllowsInput(state_.category))
        return fail(error, makeSessionError(kSessionErrorIncompatibleCategory));
    auto route = routeLocked(*d);
    long max = route.inputs.empty() ? 0 : std::max(1, route.inputs.front().channels);
    // A max of 0 means there is no port to measure against, so then only counts below 1 are
    // refused here and the device decides the rest.
    if (channels < 1 || (max > 0 && channels > max))
        return fail(error, makeSessionError(kParamErr));
    if (auto ec = d->setInputChannels(static_cast<int>(channels)))
        return fail(error, ec);
    state_.preferredInputChannels = channels;
    return ok(error);
}

long AudioSessionPlatform::outputNumberOfChannels() const {
    std::lock_guard lock(m_);
    return channelsLocked(*deviceLocked(), false);
}

long AudioSessionPlatform::maximumOutputNumberOfChannels() const {
    auto route = currentRoute();
    return route.outputs.empty() ? 0 : std::max(1, route.outputs.front().channels);
}

long AudioSessionPlatform::preferredOutputNumberOfChannels() const {
    std::lock_guard lock(m_);
    return state_.preferredOutputChannels;
}

// Mirrors the input setter with the output side of the category and route, so a change to one
// usually belongs in the other.
bool AudioSessionPlatform::setPreferredOutputNumberOfChannels(long channels, std::error_code* error) {
    std::lock_guard lock(m_);
    auto d = deviceLocked();
    if (!categoryAllowsOutput(state_.category))
        return fail(error, makeSessionError(kSessionErrorIncompatibleCategory));
    auto route = routeLocked(*d);
    long max = route.outputs.empty() ? 0 : std::max(1, route.outputs.front().channels);
    if (channels < 1 || (max > 0 && channels > max))
        return fail(error, makeSessionError(kParamErr));
    if (auto ec = d->setOutputChannels(static_cast<int>(channels)))
        return fail(error, ec);
    state_.preferredOutputChannels = channels;
    return ok(error);
}

bool AudioSessionPlatform::isInputGainSettable() const {
    std::lock_guard lock(m_);
    return deviceLocked()->isInputGainSettable();
}

float AudioSessionPlatform::inputGain() const {
    std::lock_guard lock(m_);
    return deviceLocked()->inputGain();
}

bool AudioSessionPlatform::setInputGain(float gain, std::error_code* error) {
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(gain >= 0.0f && gain <= 1.0f))
        return fail(error, makeSessionError(kParamErr));
    std::lock_guard lock(m_);
    if (auto ec = deviceLocked()->setInputGain(gain))
        return fail(error, ec);
    return ok(error);
}

double AudioSessionPlatform::inputLatency() const {
    std::lock_guard lock(m_);
    return deviceLocked()->inputLatency();
}

double AudioSessionPlatform::outputLatency() const {
    std::lock_guard lock(m_);
    return deviceLocked()->outputLatency();
}

float AudioSessionPlatform::outputVolume() const {
    std::lock_guard lock(m_);
    return deviceLocked()->outputVolume();
}

double AudioSessionPlatform::sampleRate() const {
    std::lock_guard lock(m_);
    return deviceLocked()->sampleRate();
}

double AudioSessionPlatform::preferredSampleRate() const {
    std::lock_guard lock(m_);
    return state_.preferredRate;
}

bool AudioSessionPlatform::setPreferredSampleRate(double rate, std::error_code* error) {
    // The negated comparison refuses zero, negatives and NaN; isfinite is still needed for
    // positive infinity.
    if (!(rate > 0) || !std::isfinite(rate))
        return fail(error, makeSessionError(kParamErr));
    std::lock_guard lock(m_);
    // Recorded before the device is asked, so preferredSampleRate() returns the wish even when the
    // device refuses it; sampleRate() tells what is really in use.
    state_.preferredRate = rate;
    if (auto ec = deviceLocked()->setPreferredSampleRate(rate))
        return fail(error, ec);
    return ok(error);
}

// Derived from the device's actual values, not the wish: 480 frames at 48000 Hz give 0.01 s. A
// rate of 0 yields 0 instead of a division by zero.
double AudioSessionPlatform::IOBufferDuration() const {
    std::lock_guard lock(m_);
    auto d = deviceLocked();
    double rate = d->sampleRate();
    return rate > 0 ? d->bufferFrames() / rate : 0.0;
}

double AudioSessionPlatform::preferredIOBufferDuration() const {
    std::lock_guard lock(m_);
    return state_.preferredDuration;
}

bool AudioSessionPlatform::setPreferredIOBufferDuration(double seconds, std::error_code* error) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return fail(error, makeSessionError(kParamErr));
    std::lock_guard lock(m_);
    state_.preferredDuration = seconds;
    auto d = deviceLocked();
    // The device counts in frames, so the duration is converted at its present rate: 0.01 s is 480
    // frames at 48000 Hz but 441 at 44100 Hz. This class does not redo the conversion when the
    // rate changes later, so set the preferred rate first.
    if (auto ec = d->setPreferredBufferFrames(seconds * d->sampleRate()))
        return fail(error, ec);
    return ok(error);
}

long AudioSessionPlatform::recordPermission() const {
    std::lock_guard lock(m_);
    return deviceLocked()->recordPermission();
}

// The permission is read at the time of the call, and only the answer is deferred. The callback
// runs on another thread, so what it captures must still be alive then; an empty function is
// ignored.
void AudioSessionPlatform::requestRecordPermission(std::function<void(bool)> response) {
    bool granted = recordPermission() == kRecordPermissionGranted;
    dispatch::Queue::global()->async([response = std::move(response), granted] {
        if (response)
            response(granted);
    });
}

bool AudioSessionPlatform::isOtherAudioPlaying() const {
    std::lock_guard lock(m_);
    return deviceLocked()->isOtherAudioPlaying();
}

bool AudioSessionPlatform::secondaryAudioShouldBeSilencedHint() const {
    return isOtherAudioPlaying();
}

std::unique_ptr<IOUnit> AudioSessionPlatform::makeIOUnit(OSStatus* status) {
    // device() releases m_ before returning, so the unit is made without this method holding the
    // lock. The local shared_ptr keeps the device alive even if another thread installs a
    // different one meanwhile.
    std::shared_ptr<AudioDevice> d = device();
    auto unit = d->makeIOUnit(*this);
    if (status)
        *status = unit ? kNoErr : kSessionErrorResourceNotAvailable;
    return unit;
}

// Began clears the active flag before the post, so an observer that asks isActive() already gets
// false. Ended leaves the flag alone: the program has to call setActive(true) itself.
void AudioSessionPlatform::postInterruption(InterruptionType type, bool shouldResume) {
    if (type == InterruptionType::Began) {
        // The session is taken away; the program activates it again when the interruption ends.
        std::lock_guard lock(m_);
        state_.active = false;
    }
    std::map<std::string, std::any> info{
        {std::string(kAudioSessionInterruptionTypeKey), static_cast<unsigned long>(type)}};
    // The option key is present only for Ended, with 0 when the program should not resume, so
    // observers must not expect it on Began.
    if (type == InterruptionType::Ended)
        info[std::string(kAudioSessionInterruptionOptionKey)] =
            static_cast<unsigned long>(shouldResume ? kInterruptionOptionShouldResume : 0);
    NotificationCenter::defaultCenter().post(std::string(kAudioSessionInterruptionNotification), {}, std::move(info));
}

// currentRoute() takes m_ and gives it back before the post, so observers on other threads can
// call the session freely.
void AudioSessionPlatform::postRouteChange(RouteChangeReason reason) {
    AudioRouteDescription previous = currentRoute();
    NotificationCenter::defaultCenter().post(
        std::string(kAudioSessionRouteChangeNotification), {},
        {{std::string(kAudioSessionRouteChangeReasonKey), static_cast<unsigned long>(reason)},
         {std::string(kAudioSessionRouteChangePreviousRouteKey), previous}});
}

// Uses the same notification name as an ordinary route change; observers tell the two apart by the
// presence of the note key, which is set even for an empty note.
void AudioSessionPlatform::postCaptureRouteChange(RouteChangeReason reason, const std::string& note) {
    AudioRouteDescription previous = currentRoute();
    NotificationCenter::defaultCenter().post(
        std::string(kAudioSessionRouteChangeNotification), {},
        {{std::string(kAudioSessionRouteChangeReasonKey), static_cast<unsigned long>(reason)},
         {std::string(kAudioSessionRouteChangePreviousRouteKey), previous},
         {std::string(kAudioSessionRouteChangeCaptureNoteKey), note}});
}

// Only the active flag is dropped here. Category, mode and preferences stay readable until the
// reset arrives and clears them.
void AudioSessionPlatform::postMediaServicesLost(MediaServicesLoss loss) {
    {
        std::lock_guard lock(m_);
        state_.active = false;
    }
    NotificationCenter::defaultCenter().post(
        std::string(kAudioSessionMediaServicesWereLostNotification), {},
        {{std::string(kAudioSessionMediaServicesLossKey), static_cast<unsigned long>(loss)}});
}

void AudioSessionPlatform::postMediaServicesReset() {
    {
        // A restarted server remembers nothing of this program.
        std::lock_guard lock(m_);
        // Cleared before the post, because observers may set the session up again from within the
        // notification; clearing afterwards would wipe out what they had just set.
        state_ = State{};
    }
    NotificationCenter::defaultCenter().post(std::string(kAudioSessionMediaServicesWereResetNotification));
}

// The listener overrides go through the public post methods, so events from a device and events
// raised by hand take the same path.
void AudioSessionPlatform::deviceRouteChanged(RouteChangeReason reason) {
    postRouteChange(reason);
}

void AudioSessionPlatform::deviceCaptureRouteChanged(RouteChangeReason reason, const std::string& note) {
    postCaptureRouteChange(reason, note);
}

// Reports only; the session state is not touched and the capture is not stopped. The cause is
// stored as a LostSoundCause, unlike the reasons and types elsewhere that are converted to
// unsigned long, so any_cast must name the enum.
void AudioSessionPlatform::deviceCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note) {
    NotificationCenter::defaultCenter().post(std::string(kAudioSessionCaptureSoundMissingNotification), {},
                                             {{std::string(kAudioSessionCaptureSoundMissingSecondsKey), seconds},
                                              {std::string(kAudioSessionCaptureSoundMissingCauseKey), cause},
                                              {std::string(kAudioSessionCaptureSoundMissingNoteKey), note}});
}

void AudioSessionPlatform::deviceInterruption(InterruptionType type, bool shouldResume) {
    postInterruption(type, shouldResume);
}

void AudioSessionPlatform::deviceMediaServicesLost(MediaServicesLoss loss) {
    ADX_LOG("%s", loss == MediaServicesLoss::InputSilent ? "The capture stayed silent though the sound server answers"
                                                         : "The sound server was lost");
    postMediaServicesLost(loss);
}

void AudioSessionPlatform::deviceMediaServicesReset() {
    ADX_LOG("The sound server is back");
    postMediaServicesReset();
}

} // namespace platform::audio

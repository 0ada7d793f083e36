/*
 * Stands in for audio hardware with state held in memory: ports, rates, gains and failures are set
 * by the caller, and sound moves only when a slice is asked for. Session requests go through
 * consume, which counts the call and may answer with an armed failure before any state changes. An
 * IO unit made here registers as the running one when it starts; deliverSlice then feeds it a
 * computed ramp and keeps what it played. m_ guards the settings, cycleM_ the running unit and the
 * delivery; where both are needed cycleM_ is taken first, so nothing may ask for cycleM_ while
 * holding m_.
 */
#include "platform/audio/ScriptedAudioDevice.h"

#include "platform/audio/AudioSessionPlatform.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

class ScriptedAudioDevice::Unit final : public IOUnit {
public:
    Unit(AudioSessionPlatform& session, std::shared_ptr<ScriptedAudioDevice> device)
        : IOUnit(session), device_(std::move(device)) {}
    // Done here and not left to the base destructor: by then virtual calls no longer reach this
    // class's stopStream, and device_ is gone.
    ~Unit() override { uninitialize(); }

    void runCycle(const float* in, float* out, std::uint32_t frames, OSStatus status, const TimeStamp& ts) {
        // Set anew for each slice, so a status scripted for one slice does not carry over into the
        // next.
        setRenderStatusOverride(status);
        cycle(in, out, frames, ts);
    }
    int inputChannels() const { return streamConfig().inputChannels; }
    int outputChannels() const { return streamConfig().outputChannels; }

protected:
    OSStatus openStream(const StreamConfig&) override {
        // consume takes no lock of its own and relies on the caller holding m_.
        std::lock_guard lock(device_->m_);
        if (auto ec = device_->consume(Operation::UnitInitialize)) {
            setErrorDetail("the scripted device refused the stream");
            return ec.value();
        }
        return kNoErr;
    }
    OSStatus startStream() override {
        {
            // The inner block lets go of m_ before setRunningUnit takes cycleM_. deliverSlice
            // takes the two the other way round, so holding both here could deadlock. A start that
            // is refused returns before the unit is registered and gets no slices.
            std::lock_guard lock(device_->m_);
            if (auto ec = device_->consume(Operation::UnitStart))
                return ec.value();
        }
        device_->setRunningUnit(this);
        return kNoErr;
    }
    OSStatus stopStream() override {
        // Waits on cycleM_ for a slice under way on another thread, so once this returns no slice
        // is still using the unit through the device's raw pointer.
        device_->setRunningUnit(nullptr);
        return kNoErr;
    }
    // openStream acquires nothing, so there is nothing to give back.
    void closeStream() override {}

private:
    // Shared ownership keeps the device alive as long as its units; the device points back without
    // owning, so the two form no cycle.
    std::shared_ptr<ScriptedAudioDevice> device_;
};

ScriptedAudioDevice::ScriptedAudioDevice() {
    inputs_ = {builtInMicrophone()};
    outputs_ = {speaker()};
    // Sized once for the largest slice and channel count. deliverSlice indexes without resizing
    // and relies on its own limits on both to stay inside.
    inBuffer_.assign(static_cast<std::size_t>(kMaximumSliceFrames) * kMaxAudioBuffers, 0.0f);
    outBuffer_.assign(static_cast<std::size_t>(kMaximumSliceFrames) * kMaxAudioBuffers, 0.0f);
}

ScriptedAudioDevice::~ScriptedAudioDevice() = default;

AudioPortDescription ScriptedAudioDevice::builtInMicrophone() {
    AudioPortDescription p;
    p.portType = std::string(kPortMicrophoneBuiltIn);
    p.portName = "Built-In Microphone";
    p.UID = "scripted.builtin.microphone";
    p.channels = 1;
    return p;
}

AudioPortDescription ScriptedAudioDevice::speaker() {
    AudioPortDescription p;
    p.portType = std::string(kPortBuiltInSpeaker);
    p.portName = "Speaker";
    p.UID = "scripted.speaker";
    p.channels = 2;
    return p;
}

// Changes only what inputPorts answers next; nobody is notified. To play a device being plugged
// in, set the ports first and then call raiseRouteChange, so that listeners find the new list.
void ScriptedAudioDevice::setInputPorts(std::vector<AudioPortDescription> ports) {
    std::lock_guard lock(m_);
    inputs_ = std::move(ports);
}

void ScriptedAudioDevice::setOutputPorts(std::vector<AudioPortDescription> ports) {
    std::lock_guard lock(m_);
    outputs_ = std::move(ports);
}

void ScriptedAudioDevice::setSupportedSampleRates(std::vector<double> rates) {
    std::lock_guard lock(m_);
    supportedRates_ = std::move(rates);
}

// Sets the rate directly, without looking at the supported rates and without counting as a call.
void ScriptedAudioDevice::setSampleRate(double rate) {
    std::lock_guard lock(m_);
    rate_ = rate;
}

void ScriptedAudioDevice::setFixedBufferFrames(std::optional<std::uint32_t> frames) {
    std::lock_guard lock(m_);
    // A fixed size takes effect at once and makes setPreferredBufferFrames leave it alone. Passing
    // nullopt lifts that but keeps the current size until another is asked for.
    fixedFrames_ = frames;
    if (frames)
        frames_ = *frames;
}

void ScriptedAudioDevice::setSelectionsTakeEffect(bool take) {
    std::lock_guard lock(m_);
    selectionsTakeEffect_ = take;
}

void ScriptedAudioDevice::setInputGainSettable(bool settable) {
    std::lock_guard lock(m_);
    gainSettable_ = settable;
}

void ScriptedAudioDevice::setOutputVolume(float volume) {
    std::lock_guard lock(m_);
    volume_ = volume;
}

void ScriptedAudioDevice::setRecordPermission(long permission) {
    std::lock_guard lock(m_);
    permission_ = permission;
}

void ScriptedAudioDevice::failOperation(Operation op, OSStatus status, int times) {
    std::lock_guard lock(m_);
    // Replaces whatever was armed for this operation. A positive count fails that many calls, a
    // negative one fails them until cleared, and zero fails none.
    failures_[op] = Failure{status, times};
}

void ScriptedAudioDevice::clearFailures() {
    std::lock_guard lock(m_);
    // The call counts stay, so callCount still includes calls made before this.
    failures_.clear();
}

int ScriptedAudioDevice::callCount(Operation op) const {
    std::lock_guard lock(m_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

bool ScriptedAudioDevice::isActiveOnDevice() const {
    std::lock_guard lock(m_);
    return active_;
}

float ScriptedAudioDevice::lastInputGainSet() const {
    std::lock_guard lock(m_);
    return gain_;
}

// The caller must hold m_. The call is counted whether it fails or not. With failOperation(op,
// status, 2), times goes 2, 1, 0: the first two calls return the error, the third succeeds, and
// callCount gives 3. A negative count is not decremented and so does not run out.
std::error_code ScriptedAudioDevice::consume(Operation op) {
    ++calls_[op];
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.times == 0)
        return {};
    if (it->second.times > 0)
        --it->second.times;
    return makeSessionError(it->second.status);
}

void ScriptedAudioDevice::setOperationObserver(std::function<void(Operation, bool)> observer) {
    std::lock_guard lock(m_);
    observer_ = std::move(observer);
}

// Must be called without m_, which it takes itself. The observer is copied under the lock and run
// after it is released, so it may call back into the device or replace itself. Its flag is true
// when the operation failed, as an error_code converts to true for an error.
std::error_code ScriptedAudioDevice::observed(Operation op, std::error_code answer) {
    std::function<void(Operation, bool)> observer;
    {
        std::lock_guard lock(m_);
        observer = observer_;
    }
    if (observer)
        observer(op, static_cast<bool>(answer));
    return answer;
}

void ScriptedAudioDevice::raiseInterruption(InterruptionType type, bool shouldResume) {
    notifyInterruption(type, shouldResume);
}

void ScriptedAudioDevice::raiseRouteChange(RouteChangeReason reason) {
    notifyRouteChanged(reason);
}

void ScriptedAudioDevice::raiseCaptureRouteChange(RouteChangeReason reason, const std::string& note) {
    notifyCaptureRouteChanged(reason, note);
}
void ScriptedAudioDevice::raiseCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note) {
    notifyCaptureSoundMissing(seconds, cause, note);
}
void ScriptedAudioDevice::raiseMediaServicesLost(MediaServicesLoss loss) {
    notifyMediaServicesLost(loss);
}
void ScriptedAudioDevice::raiseMediaServicesReset() {
    notifyMediaServicesReset();
}

float ScriptedAudioDevice::sampleValue(std::uint64_t frame, int channel) {
    // A ramp that never repeats within a test and is never zero, so an all-zero block is never
    // mistaken for silence and every frame can be told from its neighbours.
    return static_cast<float>(((frame % 8000) + 1) * 1e-4) * (channel == 0 ? 1.0f : -1.0f);
}

void ScriptedAudioDevice::setRunningUnit(Unit* unit) {
    std::lock_guard lock(cycleM_);
    running_ = unit;
}

bool ScriptedAudioDevice::hasRunningUnit() const {
    std::lock_guard lock(cycleM_);
    return running_ != nullptr;
}

// Runs one cycle on the caller's thread with cycleM_ held throughout. Without a running unit, or
// with more frames than the buffers hold, it returns false and the frame count stays where it was.
bool ScriptedAudioDevice::deliverSlice(std::uint32_t frames, OSStatus renderStatus) {
    std::lock_guard lock(cycleM_);
    if (!running_ || frames > kMaximumSliceFrames)
        return false;
    const int in = std::min<int>(running_->inputChannels(), kMaxAudioBuffers);
    const int out = std::min<int>(running_->outputChannels(), kMaxAudioBuffers);
    // Samples are interleaved: with two channels, frame 3 of channel 1 lands at index 7. The ramp
    // follows the total delivered, so it runs on across slices and across units.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < in; ++c)
            inBuffer_[i * in + c] = sampleValue(delivered_ + i, c);
    // Takes m_ while cycleM_ is held, which fixes the order of the two locks for the whole class.
    double rate = sampleRate();
    TimeStamp ts;
    ts.sampleTime = static_cast<double>(delivered_);
    // Time comes from the frames delivered, not from a clock: 24000 frames at 48000 Hz give 0.5 s
    // and a host time of 500000000 ns. A rate of zero gives time zero instead of a division by it.
    ts.mediaTime = rate > 0 ? static_cast<double>(delivered_) / rate : 0.0;
    ts.hostTime = static_cast<std::uint64_t>(ts.mediaTime * 1e9);
    running_->runCycle(in > 0 ? inBuffer_.data() : nullptr, out > 0 ? outBuffer_.data() : nullptr, frames, renderStatus,
                       ts);
    if (out > 0)
        lastOutput_.assign(outBuffer_.begin(), outBuffer_.begin() + static_cast<std::ptrdiff_t>(frames) * out);
    else
        lastOutput_.clear();
    delivered_ += frames;
    return true;
}

// Plays the steps in order on the caller's thread. The answer of deliverSlice is not looked at, so
// a slice that finds no running unit is passed over and the script goes on.
void ScriptedAudioDevice::run(const std::vector<Step>& script) {
    for (const auto& step : script) {
        switch (step.kind) {
        case Step::Kind::Slice:
            deliverSlice(step.frames, step.renderStatus);
            break;
        case Step::Kind::Interruption:
            raiseInterruption(step.interruption, step.shouldResume);
            break;
        case Step::Kind::RouteChange:
            raiseRouteChange(step.reason);
            break;
        case Step::Kind::MediaServicesLost:
            raiseMediaServicesLost();
            break;
        case Step::Kind::MediaServicesReset:
            raiseMediaServicesReset();
            break;
        }
    }
}

std::uint64_t ScriptedAudioDevice::framesDelivered() const {
    std::lock_guard lock(cycleM_);
    return delivered_;
}

std::vector<float> ScriptedAudioDevice::lastOutput() const {
    std::lock_guard lock(cycleM_);
    return lastOutput_;
}

std::string ScriptedAudioDevice::description() const {
    return "scripted device";
}

std::vector<AudioPortDescription> ScriptedAudioDevice::inputPorts() {
    std::lock_guard lock(m_);
    return inputs_;
}

std::vector<AudioPortDescription> ScriptedAudioDevice::outputPorts() {
    std::lock_guard lock(m_);
    return outputs_;
}

std::error_code ScriptedAudioDevice::setCategory(std::string_view, std::uint32_t) {
    std::error_code answer;
    {
        std::lock_guard lock(m_);
        answer = consume(Operation::SetCategory);
    }
    // Called after the block has released m_, since observed takes it again. The category itself
    // is not stored.
    return observed(Operation::SetCategory, answer);
}

std::error_code ScriptedAudioDevice::setMode(std::string_view) {
    std::error_code answer;
    {
        std::lock_guard lock(m_);
        answer = consume(Operation::SetMode);
    }
    return observed(Operation::SetMode, answer);
}

std::error_code ScriptedAudioDevice::setActive(bool active) {
    const Operation op = active ? Operation::Activate : Operation::Deactivate;
    std::error_code answer;
    {
        std::lock_guard lock(m_);
        // Activation and deactivation are counted and failed separately. A refused change leaves
        // active_ as it was, so a failed deactivation still reads as active.
        answer = consume(op);
        if (!answer)
            active_ = active;
    }
    return observed(op, answer);
}

std::error_code ScriptedAudioDevice::selectInput(const std::string&) {
    std::lock_guard lock(m_);
    // The chosen port is not recorded: the call is only counted or failed, and the port lists stay
    // as they were.
    return consume(Operation::SelectInput);
}

std::error_code ScriptedAudioDevice::selectDataSource(const std::string& portUID, const std::string& dataSourceName) {
    std::lock_guard lock(m_);
    if (auto ec = consume(Operation::SelectDataSource))
        return ec;
    // Inputs are searched before outputs, and the first port with this UID decides: if it lacks
    // the data source the answer is kParamErr, with no further search.
    for (auto* list : {&inputs_, &outputs_})
        for (auto& p : *list)
            if (p.UID == portUID) {
                if (!p.dataSourceNamed(dataSourceName))
                    return makeSessionError(kParamErr);
                p.preferredDataSource = dataSourceName;
                // The preference is kept either way. With selectionsTakeEffect_ off the call
                // succeeds yet the selected source stays, which plays a device that accepts a wish
                // without following it.
                if (selectionsTakeEffect_)
                    p.selectedDataSource = dataSourceName;
                return {};
            }
    return makeSessionError(kParamErr);
}

std::error_code ScriptedAudioDevice::selectPolarPattern(const std::string& portUID, const std::string& dataSourceName,
                                                        const std::string& pattern) {
    std::lock_guard lock(m_);
    if (auto ec = consume(Operation::SelectPolarPattern))
        return ec;
    // The data source need not be the selected one. An unknown port, an unknown data source and an
    // unsupported pattern all end in kParamErr, with nothing changed.
    for (auto* list : {&inputs_, &outputs_})
        for (auto& p : *list)
            if (p.UID == portUID)
                for (auto& ds : p.dataSources)
                    if (ds.dataSourceName == dataSourceName) {
                        const auto& s = ds.supportedPolarPatterns;
                        if (std::find(s.begin(), s.end(), pattern) == s.end())
                            return makeSessionError(kParamErr);
                        ds.preferredPolarPattern = pattern;
                        if (selectionsTakeEffect_)
                            ds.selectedPolarPattern = pattern;
                        return {};
                    }
    return makeSessionError(kParamErr);
}

std::error_code ScriptedAudioDevice::setInputChannels(int) {
    std::lock_guard lock(m_);
    return consume(Operation::SetInputChannels);
}

std::error_code ScriptedAudioDevice::setOutputChannels(int) {
    std::lock_guard lock(m_);
    return consume(Operation::SetOutputChannels);
}

double ScriptedAudioDevice::sampleRate() const {
    std::lock_guard lock(m_);
    return rate_;
}

std::error_code ScriptedAudioDevice::setPreferredSampleRate(double rate) {
    std::lock_guard lock(m_);
    if (auto ec = consume(Operation::SetPreferredSampleRate))
        return ec;
    // An empty list means any rate is taken. A rate not on the list is no error: with 44100 and
    // 48000 supported, asking for 16000 succeeds and the rate stays, so callers must read
    // sampleRate to learn what they got.
    bool supported = supportedRates_.empty() || std::any_of(supportedRates_.begin(), supportedRates_.end(),
                                                            [rate](double r) { return std::fabs(r - rate) < 1e-6; });
    if (supported)
        rate_ = rate;
    return {};
}

std::uint32_t ScriptedAudioDevice::bufferFrames() const {
    std::lock_guard lock(m_);
    return frames_;
}

std::error_code ScriptedAudioDevice::setPreferredBufferFrames(double frames) {
    std::lock_guard lock(m_);
    if (auto ec = consume(Operation::SetPreferredBufferFrames))
        return ec;
    // Rounds to the nearest whole frame, so 255.6 becomes 256. A size below 1, or any size while
    // one is fixed, is ignored and still answered with success.
    if (!fixedFrames_ && frames >= 1)
        frames_ = static_cast<std::uint32_t>(std::lround(frames));
    return {};
}

bool ScriptedAudioDevice::isInputGainSettable() const {
    std::lock_guard lock(m_);
    return gainSettable_;
}

float ScriptedAudioDevice::inputGain() const {
    std::lock_guard lock(m_);
    return gain_;
}

std::error_code ScriptedAudioDevice::setInputGain(float gain) {
    std::lock_guard lock(m_);
    // Comes before the settable check, so an armed failure wins and is used up even where the gain
    // cannot be set. A refused call leaves the earlier gain in place.
    if (auto ec = consume(Operation::SetInputGain))
        return ec;
    if (!gainSettable_)
        return makeSessionError(kSessionErrorIncompatibleCategory);
    gain_ = gain;
    return {};
}

float ScriptedAudioDevice::outputVolume() const {
    std::lock_guard lock(m_);
    return volume_;
}

long ScriptedAudioDevice::recordPermission() const {
    std::lock_guard lock(m_);
    return permission_;
}

void ScriptedAudioDevice::setCaptureStartProblem(std::optional<CaptureStartProblem> problem) {
    std::lock_guard lock(m_);
    startProblem_ = problem;
}

std::optional<CaptureStartProblem> ScriptedAudioDevice::whyCaptureCannotStart() {
    {
        // A scripted problem takes precedence. The lock is released before the base class is
        // asked, so that this device's own locking methods can be called from there.
        std::lock_guard lock(m_);
        if (startProblem_)
            return startProblem_;
    }
    return AudioDevice::whyCaptureCannotStart();
}

std::unique_ptr<IOUnit> ScriptedAudioDevice::makeIOUnit(AudioSessionPlatform& session) {
    // shared_from_this needs the device to be owned by a shared_ptr already; on a device made on
    // the stack it throws.
    return std::make_unique<Unit>(session, shared_from_this());
}

} // namespace platform::audio

/*
 * Supplies the answers of a device that overrides nothing, and carries hardware events to the
 * session. Most settings are accepted without effect, while choices that need special hardware are
 * refused with a session error. The notify methods call the one registered listener on the calling
 * thread, and an event raised while none is set is dropped.
 */
#include "platform/audio/AudioDevice.h"

namespace platform::audio {

std::error_code AudioDevice::setCategory(std::string_view, std::uint32_t) {
    return {};
}
std::error_code AudioDevice::setMode(std::string_view) {
    return {};
}
std::error_code AudioDevice::selectInput(const std::string&) {
    return {};
}

std::error_code AudioDevice::selectDataSource(const std::string&, const std::string&) {
    return makeSessionError(kParamErr);
}

std::error_code AudioDevice::selectPolarPattern(const std::string&, const std::string&, const std::string&) {
    return makeSessionError(kParamErr);
}

std::error_code AudioDevice::setInputChannels(int) {
    return {};
}
std::error_code AudioDevice::setOutputChannels(int) {
    return {};
}

// Agrees with isInputGainSettable(), which is false by default; a device with a gain control
// overrides both.
std::error_code AudioDevice::setInputGain(float) {
    return makeSessionError(kSessionErrorIncompatibleCategory);
}

std::optional<CaptureStartProblem> AudioDevice::whyCaptureCannotStart() {
    if (inputPorts().empty())
        return CaptureStartProblem::NoMicrophone;
    // Empty means no known obstacle, not that a capture will start.
    return std::nullopt;
}

void AudioDevice::notifyRouteChanged(RouteChangeReason reason) {
    // Loaded once, so the null check and the call use the same listener even if setListener() runs
    // in between. The device does not own it.
    if (auto* l = listener_.load())
        l->deviceRouteChanged(reason);
}

void AudioDevice::notifyCaptureRouteChanged(RouteChangeReason reason, const std::string& note) {
    if (auto* l = listener_.load())
        l->deviceCaptureRouteChanged(reason, note);
}

void AudioDevice::notifyCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note) {
    if (auto* l = listener_.load())
        l->deviceCaptureSoundMissing(seconds, cause, note);
}

void AudioDevice::notifyInterruption(InterruptionType type, bool shouldResume) {
    if (auto* l = listener_.load())
        l->deviceInterruption(type, shouldResume);
}

void AudioDevice::notifyMediaServicesLost(MediaServicesLoss loss) {
    if (auto* l = listener_.load())
        l->deviceMediaServicesLost(loss);
}

void AudioDevice::notifyMediaServicesReset() {
    if (auto* l = listener_.load())
        l->deviceMediaServicesReset();
}

} // namespace platform::audio

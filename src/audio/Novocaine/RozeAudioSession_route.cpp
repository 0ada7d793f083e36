// The route half of the session wrapper: restoring the owner's chosen input port, microphone,
// direction and output port at activation, remembering the route and rate it produced, and the
// checks that tell later whether they have moved.

#include "audio/TextFormat.h"
#include "audio/Novocaine/RozeAudioSession.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Log.h"
#include "platform/audio/DeviceNames.h"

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
const char* trueFalse(bool b) {
    return b ? "True" : "False";
}
constexpr const char* kDefault = "Default";

// The route's copy of `port` (the same device: by UID, which tells apart two of one name).
std::optional<AudioPortDescription> routeInputOf(AudioSessionPlatform& session, const AudioPortDescription& port) {
    for (const auto& p : session.currentRoute().inputs)
        if (port.UID.empty() || p.UID.empty() ? p.portName == port.portName : p.UID == port.UID)
            return p;
    return std::nullopt;
}

// The input the owner's stored choice names: by the sound server's own name (what a choice is
// kept by), else by the name shown or the port's type. A name shown by several inputs (two
// microphones described alike, kept so by an earlier version) names none of them: `several`
// says how many it fits.
std::vector<AudioPortDescription>::const_iterator requiredInput(const std::vector<AudioPortDescription>& inputs,
                                                               const std::string& required, std::size_t& several) {
    several = 0;
    const auto own = std::find_if(inputs.begin(), inputs.end(), [&](const auto& p) {
        const DeviceNames::Entry names = DeviceNames::entryOf(p);
        return !names.own.empty() && names.own == required;
    });
    if (own != inputs.end())
        return own;
    const auto shown = std::count_if(inputs.begin(), inputs.end(), [&](const auto& p) { return p.portName == required; });
    if (shown > 1) {
        several = static_cast<std::size_t>(shown);
        return inputs.end();
    }
    return std::find_if(inputs.begin(), inputs.end(),
                        [&](const auto& p) { return p.portName == required || p.portType == required; });
}

struct Directions {
    bool input;
    bool output;
};

Directions directionsOf(const std::optional<std::string>& category) {
    if (!category)
        return {false, false};
    return {categoryAllowsInput(*category), *category == kCategoryPlayAndRecord || *category == kCategoryPlayback};
}

} // namespace

std::string RozeAudioSession::routeText(const AudioPortDescription& port) {
    if (const auto* ds = port.selectedDataSourceDescription())
        return port.portName + "." + ds->dataSourceName;
    return port.portName;
}

bool RozeAudioSession::restoreSavedAudioPathSelectionsWithInputEnabled(
    bool inputEnabled, bool outputEnabled, bool useBluetoothWhenAvailable,
    const std::optional<std::string>& requiredAudioInputPort,
    const std::optional<std::string>& requiredAudioInputDataSource,
    const std::optional<std::string>& requiredAudioInputPolarPattern,
    const std::optional<std::string>& requiredAudioOutputPort) {
    setErrorMessage(std::nullopt);
    ADX_LOG("Input: %s, Output: %s, BlueTooth: %s, Input: %s %s %s, Output: %s", trueFalse(inputEnabled),
            trueFalse(outputEnabled), trueFalse(useBluetoothWhenAvailable), orNull(requiredAudioInputPort),
            orNull(requiredAudioInputDataSource), orNull(requiredAudioInputPolarPattern),
            orNull(requiredAudioOutputPort));

    // A session cannot listen without a microphone nor play without a playback device, whatever
    // the owner chose: say so now rather than start something that never delivers.
    if (inputEnabled && session_.availableInputs().empty()) {
        setErrorMessage(std::string("There is no microphone to listen with"));
        return false;
    }
    if (outputEnabled && session_.currentRoute().outputs.empty()) {
        setErrorMessage(std::string("There is no speaker to play through"));
        return false;
    }

    bool checkInput = true;
    if (useBluetoothWhenAvailable) {
        if (inputEnabled) {
            bool selected = false;
            for (const auto& port : session_.availableInputs()) {
                if (!port.isBluetooth())
                    continue;
                std::error_code ec;
                if (!session_.setPreferredInput(port, &ec)) {
                    setErrorMessage(
                        audio::textFormat("#2 Set Preferred Bluetooth Input Port to: %s Failed", port.portName.c_str()));
                    return false;
                }
                auto leads = [&] {
                    auto inputs = session_.currentRoute().inputs;
                    return !inputs.empty() && inputs.front().portName == port.portName;
                };
                for (int i = 0; i < 9 && !leads(); ++i)
                    waitBriefly(0.1);
                if (!leads()) {
                    setErrorMessage(
                        audio::textFormat("#1 Set Preferred Bluetooth Input Port to: %s Failed", port.portName.c_str()));
                    return false;
                }
                selected = true;
            }
            if (selected)
                return true;
        } else if (outputEnabled) {
            ADX_LOG("Current Route: %s", currentRouteLogString().c_str());
            checkInput = false;
        } else {
            ADX_FAIL("Logic Error");
            return true;
        }
    }

    if (checkInput && requiredAudioInputPort && inputEnabled) {
        const std::string& required = *requiredAudioInputPort;
        auto inputs = session_.availableInputs();
        if (inputs.empty()) {
            setErrorMessage(std::string("There is no microphone to listen with"));
            return false;
        }
        std::size_t several = 0;
        auto match = requiredInput(inputs, required, several);
        if (several > 1) {
            // Either could be the wrong one: the owner chooses again in Monitor Set-up.
            setErrorMessage(audio::textFormat("'%s' %s %zu microphones of that name", required.c_str(),
                                              kSharedNameWords, several));
            return false;
        }
        if (match == inputs.end()) {
            setErrorMessage(audio::textFormat("'%s' was not available", required.c_str()));
            return false;
        }
        const AudioPortDescription matched = *match;
        std::optional<AudioPortDescription> port = routeInputOf(session_, matched);
        if (port && !session_.preferredInput()) {
            // The owner's port is the system's default now; held to as a choice, the capture
            // stays with it when the default moves elsewhere during the session.
            std::error_code ec;
            if (!session_.setPreferredInput(*match, &ec))
                ADX_LOG("Holding to '%s' failed '%s'", match->portName.c_str(),
                        frame::Common::getErrorDetails(ec).c_str());
        }
        if (!port) {
            std::error_code ec;
            if (!session_.setPreferredInput(*match, &ec)) {
                setErrorMessage(audio::textFormat("Set preferred input of '%s' failed '%s'", match->portName.c_str(),
                                       frame::Common::getErrorDetails(ec).c_str()));
                return false;
            }
            port = routeInputOf(session_, matched);
            if (!port) {
                setErrorMessage(audio::textFormat("'%s' is not available", required.c_str()));
                return false;
            }
        }
        const std::string portName = port->portName;

        // The microphone of the port.
        bool checkPattern = true;
        if (port->dataSources.empty()) {
            if (requiredAudioInputDataSource && *requiredAudioInputDataSource != kDefault) {
                setErrorMessage(audio::textFormat("Microphone options exist for '%s', none have been selected", required.c_str()));
                return false;
            }
            checkPattern = false;
        } else if (!requiredAudioInputDataSource) {
            setErrorMessage(audio::textFormat("Microphone options exist for '%s', none have been selected", required.c_str()));
            return false;
        } else {
            std::optional<std::string> wanted = *requiredAudioInputDataSource;
            if (*wanted == kDefault)
                wanted = port->selectedDataSource;
            const AudioDataSourceDescription* ds = wanted ? port->dataSourceNamed(*wanted) : nullptr;
            if (ds && port->selectedDataSource != ds->dataSourceName) {
                const std::string name = ds->dataSourceName;
                std::error_code ec;
                if (!session_.setPreferredDataSource(*port, name, &ec)) {
                    setErrorMessage(audio::textFormat("Could not set '%s' as preferred microphone. Error: %s", name.c_str(),
                                           frame::Common::getErrorDetails(ec).c_str()));
                    return false;
                }
                auto selected = [&] {
                    auto p = routeInputOf(session_, matched);
                    return p && p->selectedDataSource == name;
                };
                for (int i = 0; i < 9 && !selected(); ++i)
                    waitBriefly(0.1);
                if (!selected()) {
                    setErrorMessage(audio::textFormat("'%s' was not set as preferred microphone after waiting.", name.c_str()));
                    return false;
                }
            }
        }

        // The direction of the selected microphone.
        if (checkPattern) {
            port = routeInputOf(session_, matched);
            const AudioDataSourceDescription* ds = port ? port->selectedDataSourceDescription() : nullptr;
            if (!ds || ds->supportedPolarPatterns.empty()) {
                if (requiredAudioInputPolarPattern && *requiredAudioInputPolarPattern != kDefault) {
                    setErrorMessage(audio::textFormat("No directions exist but '%s' is set as the preferred direction",
                                           requiredAudioInputPolarPattern->c_str()));
                    return false;
                }
            } else if (!requiredAudioInputPolarPattern) {
                setErrorMessage(audio::textFormat("Direction options exist for '%s', none have been selected", portName.c_str()));
                return false;
            } else {
                std::optional<std::string> pattern = *requiredAudioInputPolarPattern;
                if (*pattern == kDefault)
                    pattern = ds->selectedPolarPattern;
                const auto& supported = ds->supportedPolarPatterns;
                if (pattern && ds->selectedPolarPattern != pattern) {
                    if (std::find(supported.begin(), supported.end(), *pattern) == supported.end()) {
                        ADX_LOG("%s was not a supported polar pattern for %s", pattern->c_str(),
                                ds->dataSourceName.c_str());
                    } else {
                        const std::string dsName = ds->dataSourceName;
                        std::error_code ec;
                        if (!session_.setPreferredPolarPattern(*port, dsName, *pattern, &ec)) {
                            setErrorMessage(audio::textFormat("Could not set '%s' as preferred direction. Error: %s",
                                                   pattern->c_str(), frame::Common::getErrorDetails(ec).c_str()));
                            return false;
                        }
                        auto selected = [&] {
                            auto p = routeInputOf(session_, matched);
                            const auto* d = p ? p->dataSourceNamed(dsName) : nullptr;
                            return d && d->selectedPolarPattern == pattern;
                        };
                        for (int i = 0; i < 9 && !selected(); ++i)
                            waitBriefly(0.1);
                        if (!selected()) {
                            setErrorMessage(audio::textFormat("'%s' was not set as the preferred direction", pattern->c_str()));
                            return false;
                        }
                    }
                }
            }
        }
    }

    if (requiredAudioOutputPort && outputEnabled) {
        auto outputs = session_.currentRoute().outputs;
        if (outputs.empty()) {
            setErrorMessage(std::string("There is no speaker to play through"));
            return false;
        }
        for (const auto& p : outputs) {
            if (p.portName == *requiredAudioOutputPort)
                return true;
            for (const auto& ds : p.dataSources)
                if (ds.dataSourceName == *requiredAudioOutputPort)
                    return true;
        }
        setErrorMessage(audio::textFormat("The output: '%s' was not available", requiredAudioOutputPort->c_str()));
        return false;
    }
    return true;
}

void RozeAudioSession::saveAudioSessionPathsAndRate() {
    AudioRouteDescription route = session_.currentRoute();
    std::lock_guard lock(fieldsM_);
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

bool RozeAudioSession::isCurrentRouteTheSameAsOriginallySelected() {
    AudioRouteDescription route = session_.currentRoute();
    std::optional<std::string> in =
        route.inputs.empty() ? std::nullopt : std::optional(routeText(route.inputs.front()));
    std::optional<std::string> out =
        route.outputs.empty() ? std::nullopt : std::optional(routeText(route.outputs.front()));
    std::lock_guard lock(fieldsM_);
    // Only the directions the remembered session used count: an output-only session has no
    // microphone to lose.
    Directions used = directionsOf(lastSelectedCategory_);
    if (!used.input && !used.output)
        used = {true, true};
    if (used.input && (!in || in != lastSelectedInputPortName_))
        return false;
    if (used.output && out != lastSelectedOutputPortName_)
        return false;
    return true;
}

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
    if (out != lastOut)
        text = audio::textFormat("%s Original output device: '%s' current: '%s'. ", text.c_str(), orNull(lastOut), orNull(out));
    double rate = session_.sampleRate();
    double lastRate = lastSelectedSamplingRate();
    if (rate != lastRate)
        text = audio::textFormat("%s Original sample rate: '%.0f' has changed to: '%.0f'. ", text.c_str(), lastRate, rate);
    if (rate > 0 && std::fabs(session_.IOBufferDuration() * rate - 1024.0) > 0.5) {
        const double want = 1024.0 / rate;
        ADX_LOG("Delta Buffer Duration: %f", session_.IOBufferDuration() - want);
        std::error_code ec;
        bool accepted = session_.setPreferredIOBufferDuration(want, &ec);
        if (accepted)
            for (int i = 0; i < 10 && std::fabs(session_.IOBufferDuration() - want) > 1e-5; ++i)
                waitBriefly(0.1);
        bool met = accepted && std::fabs(session_.IOBufferDuration() - want) <= 1e-6;
        if (!met && session_.category() != kCategoryPlayback)
            text = audio::textFormat("%s Preferred buffer size is not 1024: '%.0f'. ", text.c_str(),
                          session_.IOBufferDuration() * session_.sampleRate());
    }
    if (text.empty())
        return std::nullopt;
    return "Route or rate change: " + text;
}

bool RozeAudioSession::isExistingSamplingRateTheSame(std::optional<std::string>* message) {
    if (message)
        message->reset();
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

    const Directions used = directionsOf(lastSelectedCategory());
    const std::optional<std::string> lastIn = lastSelectedInputPortName();
    const std::optional<std::string> lastOut = lastSelectedOutputPortName();
    const double lastRate = lastSelectedSamplingRate();
    const double lastDuration = lastSelectedIOBufferDuration();
    const std::int64_t lastInChannels = lastSelectedInputNumberOfChannels();
    const std::int64_t lastOutChannels = lastSelectedOutputNumberOfChannels();

    std::string comparison = audio::textFormat("\nPrevious Ports. Input: %s, Output: %s\nNew Route:\n%s", orNull(lastIn),
                                    orNull(lastOut), currentRouteLogString().c_str());
    comparison = audio::textFormat("%s\nSample Rate: Previous: %f, New: %f", comparison.c_str(), lastRate, session_.sampleRate());
    comparison = audio::textFormat("%s\nInput Channels: Previous: %ld, New: %ld", comparison.c_str(),
                        static_cast<long>(lastInChannels), session_.inputNumberOfChannels());
    comparison = audio::textFormat("%s\nIOBufferDuration: Previous: %f, New: %f", comparison.c_str(), lastDuration,
                        session_.IOBufferDuration());
    comparison = audio::textFormat("%s\nInput Available: Previous: %d, New: %d", comparison.c_str(),
                        lastSelectedIsInputAvailable() ? 1 : 0, session_.isInputAvailable() ? 1 : 0);
    comparison = audio::textFormat("%s\nOutput Channels: Previous: %ld, New: %ld", comparison.c_str(),
                        static_cast<long>(lastOutChannels), session_.outputNumberOfChannels());
    ADX_LOG("%s", comparison.c_str());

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

    // Only what this call finds is handed back: an old change is not news. The route texts
    // (with the selected microphone) are compared, as they were remembered.
    std::optional<std::string> change;
    AudioRouteDescription route = session_.currentRoute();
    if (used.input) {
        if (!route.inputs.empty()) {
            std::string current = routeText(route.inputs.front());
            if (std::optional(current) != lastIn)
                change = audio::textFormat("Microphone changed from '%s' to '%s'", orNull(lastIn), current.c_str());
        }
    } else if (used.output && !route.outputs.empty()) {
        std::string current = routeText(route.outputs.front());
        if (std::optional(current) != lastOut)
            change = audio::textFormat("Speaker changed from '%s' to '%s'", orNull(lastOut), current.c_str());
    }
    if (message)
        *message = change;

    auto failed = [&] {
        ADX_LOG("Failed! LOG AUDIO SESSION SETUP");
        logAudioSessionSetup();
        return false;
    };

    if (session_.sampleRate() != lastRate) {
        std::error_code ec;
        if (!session_.setPreferredSampleRate(lastRate, &ec)) {
            ADX_LOG("Attempt to reset sample rate from %f to %f failed with error '%s'", session_.sampleRate(),
                    lastRate, ec.message().c_str());
            return failed();
        }
        for (int i = 0; i < 10 && std::fabs(session_.sampleRate() - lastRate) > 1e-5; ++i)
            waitBriefly(0.1);
        if (session_.sampleRate() == lastRate) {
            ADX_LOG("Sample Rate Changed");
        } else {
            ADX_LOG("Sample Rate Change Failure");
            return failed();
        }
    }

    if (session_.IOBufferDuration() != lastDuration) {
        std::error_code ec;
        if (!session_.setPreferredIOBufferDuration(lastDuration, &ec)) {
            ADX_LOG("Attempt to reset preferred IO buffer duration from %f to %f failed with error '%s'",
                    session_.IOBufferDuration(), lastDuration, ec.message().c_str());
            return failed();
        }
        for (int i = 0; i < 10 && std::fabs(session_.IOBufferDuration() - lastDuration) > 1e-5; ++i)
            waitBriefly(0.1);
        if (std::fabs(session_.IOBufferDuration() - lastDuration) <= 1e-5) {
            ADX_LOG("IOBufferDuration Changed");
        } else {
            ADX_LOG("IOBufferDuration Change Failure");
            return failed();
        }
    }

    if (used.input) {
        if (!session_.isInputAvailable() || lastInChannels <= 0) {
            ADX_LOG("isInputAvailable: NO, LOG AUDIO SESSION SETUP");
            logAudioSessionSetup();
            return failed();
        }
        if (session_.inputNumberOfChannels() != lastInChannels) {
            std::error_code ec;
            if (!session_.setPreferredInputNumberOfChannels(lastInChannels, &ec)) {
                ADX_LOG("Attempt to reset preferred input number of channels from %d to %d failed with error '%s' - "
                        "Not fatal",
                        static_cast<int>(session_.inputNumberOfChannels()), static_cast<int>(lastInChannels),
                        ec.message().c_str());
            } else {
                for (int i = 0; i < 10 && session_.inputNumberOfChannels() != lastInChannels; ++i)
                    waitBriefly(0.1);
                if (session_.inputNumberOfChannels() == lastInChannels)
                    ADX_LOG("inputNumberOfChannels Changed");
                else
                    ADX_LOG("inputNumberOfChannels Change Failure - Not fatal");
            }
        }
    }
    if (used.output && session_.outputNumberOfChannels() != lastOutChannels) {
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

    ADX_LOG("Success! LOG AUDIO SESSION SETUP");
    logAudioSessionSetup();
    saveAudioSessionPathsAndRate();
    createAudioUnitsForInputEnabled(used.input, used.output);
    if (change)
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationMicrophoneHasChanged), *change);
    return true;
}

std::string RozeAudioSession::currentRouteLogString() {
    AudioRouteDescription route = session_.currentRoute();
    std::vector<SettingElement> inputs(route.inputs.begin(), route.inputs.end());
    std::vector<SettingElement> outputs(route.outputs.begin(), route.outputs.end());
    auto source = session_.inputDataSource();
    SettingValue sourceValue = source ? SettingValue(*source) : SettingValue(std::monostate{});
    SettingValue pattern = source && source->selectedPolarPattern ? SettingValue(*source->selectedPolarPattern)
                                                                  : SettingValue(std::monostate{});
    return audio::textFormat("==> Current Route. Inputs: %s \tData Source: %s \tPolar Pattern: %s \tOutputs: %s",
                  getKeyValueString(SettingValue(inputs)).value_or("(null)").c_str(),
                  getKeyValueString(sourceValue).value_or("(null)").c_str(),
                  getKeyValueString(pattern).value_or("(null)").c_str(),
                  getKeyValueString(SettingValue(outputs)).value_or("(null)").c_str());
}

void RozeAudioSession::setCurrentRouteLogString(const std::string& text) {
    std::lock_guard lock(fieldsM_);
    currentRouteLogString_ = text;
}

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

bool RozeAudioSession::lastSelectedIsInputAvailable() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedIsInputAvailable_;
}

std::int64_t RozeAudioSession::lastSelectedOutputNumberOfChannels() const {
    std::lock_guard lock(fieldsM_);
    return lastSelectedOutputNumberOfChannels_;
}

} // namespace audio

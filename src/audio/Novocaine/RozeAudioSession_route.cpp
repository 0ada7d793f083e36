// The route half of the session wrapper, its first part: restoring the owner's chosen input
// port, microphone, direction and output port at activation, step by step, and the route as
// the log shows it. Remembering the route and rate that activation produced, and the checks
// that tell later whether they have moved, are in RozeAudioSession_routeCheck.cpp.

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


// The pointer leads into the string held by `s`, so it lasts only as long as that optional does.
// An absent value becomes a text of its own, which keeps a null pointer out of the %s arguments.
const char* orNull(const std::optional<std::string>& s) {
    return s ? s->c_str() : "(null)";
}
const char* trueFalse(bool b) {
    return b ? "True" : "False";
}
constexpr const char* kDefault = "Default";

// The route's copy of `port` (the same device: by UID, which tells apart two of one name).
std::optional<AudioPortDescription> routeInputOf(AudioSessionPlatform& session, const AudioPortDescription& port) {
    // UIDs decide only when both sides have one. If either is empty the shown names are compared
    // instead, so a port without a UID can still be found, though two ports of one name are then
    // not told apart and the first is taken.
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
    // Stays 0 in every case but the ambiguous one, so the caller can tell "no such input" (end and
    // 0) from "too many of them" (end and 2 or more).
    several = 0;
    // The server's own name is tried over the whole list before any shown name, so an input that
    // happens to be shown under the same text cannot win over the one the choice was kept by. An
    // empty own name is passed over, or it would match an empty choice.
    const auto own = std::find_if(inputs.begin(), inputs.end(), [&](const auto& p) {
        const DeviceNames::Entry names = DeviceNames::entryOf(p);
        return !names.own.empty() && names.own == required;
    });
    if (own != inputs.end())
        return own;
    // Only shown names are counted, not port types. With two inputs both shown as "USB Mic" and a
    // choice of "USB Mic", `shown` is 2, `several` becomes 2 and neither input is returned.
    const auto shown = std::count_if(inputs.begin(), inputs.end(), [&](const auto& p) { return p.portName == required; });
    if (shown > 1) {
        several = static_cast<std::size_t>(shown);
        return inputs.end();
    }
    // By now at most one input has this shown name. A port type may still fit several inputs; the
    // first in list order that fits by name or by type is taken.
    return std::find_if(inputs.begin(), inputs.end(),
                        [&](const auto& p) { return p.portName == required || p.portType == required; });
}

} // namespace

// The selected microphone is part of the text, so a port "Built-in" with microphone "Front" gives
// "Built-in.Front", and without one just "Built-in". The route checks compare these texts, which
// is how a change of microphone within the same port is noticed; changing the format here changes
// what is remembered and compared there alike.
std::string RozeAudioSession::routeText(const AudioPortDescription& port) {
    if (const auto* ds = port.selectedDataSourceDescription())
        return port.portName + "." + ds->dataSourceName;
    return port.portName;
}

// Runs the steps in a fixed order and stops at the first that fails: devices present, Bluetooth
// input if wanted, the stored input with its microphone and direction, then the output. On false
// the failing step has left its reason through setErrorMessage; on true there may still be choices
// that were only logged as not met.
bool RozeAudioSession::restoreSavedAudioPathSelectionsWithInputEnabled(
    bool inputEnabled, bool outputEnabled, bool useBluetoothWhenAvailable,
    const std::optional<std::string>& requiredAudioInputPort,
    const std::optional<std::string>& requiredAudioInputDataSource,
    const std::optional<std::string>& requiredAudioInputPolarPattern,
    const std::optional<std::string>& requiredAudioOutputPort) {
    // Clears the message of an earlier activation, so that a message found after this call belongs
    // to this call.
    setErrorMessage(std::nullopt);
    ADX_LOG("Input: %s, Output: %s, BlueTooth: %s, Input: %s %s %s, Output: %s", trueFalse(inputEnabled),
            trueFalse(outputEnabled), trueFalse(useBluetoothWhenAvailable), orNull(requiredAudioInputPort),
            orNull(requiredAudioInputDataSource), orNull(requiredAudioInputPolarPattern),
            orNull(requiredAudioOutputPort));

    if (!hasDevicesForDirections(inputEnabled, outputEnabled))
        return false;

    bool checkInput = true;
    if (useBluetoothWhenAvailable) {
        if (inputEnabled) {
            bool selected = false;
            if (!selectBluetoothInputs(selected))
                return false;
            // A Bluetooth input in use overrides the stored input, and the stored output is not
            // checked either. If no Bluetooth input was found, `selected` is false and control
            // falls through to the stored choices below.
            if (selected)
                return true;
        } else if (outputEnabled) {
            ADX_LOG("Current Route: %s", currentRouteLogString().c_str());
            checkInput = false;
        } else {
            // Bluetooth is wanted but neither direction is enabled, so there is no port to choose
            // and nothing to report to the owner.
            ADX_FAIL("Logic Error");
            return true;
        }
    }

    // A missing stored port is no error: the input the system has routed is then left as it is,
    // and the stored microphone and direction are not looked at.
    if (checkInput && requiredAudioInputPort && inputEnabled &&
        !selectRequiredInput(*requiredAudioInputPort, requiredAudioInputDataSource, requiredAudioInputPolarPattern))
        return false;

    // The output is only looked for, not set: no call here asks the session to move playback to
    // another port.
    if (requiredAudioOutputPort && outputEnabled)
        return isRequiredOutputAvailable(*requiredAudioOutputPort);
    return true;
}

// Inputs are looked up among the available ports, since an input may still be routed later by the
// selection steps. Outputs are looked up in the current route, since no later step brings one in.
bool RozeAudioSession::hasDevicesForDirections(bool inputEnabled, bool outputEnabled) {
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
    return true;
}

// The return value tells whether anything failed, `selected` whether a Bluetooth input was taken.
// With no Bluetooth port in the list the result is true with `selected` false, which lets the
// caller go on to the stored input.
bool RozeAudioSession::selectBluetoothInputs(bool& selected) {
    selected = false;
    for (const auto& port : session_.availableInputs()) {
        if (!port.isBluetooth())
            continue;
        std::error_code ec;
        if (!session_.setPreferredInput(port, &ec)) {
            // The two messages differ by their number: #2 means the session refused the request,
            // #1 below means it accepted the request but the route did not follow in time.
            setErrorMessage(
                audio::textFormat("#2 Set Preferred Bluetooth Input Port to: %s Failed", port.portName.c_str()));
            return false;
        }
        // Reads the route anew at each call, because the accepted request shows only in a fresh
        // copy. The port has to be the first input; being somewhere in the list is not enough.
        auto leads = [&] {
            auto inputs = session_.currentRoute().inputs;
            return !inputs.empty() && inputs.front().portName == port.portName;
        };
        // The route may follow the request with a delay. The test comes before each wait, so a
        // route that already leads costs no time; at worst there are nine waits of 0.1, and the
        // test below then judges the state after the last one.
        for (int i = 0; i < 9 && !leads(); ++i)
            waitBriefly(0.1);
        if (!leads()) {
            setErrorMessage(
                audio::textFormat("#1 Set Preferred Bluetooth Input Port to: %s Failed", port.portName.c_str()));
            return false;
        }
        selected = true;
    }
    return true;
}

// Chains the three input steps. `port` is the route's copy as it was when the port was routed,
// while `matched` is the listed port, kept so that later steps can find the same device again in a
// fresh route.
bool RozeAudioSession::selectRequiredInput(const std::string& required,
                                           const std::optional<std::string>& requiredAudioInputDataSource,
                                           const std::optional<std::string>& requiredAudioInputPolarPattern) {
    AudioPortDescription matched;
    std::optional<AudioPortDescription> port = routeRequiredInput(required, matched);
    if (!port)
        return false;
    const std::string portName = port->portName;

    bool checkPattern = true;
    if (!selectRequiredMicrophone(required, *port, matched, requiredAudioInputDataSource, checkPattern))
        return false;
    // A port without microphones of its own has no directions either, so the microphone step
    // clears `checkPattern` and the direction step is skipped.
    if (checkPattern && !selectRequiredDirection(portName, matched, requiredAudioInputPolarPattern))
        return false;
    return true;
}

// Returns the route's copy of the wanted port, or nothing with the message set. `matched` is
// filled only once a single input has been found, so it has no meaning after an early failure.
std::optional<AudioPortDescription> RozeAudioSession::routeRequiredInput(const std::string& required,
                                                                         AudioPortDescription& matched) {
    // The list is held in a local because `match` is an iterator into it and is used until the end
    // of the method.
    auto inputs = session_.availableInputs();
    if (inputs.empty()) {
        setErrorMessage(std::string("There is no microphone to listen with"));
        return std::nullopt;
    }
    std::size_t several = 0;
    auto match = requiredInput(inputs, required, several);
    if (several > 1) {
        // Either could be the wrong one: the owner chooses again in Monitor Set-up.
        setErrorMessage(
            audio::textFormat("'%s' %s %zu microphones of that name", required.c_str(), kSharedNameWords, several));
        return std::nullopt;
    }
    if (match == inputs.end()) {
        setErrorMessage(audio::textFormat("'%s' was not available", required.c_str()));
        return std::nullopt;
    }
    matched = *match;
    std::optional<AudioPortDescription> port = routeInputOf(session_, matched);
    if (port && !session_.preferredInput()) {
        // The owner's port is the system's default now; held to as a choice, the capture
        // stays with it when the default moves elsewhere during the session.
        std::error_code ec;
        // The port is already in the route, so a refusal here is only logged and the activation
        // goes on with it.
        if (!session_.setPreferredInput(*match, &ec))
            ADX_LOG("Holding to '%s' failed '%s'", match->portName.c_str(), frame::Common::getErrorDetails(ec).c_str());
    }
    if (!port) {
        std::error_code ec;
        // Here the port is not in the route yet, so without this request there would be nothing to
        // capture from, and a refusal ends the activation.
        if (!session_.setPreferredInput(*match, &ec)) {
            setErrorMessage(audio::textFormat("Set preferred input of '%s' failed '%s'", match->portName.c_str(),
                                              frame::Common::getErrorDetails(ec).c_str()));
            return std::nullopt;
        }
        port = routeInputOf(session_, matched);
        if (!port) {
            setErrorMessage(audio::textFormat("'%s' is not available", required.c_str()));
            return std::nullopt;
        }
    }
    return port;
}

bool RozeAudioSession::selectRequiredMicrophone(const std::string& required, const AudioPortDescription& port,
                                                const AudioPortDescription& matched,
                                                const std::optional<std::string>& requiredAudioInputDataSource,
                                                bool& checkPattern) {
    // The microphone of the port.
    checkPattern = true;
    // Without microphone options only a missing choice or "Default" fits the port; a named
    // microphone cannot be met and fails.
    if (port.dataSources.empty()) {
        if (requiredAudioInputDataSource && *requiredAudioInputDataSource != kDefault) {
            setErrorMessage(
                audio::textFormat("Microphone options exist for '%s', none have been selected", required.c_str()));
            return false;
        }
        checkPattern = false;
    } else if (!requiredAudioInputDataSource) {
        setErrorMessage(
            audio::textFormat("Microphone options exist for '%s', none have been selected", required.c_str()));
        return false;
    } else {
        // "Default" means the microphone the port has selected now, so it turns into that name and
        // nothing is left to change. If the port has none selected, `wanted` becomes empty and
        // `ds` null.
        std::optional<std::string> wanted = *requiredAudioInputDataSource;
        if (*wanted == kDefault)
            wanted = port.selectedDataSource;
        const AudioDataSourceDescription* ds = wanted ? port.dataSourceNamed(*wanted) : nullptr;
        // With `ds` null, or with the wanted microphone selected already, no request is made and
        // the method succeeds with the selection as it stands.
        if (ds && port.selectedDataSource != ds->dataSourceName) {
            const std::string name = ds->dataSourceName;
            std::error_code ec;
            if (!session_.setPreferredDataSource(port, name, &ec)) {
                setErrorMessage(audio::textFormat("Could not set '%s' as preferred microphone. Error: %s", name.c_str(),
                                                  frame::Common::getErrorDetails(ec).c_str()));
                return false;
            }
            // `port` is a copy made before the request and would go on showing the old microphone,
            // so the device is looked up again in the route through `matched`.
            auto selected = [&] {
                auto p = routeInputOf(session_, matched);
                return p && p->selectedDataSource == name;
            };
            // At most nine waits of 0.1, with a last look after them; a port that leaves the route
            // meanwhile counts as not selected.
            for (int i = 0; i < 9 && !selected(); ++i)
                waitBriefly(0.1);
            if (!selected()) {
                setErrorMessage(
                    audio::textFormat("'%s' was not set as preferred microphone after waiting.", name.c_str()));
                return false;
            }
        }
    }
    return true;
}

bool RozeAudioSession::selectRequiredDirection(const std::string& portName, const AudioPortDescription& matched,
                                               const std::optional<std::string>& requiredAudioInputPolarPattern) {
    // The direction of the selected microphone.
    std::optional<AudioPortDescription> port = routeInputOf(session_, matched);
    // `ds` points into the copy held by `port`, so `port` has to stay alive and unchanged while
    // `ds` is used. The route is read again here because the microphone step may just have changed
    // the selection.
    const AudioDataSourceDescription* ds = port ? port->selectedDataSourceDescription() : nullptr;
    // Takes in three cases: the port is no longer in the route, it has no selected microphone, or
    // that microphone offers no directions. Only a named direction fails then; no choice or
    // "Default" passes.
    if (!ds || ds->supportedPolarPatterns.empty()) {
        if (requiredAudioInputPolarPattern && *requiredAudioInputPolarPattern != kDefault) {
            setErrorMessage(audio::textFormat("No directions exist but '%s' is set as the preferred direction",
                                              requiredAudioInputPolarPattern->c_str()));
            return false;
        }
    } else if (!requiredAudioInputPolarPattern) {
        setErrorMessage(
            audio::textFormat("Direction options exist for '%s', none have been selected", portName.c_str()));
        return false;
    } else {
        // "Default" turns into the direction selected now, which makes the comparison below equal,
        // so no request is sent.
        std::optional<std::string> pattern = *requiredAudioInputPolarPattern;
        if (*pattern == kDefault)
            pattern = ds->selectedPolarPattern;
        const auto& supported = ds->supportedPolarPatterns;
        if (pattern && ds->selectedPolarPattern != pattern) {
            if (std::find(supported.begin(), supported.end(), *pattern) == supported.end()) {
                // A direction the microphone does not offer is not fatal: it is logged, the
                // present direction stays and the method returns true. A supported one that is
                // refused or does not take effect does fail.
                ADX_LOG("%s was not a supported polar pattern for %s", pattern->c_str(), ds->dataSourceName.c_str());
            } else {
                const std::string dsName = ds->dataSourceName;
                std::error_code ec;
                if (!session_.setPreferredPolarPattern(*port, dsName, *pattern, &ec)) {
                    setErrorMessage(audio::textFormat("Could not set '%s' as preferred direction. Error: %s",
                                                      pattern->c_str(), frame::Common::getErrorDetails(ec).c_str()));
                    return false;
                }
                // Looks the microphone up by name rather than taking the selected one, so the
                // direction is read from the very microphone the request was made for.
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
    return true;
}

// The stored name may be that of a port or of one of its data sources, so either counts as
// present. Any output in the route will do, not just the first.
bool RozeAudioSession::isRequiredOutputAvailable(const std::string& requiredAudioOutputPort) {
    auto outputs = session_.currentRoute().outputs;
    if (outputs.empty()) {
        setErrorMessage(std::string("There is no speaker to play through"));
        return false;
    }
    for (const auto& p : outputs) {
        if (p.portName == requiredAudioOutputPort)
            return true;
        for (const auto& ds : p.dataSources)
            if (ds.dataSourceName == requiredAudioOutputPort)
                return true;
    }
    setErrorMessage(audio::textFormat("The output: '%s' was not available", requiredAudioOutputPort.c_str()));
    return false;
}

// Builds the text from the live session at each call; it neither reads nor changes the field that
// setCurrentRouteLogString stores.
std::string RozeAudioSession::currentRouteLogString() {
    AudioRouteDescription route = session_.currentRoute();
    std::vector<SettingElement> inputs(route.inputs.begin(), route.inputs.end());
    std::vector<SettingElement> outputs(route.outputs.begin(), route.outputs.end());
    auto source = session_.inputDataSource();
    // An absent data source or pattern is passed on as an empty value, so the line keeps its four
    // parts even when the route has no input.
    SettingValue sourceValue = source ? SettingValue(*source) : SettingValue(std::monostate{});
    SettingValue pattern = source && source->selectedPolarPattern ? SettingValue(*source->selectedPolarPattern)
                                                                  : SettingValue(std::monostate{});
    // The strings made in the arguments live until the whole statement ends, so their c_str
    // pointers hold while textFormat reads them. Storing such a pointer first and formatting
    // afterwards would leave it dangling.
    return audio::textFormat("==> Current Route. Inputs: %s \tData Source: %s \tPolar Pattern: %s \tOutputs: %s",
                  getKeyValueString(SettingValue(inputs)).value_or("(null)").c_str(),
                  getKeyValueString(sourceValue).value_or("(null)").c_str(),
                  getKeyValueString(pattern).value_or("(null)").c_str(),
                  getKeyValueString(SettingValue(outputs)).value_or("(null)").c_str());
}

// Takes the lock that guards the remembered route fields too, so it must not be called by code
// already holding `fieldsM_`.
void RozeAudioSession::setCurrentRouteLogString(const std::string& text) {
    std::lock_guard lock(fieldsM_);
    currentRouteLogString_ = text;
}

} // namespace audio

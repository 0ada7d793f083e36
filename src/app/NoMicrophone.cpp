/*
 * Words the refusal from the device's problem and the sample's path, and settles by a file system
 * lookup whether an input is that sample.
 */
#include "app/NoMicrophone.h"

#include "platform/audio/AudioDeviceFactory.h"
#include "screens/monitor/SoundStartRules.h"

#include <filesystem>

namespace app::no_microphone {

std::string refusal(std::optional<platform::audio::CaptureStartProblem> problem, const std::string& samplePath) {
    const auto missing = problem.value_or(platform::audio::CaptureStartProblem::NoMicrophone);
    std::string text = "no monitoring session was started, and nothing was recorded: " +
                       screens::sound_start::terminalWords(missing);
    if (!samplePath.empty())
        text += " To try it without a microphone, give it a recording to listen to: --audio-input \"file:" +
                samplePath + "\".";
    return text;
}

bool namesPackagedSample(const std::string& input, const std::string& samplePath) {
    using platform::audio::AudioDeviceFactory;
    const std::string prefix = AudioDeviceFactory::kFilePrefix;
    // Searching from position 0 only makes this a starts-with test: "default" or a bare path
    // without the prefix never matches.
    if (samplePath.empty() || input.rfind(prefix, 0) != 0)
        return false;
    std::error_code ec;
    // With `ec` given, a recording that does not exist counts as no match instead of throwing;
    // links to the sample do match.
    return std::filesystem::equivalent(input.substr(prefix.size()), samplePath, ec) && !ec;
}

} // namespace app::no_microphone

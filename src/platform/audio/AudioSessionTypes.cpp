/*
 * Turns audio status codes into std::error_code values with readable text, and answers small
 * questions about categories and ports. A status goes through makeSessionError into the one shared
 * category object, whose message() later supplies the words. The port helpers only read the
 * records they are given.
 */
#include "platform/audio/AudioSessionTypes.h"

namespace platform::audio {
namespace {

class SessionErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "AudioSession"; }
    std::string message(int code) const override {
        switch (code) {
        case kSessionErrorMediaServicesFailed:
            return "The audio server is not running or has failed.";
        case kSessionErrorIsBusy:
            return "The audio session is still playing or recording.";
        case kSessionErrorIncompatibleCategory:
            return "The session's category does not allow this operation.";
        case kSessionErrorCannotStartRecording:
            return "Recording cannot start.";
        case kSessionErrorResourceNotAvailable:
            return "The audio device is not available.";
        case kParamErr:
            return "An illegal value was given.";
        case kSessionErrorUnspecified:
            return "An unspecified audio error has occurred.";
        default:
            // The I/O unit's codes have no case of their own and end here, so -10879 reads
            // "(AudioSession error -10879.)".
            return "The operation couldn't be completed. (AudioSession error " + std::to_string(code) + ".)";
        }
    }
};

} // namespace

// Error categories compare by address, so every code must refer to this single object.
const std::error_category& audioSessionErrorCategory() {
    static const SessionErrorCategory category;
    return category;
}

// kNoErr gives an error_code that tests false, that is, no error.
std::error_code makeSessionError(OSStatus status) {
    return {status, audioSessionErrorCategory()};
}

// An unknown or empty category allows neither input nor output.
bool categoryAllowsInput(std::string_view category) {
    return category == kCategoryPlayAndRecord || category == kCategoryRecord;
}

bool categoryAllowsOutput(std::string_view category) {
    return category == kCategoryPlayAndRecord || category == kCategoryPlayback || category == kCategorySoloAmbient;
}

// The first match wins. The pointer leads into this port's own dataSources, so it must not outlive
// the port or a change to that vector.
const AudioDataSourceDescription* AudioPortDescription::dataSourceNamed(const std::string& name) const {
    for (const auto& ds : dataSources)
        if (ds.dataSourceName == name)
            return &ds;
    return nullptr;
}

// Null also when the selected name is not among dataSources.
const AudioDataSourceDescription* AudioPortDescription::selectedDataSourceDescription() const {
    return selectedDataSource ? dataSourceNamed(*selectedDataSource) : nullptr;
}

std::string describePorts(const std::vector<AudioPortDescription>& ports) {
    std::string text;
    for (const auto& p : ports) {
        // Even a nameless port adds "()", so empty text means the first port.
        if (!text.empty())
            text += ", ";
        text += p.portName + "(" + p.portType + ")";
    }
    return text;
}

} // namespace platform::audio

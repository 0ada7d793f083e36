/*
 * Turns the two audio option strings into either a device or an error text. Every refused pairing
 * returns before a device is made, and the output path is checked first, so a bad WAV name is
 * reported even when the input is wrong too.
 */
#include "platform/audio/AudioDeviceFactory.h"

#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/PortAudioDevice.h"

#include <algorithm>
#include <cctype>

namespace platform::audio {
namespace {

bool hasPrefix(const std::string& s, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

bool endsWithWav(const std::string& path) {
    // Without this guard size() - 4 would wrap around for a shorter path and substr would throw.
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // Lower-casing lets "take.WAV" pass. The unsigned char parameter matters because tolower is
    // undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

} // namespace

AudioDeviceFactory::Result AudioDeviceFactory::make(const std::string& input, const std::string& output) {
    Result r;
    const bool fileIn = hasPrefix(input, kFilePrefix);
    const bool fileOut = hasPrefix(output, kFilePrefix);
    std::string outPath;
    if (fileOut) {
        outPath = output.substr(std::char_traits<char>::length(kFilePrefix));
        if (outPath.empty() || !endsWithWav(outPath)) {
            r.error = "--audio-output file: needs a path ending in .wav, got '" + output + "'";
            return r;
        }
    }
    if (fileIn) {
        std::string inPath = input.substr(std::char_traits<char>::length(kFilePrefix));
        if (inPath.empty()) {
            r.error = "--audio-input file: needs the path of a recording";
            return r;
        }
        // "default" is refused here as well; only an empty output or "none" passes without a file.
        if (!fileOut && !output.empty() && output != "none") {
            r.error = "A recording as audio input plays to 'none' or to 'file:PATH.wav', not to '" + output + "'";
            return r;
        }
        r.device = FileAudioDevice::make(inPath, outPath, &r.error);
        return r;
    }
    if (fileOut) {
        r.error = "Playback to a WAV file needs a recording as audio input (--audio-input file:PATH)";
        return r;
    }
    std::string error;
    auto device = PortAudioDevice::make(input, output, &error);
    // The error text decides, not the pointer: with a text set, device stays null and the Result
    // tests false.
    if (!error.empty()) {
        r.error = error;
        return r;
    }
    r.device = device;
    return r;
}

} // namespace platform::audio

#include "app/LaunchOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace app {
namespace {

constexpr const char* kFilePrefix = "file:";

bool hasPrefix(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

std::variant<LaunchOptions, LaunchOptions::UsageError> LaunchOptions::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return parse(arguments);
}

std::variant<LaunchOptions, LaunchOptions::UsageError> LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions o;
    auto error = [](std::string text) {
        return UsageError{"tessivon: " + std::move(text) + "\nTry 'tessivon --help'."};
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        std::optional<std::string> inlineValue;
        if (hasPrefix(arg, "--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // The value of an option that takes one: after "=" or the next argument.
        auto value = [&](std::string& out) -> std::optional<UsageError> {
            if (inlineValue) {
                out = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                out = arguments[++i];
            } else {
                return error("option '" + arg + "' needs a value");
            }
            if (out.empty())
                return error("option '" + arg + "' needs a value");
            return std::nullopt;
        };
        auto flag = [&](bool& out) -> std::optional<UsageError> {
            if (inlineValue)
                return error("option '" + arg + "' takes no value");
            out = true;
            return std::nullopt;
        };

        std::optional<UsageError> problem;
        std::string text;
        if (arg == "--audio-input") {
            if (!(problem = value(text))) {
                if (text == kFilePrefix)
                    problem = error("--audio-input file: needs the path of a recording");
                o.audioInput = text;
            }
        } else if (arg == "--audio-output") {
            if (!(problem = value(text)))
                o.audioOutput = text;
        } else if (arg == "--data-dir") {
            if (!(problem = value(text)))
                o.dataDir = text;
        } else if (arg == "--cloud-dir") {
            if (!(problem = value(text)))
                o.cloudDir = text;
        } else if (arg == "--speed") {
            if (!(problem = value(text))) {
                char* end = nullptr;
                errno = 0;
                const double v = std::strtod(text.c_str(), &end);
                if (errno || end == text.c_str() || *end || !std::isfinite(v) || v <= 0 || v > 1000)
                    problem = error("--speed needs a number above 0 and at most 1000, not '" + text + "'");
                else
                    o.speed = v;
            }
        } else if (arg == "--headless") {
            problem = flag(o.headless);
        } else if (arg == "--monitor") {
            problem = flag(o.monitor);
        } else if (arg == "--help" || arg == "-h") {
            problem = flag(o.help);
        } else if (arg == "--version") {
            problem = flag(o.version);
        } else if (hasPrefix(arg, "-")) {
            problem = error("unknown option '" + arg + "'");
        } else {
            problem = error("unexpected argument '" + arg + "'");
        }
        if (problem)
            return *problem;
    }
    return o;
}

std::string LaunchOptions::usage() {
    return "Usage: tessivon [options]\n"
           "Watches over a dog left alone: listens, recognises barking, records the session and\n"
           "corrects the barking by the owner's rules.\n"
           "\n"
           "Options:\n"
           "  --audio-input DEVICE     the capture device to listen on, or file:PATH to play a\n"
           "                           recording in the microphone's place (default: the system's\n"
           "                           capture device; the packaged sample when there is none)\n"
           "  --audio-output DEVICE    the playback device, none, or file:PATH.wav to write the\n"
           "                           corrections to a WAV file\n"
           "  --data-dir DIR           keep settings, recordings and caches below DIR\n"
           "  --cloud-dir DIR          the folder a sync tool shares with a second machine\n"
           "  --headless               no window\n"
           "  --monitor                start a monitoring session at launch\n"
           "  --speed N                play a recording input N times faster than real time\n"
           "  --help                   show this text\n"
           "  --version                show the version\n"
           "\n"
           "Exit status: 0 on success, 1 when the job failed, 2 on a usage error.\n";
}

std::string LaunchOptions::versionText() {
    return std::string("tessivon ") + TESSIVON_VERSION;
}

bool LaunchOptions::isFileInput() const {
    return audioInput && hasPrefix(*audioInput, kFilePrefix);
}

std::string LaunchOptions::fileInputPath() const {
    return isFileInput() ? audioInput->substr(std::char_traits<char>::length(kFilePrefix)) : std::string();
}

} // namespace app

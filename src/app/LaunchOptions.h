#pragma once
// The command line of `tessivon`: what Linux needs that a phone does not (audio devices or a
// recording as the microphone, folders, no window, monitoring at launch, faster time).

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

class LaunchOptions {
public:
    std::optional<std::string> audioInput;  // a device name, or "file:PATH"
    std::optional<std::string> audioOutput; // a device name, "none", or "file:PATH.wav"
    std::optional<std::string> dataDir;
    std::optional<std::string> cloudDir;
    bool headless = false;
    bool monitor = false;
    double speed = 1.0;
    // --feed on|off: the snapshot feed to the viewer, stored as the settings' own tick box.
    std::optional<bool> feed;
    // --use-folder recordings|cloud: the folder taken as it is, when the start said it does not
    // hold the mark the program wrote on it (or holds another).
    bool useRecordingsFolderAsIs = false;
    bool useCloudFolderAsIs = false;
    // The log on the terminal as well as in its file.
    bool verbose = false;
    bool help = false;
    bool version = false;

    // A usage error: the text to print (the program exits with kUsageExitCode).
    struct UsageError {
        std::string message;
    };
    static constexpr int kUsageExitCode = 2;

    // The options of `arguments` (without the program's name). Both "--name value" and
    // "--name=value" are accepted.
    static std::variant<LaunchOptions, UsageError> parse(const std::vector<std::string>& arguments);
    static std::variant<LaunchOptions, UsageError> parse(int argc, const char* const* argv);

    // The text of --help.
    static std::string usage();
    // "tessivon VERSION".
    static std::string versionText();

    // Whether the input is a recording ("file:PATH"), and its path.
    bool isFileInput() const;
    std::string fileInputPath() const;
};

} // namespace app

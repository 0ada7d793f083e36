/*
 * Turns the command line into a LaunchOptions value or a single usage error, and supplies the help
 * and version texts. The argc/argv overload only builds a list of strings; the overload that takes
 * the list does the work in one pass, splitting "--name=value", matching the name and storing what
 * it finds in a local LaunchOptions that is returned only if every argument was accepted. Nothing
 * is printed and no file or device is touched here, so it can run before anything else is set up.
 * The file-input queries read the stored audio input again with the same prefix test that parsing
 * relies on.
 */
#include "app/LaunchOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace app {
namespace {

// Shared by the parser's check for an empty path and by both file-input queries, so all of them
// agree on what counts as a recording.
constexpr const char* kFilePrefix = "file:";

bool hasPrefix(const std::string& s, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not scanned. A string shorter than the prefix gives false.
    return s.rfind(prefix, 0) == 0;
}

} // namespace

std::variant<LaunchOptions, LaunchOptions::UsageError> LaunchOptions::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's name; with argc 0 the loop does not run. A null entry
    // becomes an empty string, because a std::string must not be built from a null pointer; the
    // parser then refuses it as an unexpected argument.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return parse(arguments);
}

// The first problem ends the parse, so one message is reported however many arguments are wrong.
// An option given twice keeps its later value: "--speed 2 --speed 4" gives 4.
std::variant<LaunchOptions, LaunchOptions::UsageError> LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions o;
    // The text has no newline at its end; Launcher::run adds it when printing.
    auto error = [](std::string text) {
        return UsageError{"tessivon: " + std::move(text) + "\nTry 'tessivon --help'."};
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        // Kept apart from an empty string: "--data-dir=" has an inline value that is empty, while
        // "--data-dir" has none and looks to the next argument.
        std::optional<std::string> inlineValue;
        if (hasPrefix(arg, "--")) {
            // Cuts at the first "=", so a value may contain more of them: "--data-dir=/a=b" gives
            // the name "--data-dir" and the value "/a=b".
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
                // Moves the loop's own index, captured by reference, so that the value is not read
                // again as an argument. It is taken whatever it looks like, even with a leading
                // dash.
                out = arguments[++i];
            } else {
                return error("option '" + arg + "' needs a value");
            }
            // Covers both forms: "--data-dir=" and an empty argument after "--data-dir".
            if (out.empty())
                return error("option '" + arg + "' needs a value");
            return std::nullopt;
        };
        auto flag = [&](bool& out) -> std::optional<UsageError> {
            // Any "=" is refused, so "--verbose=off" is an error and cannot switch the flag on by
            // mistake.
            if (inlineValue)
                return error("option '" + arg + "' takes no value");
            out = true;
            return std::nullopt;
        };

        std::optional<UsageError> problem;
        std::string text;
        if (arg == "--audio-input") {
            // The assignment is intended: an empty optional means the value was read, and a filled
            // one is the error returned at the end of the pass.
            if (!(problem = value(text))) {
                if (text == kFilePrefix)
                    problem = error("--audio-input file: needs the path of a recording");
                // Also reached after the refusal above, without effect, since the error is
                // returned in place of the options.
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
                // strtod reports a range error only through errno and does not clear it on
                // success, so an older error would otherwise be taken for this one.
                errno = 0;
                const double v = std::strtod(text.c_str(), &end);
                // In order: out of range, no number at all, text left over ("2x"), then "inf" and
                // "nan", which strtod accepts. NaN needs the isfinite test because both
                // comparisons are false for it. "0.5" and "1000" pass.
                if (errno || end == text.c_str() || *end || !std::isfinite(v) || v <= 0 || v > 1000)
                    problem = error("--speed needs a number above 0 and at most 1000, not '" + text + "'");
                else
                    o.speed = v;
            }
        } else if (arg == "--feed") {
            // The field stays empty when the option is absent, which differs from "off":
            // Launcher::storeFeedChoice writes the setting only when a choice was given.
            if (!(problem = value(text))) {
                if (text == "on")
                    o.feed = true;
                else if (text == "off")
                    o.feed = false;
                else
                    problem = error("--feed needs on or off, not '" + text + "'");
            }
        } else if (arg == "--use-folder") {
            // Each folder has its own flag, so giving the option twice, once per folder, takes
            // both.
            if (!(problem = value(text))) {
                if (text == "recordings")
                    o.useRecordingsFolderAsIs = true;
                else if (text == "cloud")
                    o.useCloudFolderAsIs = true;
                else
                    problem = error("--use-folder needs recordings or cloud, not '" + text + "'");
            }
        } else if (arg == "--verbose") {
            problem = flag(o.verbose);
        } else if (arg == "--headless") {
            problem = flag(o.headless);
        } else if (arg == "--monitor") {
            problem = flag(o.monitor);
        } else if (arg == "--help" || arg == "-h") {
            // Only sets the flag; parsing goes on, so a wrong argument after --help still gives a
            // usage error instead of the help.
            problem = flag(o.help);
        } else if (arg == "--version") {
            problem = flag(o.version);
        } else if (hasPrefix(arg, "-")) {
            // Must follow the known options, which all begin with a dash too. The name is reported
            // without its value: "--foo=1" is named as '--foo'.
            problem = error("unknown option '" + arg + "'");
        } else {
            problem = error("unexpected argument '" + arg + "'");
        }
        if (problem)
            return *problem;
    }
    // Options are not checked against each other here: "--speed 2" parses without a recording as
    // input.
    return o;
}

std::string LaunchOptions::usage() {
    // Written by hand, apart from the parser's chain of names: an option added or changed there
    // has to be changed here too. The text ends with its own newline, so the caller adds none.
    return "Usage: tessivon [options]\n"
           "Watches over a dog left alone: listens, recognises barking, records the session and\n"
           "corrects the barking by the owner's rules.\n"
           "\n"
           "With a display, tessivon opens its window; the owner starts a session with Monitor.\n"
           "With --headless or --monitor (or without a display) there is no window: --monitor\n"
           "starts one session at launch and prints its summary when it ends.\n"
           "\n"
           "Options (W: acts in the window, H: acts without a window):\n"
           "  --audio-input DEVICE   W H  the microphone to listen on, by the name Monitor Set-up\n"
           "                              shows for it or by the sound server's own name for it\n"
           "                              (kept as the choice of microphone, as Monitor Set-up\n"
           "                              keeps it); or file:PATH to play a recording in the\n"
           "                              microphone's place (default: the system's microphone;\n"
           "                              with none, --monitor starts no session and says why)\n"
           "  --audio-output DEVICE  W H  the sound output, by the name the program shows for it\n"
           "                              or by the sound server's own name for it; none; or\n"
           "                              file:PATH.wav to write the corrections to a WAV file (a\n"
           "                              recording as the input plays to none unless a WAV file\n"
           "                              is named). A device name that is not there is refused,\n"
           "                              with the names there are; so is a name two devices\n"
           "                              share (a usage error): give the server's own name\n"
           "  --speed N              W H  play a recording input N times faster than real time\n"
           "                              (needs --audio-input file:PATH)\n"
           "  --data-dir DIR         W H  keep settings, recordings, caches and the log below DIR\n"
           "  --cloud-dir DIR        W H  the folder a sync tool shares with a second machine\n"
           "  --feed on|off          W H  feed snapshots of each session to the viewer through the\n"
           "                              cloud folder (stored, as the Settings tick box\n"
           "                              \"Remote monitoring\"; off until switched on)\n"
           "  --use-folder recordings|cloud\n"
           "                         W H  take the recordings folder (or the cloud folder) as it\n"
           "                              is, when the start said it does not hold the mark the\n"
           "                              program wrote on it or holds another (a disk or share\n"
           "                              made anew): the mark it holds is noted, or one written\n"
           "  --headless               H  no window, even with a display\n"
           "  --monitor                H  start a monitoring session at launch, without a window\n"
           "  --verbose              W H  show the log here as well as in its file\n"
           "  --help                      show this text\n"
           "  --version                   show the version\n"
           "\n"
           "A session ends by itself when a recording input has played to its end, in the window\n"
           "as without one: it is finalised (without a window, its summary is printed). Earlier,\n"
           "in the window Stop Monitoring or closing the window ends it; without a window Ctrl-C\n"
           "(SIGINT), SIGTERM or the terminal closing (SIGHUP) does, as do SIGQUIT, SIGUSR1 and\n"
           "SIGUSR2, and a second signal stops at once. A closed output (a pipe whose reader\n"
           "went away) ends nothing: the session goes on and is finalised.\n"
           "\n"
           "The viewer: on a second machine, open the window with --cloud-dir on the same shared\n"
           "folder. While a session is fed, the title screen shows a button with the monitoring\n"
           "machine's name; it opens the viewer.\n"
           "\n"
           "To try the program on a recording, in the window:\n"
           "  tessivon --audio-input file:PATH --audio-output file:/tmp/corrections.wav\n"
           "\n"
           "The log is written to Logs/tessivon.log in the data folder (readable by you only;\n"
           "the data folder is --data-dir, else $XDG_DATA_HOME/tessivon or\n"
           "~/.local/share/tessivon); the terminal shows the summary and errors.\n"
           "\n"
           "Exit status: 0 on success, 1 when the job failed, 2 on a usage error. In the window\n"
           "too: when a fault cut a session short (the sound server lost), the program exits 1\n"
           "however its window is closed; after a session long enough to keep, it closes itself\n"
           "once the alerts have been answered.\n";
}

std::string LaunchOptions::versionText() {
    // The std::string comes first so that + joins text. No newline here, unlike usage(): the
    // caller ends the line.
    return std::string("tessivon ") + TESSIVON_VERSION;
}

bool LaunchOptions::isFileInput() const {
    // The optional is tested before it is read, as reading an empty one is undefined.
    return audioInput && hasPrefix(*audioInput, kFilePrefix);
}

std::string LaunchOptions::fileInputPath() const {
    // Drops the five characters of the prefix: "file:/tmp/a.wav" gives "/tmp/a.wav". A device
    // name, or no input at all, gives an empty string.
    return isFileInput() ? audioInput->substr(std::char_traits<char>::length(kFilePrefix)) : std::string();
}

} // namespace app

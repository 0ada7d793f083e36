// The program run as a person runs it from a terminal, on a private sound server with two
// microphones (a 440 Hz one, the server's default, and a 3,217 Hz one): --audio-input takes the
// name Monitor Set-up shows for a microphone as well as the server's own, and the session listens
// to that one, even where an earlier choice of the other is stored; a name that is not there, for
// the input or the output, is refused with the names there are, in words about what was given.

#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ChildProgram;
using testsupport::PulseAudioServer;

namespace {

constexpr const char* kTwoMicrophones =
    "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
    "load-module module-sine-source source_name=room_mic rate=48000 frequency=440\n"
    "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217\n"
    "set-default-sink tessivon_sink\n"
    "set-default-source room_mic\n";

class MicrophoneByItsName : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (PulseAudioServer::findProgram("pactl").empty())
            GTEST_SKIP() << "pactl is not installed";
        if (!server_.start(&why, kTwoMicrophones))
            GTEST_SKIP() << "No PulseAudio here: " << why;
        root_ = testsupport::makeTempDir("microphone-by-name");
    }

    std::string pactl(const std::string& args) const {
        std::string out;
        if (FILE* f = popen(("pactl -s " + server_.address() + " " + args + " 2>/dev/null").c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f))
                out += line;
            pclose(f);
        }
        return out;
    }
    // The server's name and description of every source, as the server lists them.
    std::vector<std::pair<std::string, std::string>> sources() const {
        std::vector<std::pair<std::string, std::string>> found;
        std::istringstream in(pactl("list sources"));
        std::string line, name;
        while (std::getline(in, line)) {
            const auto text = line.substr(
                line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t"));
            if (text.rfind("Name: ", 0) == 0)
                name = text.substr(6);
            else if (text.rfind("Description: ", 0) == 0)
                found.emplace_back(name, text.substr(13));
        }
        return found;
    }
    std::string descriptionOf(const std::string& source) const {
        for (const auto& [name, description] : sources())
            if (name == source)
                return description;
        return {};
    }
    // The server's index of a source ("" when it has none).
    std::string indexOf(const std::string& source) const {
        std::istringstream in(pactl("list short sources"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (name == source)
                return index;
        }
        return {};
    }
    // The sources the server's capture streams read from, by index.
    std::vector<std::string> capturedSources() const {
        std::vector<std::string> on;
        std::istringstream in(pactl("list short source-outputs"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string index, source;
            fields >> index >> source;
            if (!source.empty())
                on.push_back(source);
        }
        return on;
    }

    // A data folder whose owner chose the room's microphone in Monitor Set-up earlier.
    std::string dataFolderChoosingTheRoom(const std::string& name) const {
        const fs::path data = fs::path(root_) / name;
        fs::create_directories(data / "settings");
        platform::UserDefaults store((data / "settings" / "settings.sqlite").string());
        store.setString("PreferredAudioInputPort", descriptionOf("room_mic"));
        store.setString("PreferredAudioInputDataSource", "Default");
        store.synchronize();
        return data.string();
    }

    ChildProgram::Launch launch(const std::vector<std::string>& args, const std::string& name) const {
        std::vector<std::string> argv{TESSIVON_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProgram::Launch{
            argv,
            {"HOME=" + root_, "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
             "PULSE_SERVER=" + server_.address()},
            {"DISPLAY", "WAYLAND_DISPLAY", "TESSIVON_HOME", "XDG_RUNTIME_DIR", "PULSE_SINK", "PULSE_SOURCE"},
            root_ + "/" + name + ".stdout",
            root_ + "/" + name + ".stderr"};
    }

    PulseAudioServer server_;
    std::string root_;
};

} // namespace

// "--audio-input OtherMic", a name Monitor Set-up showed, was refused with "no capture device
// named" and no list: only PortAudio's "pulse" and "default" were taken.
TEST_F(MicrophoneByItsName, TheShownNameOrTheServersOwnIsTheMicrophoneHeard) {
    const std::string other = descriptionOf("other_mic");
    const std::string otherIndex = indexOf("other_mic");
    ASSERT_FALSE(other.empty() || otherIndex.empty()) << pactl("list sources");
    for (const std::string& given : {other, std::string("other_mic")}) {
        SCOPED_TRACE(given);
        const std::string data = dataFolderChoosingTheRoom(given == other ? "shown" : "own");
        ChildProgram child(
            launch({"--headless", "--monitor", "--data-dir", data, "--audio-input", given, "--audio-output", "none"},
                   given == other ? "shown" : "own"));
        ASSERT_GT(child.pid(), 0);
        // The session listens, and only to the microphone named.
        const bool heard = child.waitUntil([&] {
            const auto on = capturedSources();
            return !on.empty() && std::all_of(on.begin(), on.end(), [&](const auto& s) { return s == otherIndex; });
        });
        const auto on = capturedSources();
        const int status = child.stop(SIGINT);
        EXPECT_TRUE(heard) << "capture streams on sources " << testing::PrintToString(on) << " (other_mic is "
                           << otherIndex << ")\nstdout:\n"
                           << child.out() << "\nstderr:\n"
                           << child.err();
        EXPECT_EQ(child.err().find("no microphone named"), std::string::npos) << child.err();
        EXPECT_GE(status, 0);
    }
}

// A wrong name gave no list of the names there are; "--audio-output Speaker" was taken; and
// "--audio-output Bogus" with a microphone spoke of a recording that nobody had given.
TEST_F(MicrophoneByItsName, AWrongNameIsRefusedWithTheNamesThereAre) {
    const std::string room = descriptionOf("room_mic");
    const std::string other = descriptionOf("other_mic");
    const std::string sink = pactl("list sinks").find("Null Output") != std::string::npos ? "Null Output" : "";
    ASSERT_FALSE(room.empty() || other.empty());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {{"--audio-input", "OtherMic"},
         {"--audio-input: there is no microphone named 'OtherMic'.", "'" + room + "' (or 'room_mic')",
          "'" + other + "' (or 'other_mic')"}},
        {{"--audio-output", "Speaker"},
         {"--audio-output: there is no sound output named 'Speaker'.", "'" + sink + "' (or 'tessivon_sink')"}},
        {{"--audio-output", "Bogus"},
         {"--audio-output: there is no sound output named 'Bogus'.", "'" + sink + "' (or 'tessivon_sink')"}},
        {{"--audio-input", other, "--audio-output", "Bogus"},
         {"--audio-output: there is no sound output named 'Bogus'."}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args{"--headless", "--monitor", "--data-dir", root_ + "/data"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProgram child(launch(args, "wrong-" + std::to_string(run++)));
        ASSERT_GT(child.pid(), 0);
        const int status = child.waitForExit();
        if (status < 0)
            child.killOutright();
        // A usage error, as --help gives its status.
        EXPECT_EQ(status, 2) << child.err();
        const std::string err = child.err();
        for (const auto& s : c.says)
            EXPECT_NE(err.find(s), std::string::npos) << "missing: " << s << "\n" << err;
        for (const char* untrue :
             {"recording as audio input", "plays to 'none'", "there is no capture device", "packaged sample"})
            EXPECT_EQ(err.find(untrue), std::string::npos) << untrue << "\n" << err;
        EXPECT_EQ(child.out().find("Monitoring session"), std::string::npos) << child.out();
    }
}

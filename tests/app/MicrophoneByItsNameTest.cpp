// The program run as a person runs it from a terminal, on a private sound server with two
// microphones (a 440 Hz one, the server's default, and a 3,217 Hz one): --audio-input takes the
// name Monitor Set-up shows for a microphone as well as the server's own, and the session listens
// to that one, even where an earlier choice of the other is stored; a name that is not there, for
// the input or the output, is refused with the names there are, in words about what was given.

#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include "platform/UserDefaults.h"
#include "platform/media/MediaReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    virtual const char* modules() const { return kTwoMicrophones; }
    void SetUp() override {
        std::string why;
        if (PulseAudioServer::findProgram("pactl").empty())
            GTEST_SKIP() << "pactl is not installed";
        if (!server_.start(&why, modules()))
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

namespace {

// Two identical USB microphones, which the server describes alike: the room's (440 Hz, the
// server's default) and the other (3,217 Hz).
constexpr const char* kTwinMicrophones =
    "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
    "load-module module-sine-source source_name=room_mic rate=48000 frequency=440 "
    "source_properties=device.description=USB_Microphone\n"
    "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217 "
    "source_properties=device.description=USB_Microphone\n"
    "set-default-sink tessivon_sink\n"
    "set-default-source room_mic\n";

class MicrophonesWithOneName : public MicrophoneByItsName {
protected:
    const char* modules() const override { return kTwinMicrophones; }

    // The pitch of the session's recording as written so far, from the zero crossings of its
    // second second; 0 until it holds two seconds.
    static double pitchOfRecordingIn(const std::string& data) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".m4a")
                continue;
            auto opened = platform::media::MediaReader::open(it->path().string());
            if (!opened || opened.reader->sampleRate() <= 0)
                continue;
            auto& reader = *opened.reader;
            const std::int64_t rate = reader.sampleRate();
            if (reader.lengthFrames() < 2 * rate || !reader.seek(rate))
                continue;
            const int channels = std::max(1, reader.channels());
            std::vector<float> samples(static_cast<std::size_t>(rate * channels));
            const std::int64_t got = reader.read(samples.data(), rate);
            if (got < rate / 2)
                continue;
            int crossings = 0;
            for (std::int64_t i = 1; i < got; ++i)
                crossings += (samples[std::size_t(i * channels)] >= 0) != (samples[std::size_t((i - 1) * channels)] >= 0);
            return crossings / 2.0 / (double(got) / double(rate));
        }
        return 0;
    }

    // Runs a monitoring session with `args` until its recording shows its tone; the tone.
    double toneRecorded(const std::vector<std::string>& args, const std::string& data, const std::string& name) {
        std::vector<std::string> all{"--headless", "--monitor", "--data-dir", data, "--audio-output", "none"};
        all.insert(all.end(), args.begin(), args.end());
        ChildProgram child(launch(all, name));
        EXPECT_GT(child.pid(), 0);
        double pitch = 0;
        const bool heard = child.waitUntil([&] { return (pitch = pitchOfRecordingIn(data)) > 0; });
        const int status = child.stop(SIGINT);
        EXPECT_TRUE(heard) << "no recording\nstdout:\n" << child.out() << "\nstderr:\n" << child.err();
        EXPECT_GE(status, 0);
        return pitch;
    }

    static std::string stored(const std::string& data) {
        platform::UserDefaults store((fs::path(data) / "settings" / "settings.sqlite").string());
        return store.stringForKey("PreferredAudioInputPort");
    }
};

} // namespace

// The other microphone named at the launch by the server's own name is the one heard, is kept
// by that name, and is the one heard at the next start without a name. The choice used to be
// kept by the description the two share, and the next start listened to the room's microphone.
TEST_F(MicrophonesWithOneName, TheChosenOneIsHeardAfterARestart) {
    const std::string data = (fs::path(root_) / "twins").string();
    EXPECT_NEAR(toneRecorded({"--audio-input", "other_mic"}, data, "named"), 3217, 150);
    EXPECT_EQ(stored(data), "other_mic");
    EXPECT_NEAR(toneRecorded({}, data, "restarted"), 3217, 150) << "the next start listened to the other twin";
    EXPECT_EQ(stored(data), "other_mic");
}

// The description the two share names neither: it is refused as a usage error, with the names
// that tell them apart. It used to be taken silently for the first of them.
TEST_F(MicrophonesWithOneName, TheSharedNameIsRefusedWithTheNamesThereAre) {
    ChildProgram child(launch({"--headless", "--monitor", "--data-dir", root_ + "/shared", "--audio-input",
                               "USB_Microphone", "--audio-output", "none"},
                              "shared"));
    ASSERT_GT(child.pid(), 0);
    const int status = child.waitForExit();
    if (status < 0)
        child.killOutright();
    EXPECT_EQ(status, 2) << child.err();
    for (const char* says : {"--audio-input: the name 'USB_Microphone' fits 2 microphones",
                             "'USB_Microphone (room_mic)' (or 'room_mic')",
                             "'USB_Microphone (other_mic)' (or 'other_mic')"})
        EXPECT_NE(child.err().find(says), std::string::npos) << "missing: " << says << "\n" << child.err();
    EXPECT_EQ(child.out().find("Monitoring session"), std::string::npos) << child.out();

    // The name Monitor Set-up shows for one of them names it.
    const std::string data = (fs::path(root_) / "shown").string();
    EXPECT_NEAR(toneRecorded({"--audio-input", "USB_Microphone (other_mic)"}, data, "shown"), 3217, 150);
    EXPECT_EQ(stored(data), "other_mic");
}

// A choice an earlier version kept under the description the two share names neither: the
// start says so in the log and goes through Monitor Set-up, whose start keeps the microphone in
// use by its own name, instead of opening the first of the twins as the owner's choice.
TEST_F(MicrophonesWithOneName, AChoiceKeptUnderTheSharedNameIsChosenAgain) {
    const std::string data = (fs::path(root_) / "earlier").string();
    fs::create_directories(fs::path(data) / "settings");
    {
        platform::UserDefaults store((fs::path(data) / "settings" / "settings.sqlite").string());
        store.setString("PreferredAudioInputPort", "USB_Microphone");
        store.setString("PreferredAudioInputDataSource", "Default");
        store.synchronize();
    }
    EXPECT_NEAR(toneRecorded({}, data, "earlier"), 440, 60) << "the server's default microphone";
    EXPECT_EQ(stored(data), "room_mic");
    std::ifstream log(fs::path(data) / "Logs" / "tessivon.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("'USB_Microphone' could be any of 2 microphones of that name"), std::string::npos);
}

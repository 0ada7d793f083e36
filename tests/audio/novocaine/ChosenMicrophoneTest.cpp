// The capture on a private sound server while the server moves it: its default source switched
// (a headset plugged in, the desktop's settings changed), the source it reads taken away and
// brought back, or suspended for a while. Two sine sources stand for the room's microphone
// (440 Hz) and another (3,217 Hz); each block the session receives is told apart by its zero
// crossings.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace enginetest;
namespace pa = platform::audio;

namespace {


constexpr const char* kTwoMicrophones = "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                                        "load-module module-sine-source source_name=room_mic rate=48000 frequency=440\n"
                                        "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217\n"
                                        "set-default-sink tessivon_sink\n"
                                        "set-default-source room_mic\n";

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class ChosenMicrophoneTest : public SoundServerFixture {
protected:
    // Starts the server with `modules` and watches what the device says of the capture's moves;
    // false, with the reason in why_, where no server can run.
    bool start(const char* modules) {
        if (!installDeviceOnServer(&why_, modules))
            return false;
        if (PulseAudioServer::findProgram("pactl").empty()) {
            why_ = "pactl is not installed";
            return false;
        }
        notes_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(pa::kAudioSessionRouteChangeNotification), [this](const platform::Notification& n) {
                auto it = n.userInfo.find(std::string(pa::kAudioSessionRouteChangeCaptureNoteKey));
                if (it == n.userInfo.end())
                    return;
                std::lock_guard lock(m_);
                posted_.push_back(std::any_cast<std::string>(it->second));
            });
        return true;
    }
    void TearDown() override {
        if (engine) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
        }
        notes_ = {};
        SoundServerFixture::TearDown();
    }

    std::optional<pa::AudioPortDescription> port(const std::string& source) {
        for (const auto& p : session().availableInputs())
            if (p.UID == "server:" + source)
                return p;
        return std::nullopt;
    }
    int pactl(const std::string& args) {
        return std::system(("pactl -s " + server.address() + " " + args + " >/dev/null").c_str());
    }
    std::string pactlOutput(const std::string& args) {
        std::string out;
        if (FILE* f = popen(("pactl -s " + server.address() + " " + args).c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f))
                out += line;
            pclose(f);
        }
        return out;
    }
    // The index of the module that made `source`.
    std::string moduleOf(const std::string& source) {
        const std::string list = pactlOutput("list short modules");
        const std::size_t at = list.find("source_name=" + source);
        if (at == std::string::npos)
            return {};
        const std::size_t start = list.rfind('\n', at) == std::string::npos ? 0 : list.rfind('\n', at) + 1;
        return list.substr(start, list.find('\t', start) - start);
    }
    std::vector<std::string> notes() {
        std::lock_guard lock(m_);
        return posted_;
    }
    bool noteContaining(const std::string& words) {
        for (const auto& n : notes())
            if (n.find(words) != std::string::npos)
                return true;
        return false;
    }

    // Monitoring from the session's input, each block sorted by what it holds.
    void startCapture() {
        ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        engine->setInputBlock([this](float* data, std::uint32_t n, std::uint32_t channels) {
            int crossings = 0, silent = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                silent += data[i * channels] == 0.0f;
                if (i > 0)
                    crossings += (data[(i - 1) * channels] < 0) != (data[i * channels] < 0);
            }
            frames += n;
            ++blocks;
            if (!counting.load())
                return;
            // Any part of a block that holds the other tone counts: 440 Hz gives about 19
            // crossings in 1,024 frames, 3,217 Hz about 137.
            if (crossings > 40)
                ++otherBlocks;
            else if (silent < 8 && crossings > 10)
                ++roomBlocks;
            else if (silent == static_cast<int>(n))
                ++silentBlocks;
        });
        engine->play();
        ASSERT_TRUE(engine->playing());
        // The first moments may come from the default source before the stream is moved.
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= 60; }, 20));
        counting = true;
    }
    // Runs until `n` more blocks have come, or 30 s have passed.
    bool blocksPass(std::int64_t n) {
        const std::int64_t from = blocks.load();
        return platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= from + n; }, 30);
    }

    std::atomic<std::int64_t> frames{0}, blocks{0}, roomBlocks{0}, otherBlocks{0}, silentBlocks{0};
    std::atomic<bool> counting{false};
    std::string why_;

private:
    std::mutex m_;
    std::vector<std::string> posted_;
    platform::ObserverToken notes_;
};

} // namespace

// The owner chose the room's microphone; the server's default then moves to another, as when a
// headset is plugged in. The capture stays with the room without a pause, and nothing of the
// other is heard.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneIsKeptWhenTheServerDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t framesBefore = frames.load();
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    ASSERT_TRUE(blocksPass(150)); // about three seconds
    const std::int64_t roomBefore = roomBlocks.load();
    ASSERT_TRUE(blocksPass(50));
    EXPECT_EQ(otherBlocks.load(), 0) << "the other microphone was recorded";
    EXPECT_GT(roomBlocks.load(), roomBefore + 40) << "the room is not heard after the switch";
    const double recorded = static_cast<double>(frames.load() - framesBefore) / 48000.0;
    EXPECT_GT(recorded, secondsSince(begin) - 1.0) << "the capture paused";
    for (const auto& n : notes())
        EXPECT_NE(n.find("and back"), std::string::npos) << n;
}

// No microphone chosen: the session follows the server's default and says which it now hears.
TEST_F(ChosenMicrophoneTest, FollowingTheServerDefaultSaysWhichMicrophoneIsHeard) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    const std::string room = port("room_mic")->portName, other = port("other_mic")->portName;
    startCapture();
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !notes().empty(); }, 20))
        << "nothing said of the change";
    EXPECT_EQ(notes(), std::vector<std::string>{"Microphone changed from '" + room + "' to '" + other + "'"});
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return otherBlocks.load() > 20; }, 20));
}

// The chosen microphone is taken away for a while and comes back: meanwhile the session records
// silence, not the microphone the server moved the stream to, and says so; once it is back the
// capture returns to it. The recording keeps its length all the while.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneUnloadedAndBackIsReplacedBySilenceMeanwhile) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    const std::string room = port("room_mic")->portName;
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const std::string module = moduleOf("room_mic");
    ASSERT_FALSE(module.empty());
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t framesBefore = frames.load();
    ASSERT_EQ(pactl("unload-module " + module), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is gone"); }, 20))
        << "nothing said of the microphone gone";
    ASSERT_TRUE(blocksPass(100));
    EXPECT_GT(silentBlocks.load(), 60);
    ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is back"); }, 20))
        << "nothing said of the microphone back";
    const std::int64_t roomBefore = roomBlocks.load();
    ASSERT_TRUE(blocksPass(100));
    EXPECT_GT(roomBlocks.load(), roomBefore + 60) << "the capture did not return to the room";
    EXPECT_EQ(otherBlocks.load(), 0) << "the other microphone was recorded";
    EXPECT_EQ(notes(), (std::vector<std::string>{"Microphone '" + room + "' is gone: silence is recorded until it is back",
                                                 "Microphone '" + room + "' is back"}));
    const double recorded = static_cast<double>(frames.load() - framesBefore) / 48000.0;
    EXPECT_GT(recorded, secondsSince(begin) - 1.0) << "the recording is shorter than the time it took";
}

// The owner chose the room's microphone and the server's default moves away and back, twice
// within half a second, as a flapping headset jack does. The capture never leaves the room: not
// a block of silence in place of its sound, not a block of the other microphone, no pause.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneKeepsItsSoundWhenTheDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    for (const char* source : {"other_mic", "room_mic", "other_mic"}) {
        ASSERT_EQ(pactl(std::string("set-default-source ") + source), 0);
        // Half a second of the room's sound between two switches.
        ASSERT_TRUE(blocksPass(23));
    }
    ASSERT_TRUE(blocksPass(150));
    EXPECT_EQ(silentBlocks.load(), 0) << "the room's sound was replaced by silence";
    EXPECT_EQ(otherBlocks.load(), 0) << "the other microphone was recorded";
    EXPECT_GT(roomBlocks.load(), 190);
    EXPECT_EQ(notes(), std::vector<std::string>{}) << "a change was said though the microphone heard stayed";
}

// The microphone heard is suspended for longer than a stream is given to deliver, then resumed,
// whether the microphone was chosen or the server's default followed. The server says when it
// suspends and resumes it: the stretch is recorded as silence and all that the microphone gives
// after it is kept, so the recording keeps step with the room's time, counted in frames.
TEST_F(ChosenMicrophoneTest, StalledCaptureKeepsAllOfItsOwnSoundAfterTheStall) {
    if (!start(kRoomThroughAMonitor))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address())) << why_;
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "default followed");
        if (chosen) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
            ASSERT_TRUE(wrapper().setAudioSessionInactive());
            ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
            counting = false;
        }
        startCapture();
        const auto captured = [&] { return frames.load(); };
        const double before = medianLead(captured, room);
        ASSERT_EQ(pactl("suspend-source room_mic 1"), 0);
        const std::int64_t suspendedAt = room.frames();
        const double stall = pa::PortAudioDevice::kStallSeconds + 1.5;
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(room.frames() - suspendedAt) >= stall * kRate; }, 60));
        ASSERT_EQ(pactl("suspend-source room_mic 0"), 0);
        ASSERT_TRUE(blocksPass(150));
        const double lost = leadLostAfterCatchingUp(captured, room, before);
        std::printf("Across a stall of %.1f s of the room's time: the capture is %.3f s short of it\n", stall, lost);
        EXPECT_LT(std::abs(lost), kTolerance) << "sound of the microphone was passed over";
    }
}

// The chosen microphone unplugged and plugged back on a private sound server: its source
// unloaded and loaded again while the program runs or is held up. The room's time counts the
// session's length in frames (RoomClock), never the wall clock.

#include "ChosenMicrophoneFixture.h"

#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

using namespace enginetest;
using namespace chosenmic;

// The chosen microphone unplugged for 7 s and plugged back (its source unloaded from the server
// and loaded again), while the program runs, and while it is held up (stopped, as a swapping
// small board is) from before the microphone goes until after it is back. Either way the
// stretch is silence at its place, with nothing of the other microphone in it; it is said once,
// with its cause, as long as the silence recorded; and the recording keeps the session's length,
// counted in frames against the room's. The sine sources hand their sound on two seconds at a
// time, before and after: the lead is judged at its top (topLead), where those lumps do not move
// it, and the stretch's ends are where a source that holds seconds is counted wrong.
TEST_F(ChosenMicrophoneTest, SourceGoneAndBackIsSilencedAtItsPlaceAndSaidOnceAsUnplugged) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const std::string unplugged(pa::lostSoundCauseWords(pa::LostSoundCause::MicrophoneUnplugged));
    for (const bool heldUp : {false, true}) {
        SCOPED_TRACE(heldUp ? "the program held up meanwhile" : "the program running");
        const Child child = startChild();
        ASSERT_GT(child.program->pid(), 0);
        ASSERT_TRUE(child.passes(2.0)) << testsupport::ChildProgram::read(child.dir + "/err.txt");
        const auto recorded = [&] { return child.frames(); };
        const double before = topLead(recorded, roomTime);
        const std::string module = moduleOf("room_mic");
        ASSERT_FALSE(module.empty());
        if (heldUp) {
            ASSERT_EQ(kill(child.program->pid(), SIGSTOP), 0);
            ASSERT_TRUE(roomPasses(roomTime, 1.0));
        }
        ASSERT_EQ(pactl("unload-module " + module), 0);
        ASSERT_TRUE(roomPasses(roomTime, 7.0));
        ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
        if (heldUp) {
            ASSERT_TRUE(roomPasses(roomTime, 1.0));
            ASSERT_EQ(kill(child.program->pid(), SIGCONT), 0);
        }
        const double lost = topLeadLostOnceSettled(recorded, roomTime, before);
        // What the capture says comes once it is back on the microphone.
        ASSERT_TRUE(child.passes(2.0));
        child.program->killOutright();

        judgeWhatTheChildRecorded(child);
        const Heard h = heard();
        const double silence = static_cast<double>(silentFrames()) / kRate;
        const std::string log = testsupport::ChildProgram::read(child.dir + "/err.txt");
        const std::vector<std::string> said = saidMissing(log);
        std::printf("Unplugged for 7 s%s: the recording is %.3f s short of the session, %.2f s of silence in it; "
                    "said: %s\n",
                    heldUp ? " while held up" : "", lost, silence, testing::PrintToString(said).c_str());
        EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                               << " s into the capture";
        // Back, the capture is a stream newly joined to the microphone, whose first lump holds
        // up to two seconds of sound captured partly before the stream came: the server's
        // clock puts the end of the stretch up to a second off the 7 s of the room's time.
        EXPECT_GT(silence, 6.0) << "no silence in place of the microphone unplugged";
        EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
        ASSERT_EQ(said.size(), 1u) << "the stretch was not said once:\n"
                                   << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
        EXPECT_NE(said[0].find("[" + unplugged + "]"), std::string::npos) << said[0];
        EXPECT_NEAR(std::atof(said[0].c_str() + 15), silence, 0.25) << "what was said is not the silence recorded";
        EXPECT_LT(std::abs(lost), kTolerance) << "the recording is not as long as the session";
    }
}

// The chosen microphone unplugged and plugged back where the other microphone is a source that
// keeps its latest fragment back from a stream (one made over a speaker's monitor): the server
// hands that fragment on after its notice that the stream is back on the chosen microphone,
// with the chosen one's first sound, and nothing says how long it is. Whether the server
// moves the stream back with its default, the session does while the default stays on the
// other, or the microphone goes twice in a row: not a window of 50 ms holds the other's tone;
// each stretch is silence, said once as the microphone unplugged, as long as the silence
// recorded; and the room is heard again. The other's held-back fragment, a tenth of a second,
// used to follow the silence, unsaid. (The session's length is judged on the sine sources
// above: a stream newly joined to a source over a monitor may run behind by what that source
// holds back, which no account of the server tells.)
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneBackRecordsNothingOfWhatTheOtherHeldBack) {
    if (!start(kTwoMicrophonesOverMonitors))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const std::string room = port("room_mic")->portName;
    const std::string unplugged(pa::lostSoundCauseWords(pa::LostSoundCause::MicrophoneUnplugged));
    std::mutex m;
    std::vector<std::pair<double, std::string>> said; // seconds, cause
    const platform::ObserverToken missing = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(pa::kAudioSessionCaptureSoundMissingNotification), [&](const platform::Notification& n) {
            const auto seconds = n.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingSecondsKey));
            const auto cause = n.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingCauseKey));
            if (seconds == n.userInfo.end() || cause == n.userInfo.end())
                return;
            std::lock_guard lock(m);
            said.emplace_back(std::any_cast<double>(seconds->second),
                              std::string(pa::lostSoundCauseWords(std::any_cast<pa::LostSoundCause>(cause->second))));
        });
    const auto saidCount = [&] {
        std::lock_guard lock(m);
        return said.size();
    };

    struct Road {
        const char* name;
        bool defaultStaysOnTheOther;
        int times;
    };
    bool first = true;
    for (const Road& road : {Road{"the server moves it back", false, 1}, Road{"the session moves it back", true, 1},
                             Road{"unplugged twice in a row", false, 2}}) {
        SCOPED_TRACE(road.name);
        if (!first) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
            ASSERT_TRUE(wrapper().setAudioSessionInactive());
            ASSERT_EQ(pactl("set-default-source room_mic"), 0);
        }
        first = false;
        {
            std::lock_guard lock(m);
            said.clear();
        }
        const std::size_t notesBefore = notes().size();
        ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
        startCapture();
        std::size_t roomBefore = 0;
        for (int time = 1; time <= road.times; ++time) {
            const std::string module = moduleOf("room_mic");
            ASSERT_FALSE(module.empty());
            ASSERT_EQ(pactl("unload-module " + module), 0);
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
                [&] { return notes().size() >= notesBefore + 2 * time - 1; }, 20))
                << "nothing said of the microphone gone";
            ASSERT_TRUE(roomPasses(roomTime, 2.5));
            if (road.defaultStaysOnTheOther) {
                ASSERT_EQ(pactl("set-default-source other_mic"), 0);
            }
            ASSERT_EQ(pactl(kRoomMicrophoneOverItsMonitorBack), 0);
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
                [&] { return notes().size() >= notesBefore + 2 * time; }, 20))
                << "nothing said of the microphone back";
            // Said once the capture hears the microphone again.
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
                [&] { return saidCount() >= static_cast<std::size_t>(time); }, 20))
                << "the stretch was not said";
            roomBefore = heard().room;
            ASSERT_TRUE(capturePasses(2.0));
        }
        const Heard h = heard();
        const double silence = static_cast<double>(silentFrames()) / kRate;
        std::vector<std::pair<double, std::string>> stretches;
        {
            std::lock_guard lock(m);
            stretches = said;
        }
        double saidSeconds = 0;
        for (const auto& [seconds, cause] : stretches)
            saidSeconds += seconds;
        std::printf("%s: %.2f s of silence in the recording, %.2f s said missing\n", road.name, silence, saidSeconds);
        EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                               << " s into the capture";
        EXPECT_GT(silence, 2.0 * road.times) << "no silence in place of the microphone unplugged";
        EXPECT_GT(h.room, roomBefore + 20) << "the capture did not return to the room";
        ASSERT_EQ(stretches.size(), static_cast<std::size_t>(road.times)) << "each stretch was not said once";
        for (const auto& [seconds, cause] : stretches)
            EXPECT_EQ(cause, unplugged) << seconds << " s";
        EXPECT_NEAR(saidSeconds, silence, 0.25) << "what was said is not the silence recorded";
        std::vector<std::string> expected;
        for (int time = 0; time < road.times; ++time) {
            expected.push_back("Microphone '" + room + "' is gone: silence is recorded until it is back");
            expected.push_back("Microphone '" + room + "' is back");
        }
        const std::vector<std::string> all = notes();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(notesBefore), all.end()), expected);
    }
}

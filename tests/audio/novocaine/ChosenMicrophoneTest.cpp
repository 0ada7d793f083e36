// The capture on a private sound server while the server moves it: its default source switched
// (a headset plugged in, the desktop's settings changed), the source it reads taken away and
// brought back, or suspended for a while. Two sine sources stand for the room's microphone
// (440 Hz) and another (3,217 Hz). What the session receives is kept, and judged by its sound
// in windows of 50 ms: the room's tone, the other's, or silence. The session's time is the
// room's own (RoomClock), counted in frames, never the wall clock.

#include "ChosenMicrophoneFixture.h"

#include <csignal>

using namespace enginetest;
using namespace chosenmic;

// The owner chose the room's microphone; the server's default then moves to another, as when a
// headset is plugged in. The capture stays with the room without a pause: every window holds the
// room's tone, none the other's or silence, and the recording keeps step with the room's time.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneIsKeptWhenTheServerDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(room));
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = topLead(captured, room);
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    ASSERT_TRUE(capturePasses(4.0));
    const double lost = topLeadLostOnceSettled(captured, room, before);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(h.silent, 0u) << "the room's sound was replaced by silence";
    EXPECT_EQ(h.room, h.windows) << "windows without the room's tone";
    EXPECT_GT(h.windows, 60u);
    EXPECT_LT(std::abs(lost), kTolerance) << "the capture paused";
    EXPECT_EQ(notes(), std::vector<std::string>{}) << "a change was said though the microphone heard stayed";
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
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return heard().other > 20; }, 20));
}

// The chosen microphone is taken away for a while and comes back: meanwhile the session records
// silence, not the microphone the server moved the stream to, and says so; once it is back the
// capture returns to it. The recording keeps step with the room's time all the while.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneUnloadedAndBackIsReplacedBySilenceMeanwhile) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const std::string room = port("room_mic")->portName;
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = topLead(captured, roomTime);
    const std::string module = moduleOf("room_mic");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(pactl("unload-module " + module), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is gone"); }, 20))
        << "nothing said of the microphone gone";
    ASSERT_TRUE(capturePasses(2.0));
    EXPECT_GT(heard().silent, 30u) << "no silence while the microphone was gone";
    ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is back"); }, 20))
        << "nothing said of the microphone back";
    const std::size_t roomBefore = heard().room;
    ASSERT_TRUE(capturePasses(2.0));
    const double lost = topLeadLostOnceSettled(captured, roomTime, before);
    std::printf("Across the microphone gone and back: the recording is %.3f s short of the room's time\n", lost);
    const Heard h = heard();
    EXPECT_GT(h.room, roomBefore + 30) << "the capture did not return to the room";
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(notes(), (std::vector<std::string>{"Microphone '" + room + "' is gone: silence is recorded until it is back",
                                                 "Microphone '" + room + "' is back"}));
    // The stream is opened again on the other microphone meanwhile; a sine source hands a new
    // stream a lump of sound at once, which blurs the server's account of the time between the
    // two streams by a few tenths of a second.
    EXPECT_LT(std::abs(lost), 0.5) << "the recording is not as long as the time it took";
}

// The chosen microphone gone for 7 s and back, whether the server brings the stream back with
// its default or the session moves it back while the default stays on the other microphone:
// not a window of 50 ms holds the other's tone, at the return or at any time.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneComesBackWithNothingOfTheOtherAtItsReturn) {
    for (const bool defaultStaysOnTheOther : {false, true}) {
        SCOPED_TRACE(defaultStaysOnTheOther ? "the session moves it back" : "the server moves it back");
        if (!defaultStaysOnTheOther) {
            if (!start(kTwoMicrophones)) {
                GTEST_SKIP() << why_;
            }
        } else {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
            ASSERT_TRUE(wrapper().setAudioSessionInactive());
            ASSERT_EQ(pactl("set-default-source room_mic"), 0);
        }
        ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
        startCapture();
        ASSERT_TRUE(capturePasses(1.0));
        const std::string module = moduleOf("room_mic");
        ASSERT_FALSE(module.empty());
        const std::size_t notesBefore = notes().size();
        ASSERT_EQ(pactl("unload-module " + module), 0);
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return notes().size() > notesBefore; }, 20));
        ASSERT_TRUE(capturePasses(7.0));
        if (defaultStaysOnTheOther) {
            ASSERT_EQ(pactl("set-default-source other_mic"), 0);
        }
        ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] { return noteContaining("is back") && notes().size() >= notesBefore + 2; }, 20))
            << "nothing said of the microphone back";
        const std::size_t roomBefore = heard().room;
        ASSERT_TRUE(capturePasses(3.0));
        const Heard h = heard();
        EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                               << " s into the capture";
        EXPECT_GT(h.silent, 100u) << "no silence while the microphone was gone";
        EXPECT_GT(h.room, roomBefore + 40) << "the capture did not return to the room";
    }
}

// The chosen microphone gone for 7 s comes back while the program is held up (stopped, as a
// swapping small board is): the server moves the stream back with its default while the other
// microphone's sound still waits in its queue for the stream, behind the notice. Not a window
// of 50 ms of what the program recorded holds the other's tone, and the room is heard again.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneComesBackWhileTheProgramIsHeldUpWithNothingOfTheOther) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = testsupport::makeTempDir("chosen");
    const std::string recorded = dir + "/recorded.raw";
    testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
        {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kChildVariable) + "=" + recorded, "PULSE_SERVER=" + server.address()},
        {},
        dir + "/out.txt",
        dir + "/err.txt"});
    ASSERT_GT(child.pid(), 0);
    const auto childFrames = [&]() -> std::int64_t {
        struct stat st{};
        return stat(recorded.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size / sizeof(float)) : 0;
    };
    const auto childPasses = [&](double seconds) {
        const std::int64_t from = childFrames();
        return platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(childFrames() - from) >= seconds * kRate; }, 60);
    };
    ASSERT_TRUE(childPasses(1.0)) << testsupport::ChildProgram::read(dir + "/err.txt");
    const std::string module = moduleOf("room_mic");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(pactl("unload-module " + module), 0);
    ASSERT_TRUE(childPasses(7.0));

    ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
    ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
    const std::int64_t stoppedAt = roomTime.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return roomTime.frames() - stoppedAt >= kRate * 3 / 2; }, 60));
    ASSERT_EQ(kill(child.pid(), SIGCONT), 0);
    ASSERT_TRUE(childPasses(3.0));
    child.killOutright();

    // What the child recorded, judged after its first moments.
    const std::string raw = testsupport::ChildProgram::read(recorded);
    kept_.assign(raw.size() / sizeof(float), 0.0f);
    std::memcpy(kept_.data(), raw.data(), kept_.size() * sizeof(float));
    keptCount_.store(kept_.size());
    judgedFrom_ = static_cast<std::size_t>(kRate);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s into the capture";
    EXPECT_GT(h.silent, 100u) << "no silence while the microphone was gone";
    EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
    const std::string log = testsupport::ChildProgram::read(dir + "/err.txt");
    EXPECT_NE(log.find("is back"), std::string::npos) << "nothing said of the microphone back";
}

// The owner chose the room's microphone and the server's default moves away and back, twice
// within half a second, as a flapping headset jack does. The capture never leaves the room: not
// a window of silence in place of its sound, not a window of the other microphone, no pause.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneKeepsItsSoundWhenTheDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(room));
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = topLead(captured, room);
    for (const char* source : {"other_mic", "room_mic", "other_mic"}) {
        ASSERT_EQ(pactl(std::string("set-default-source ") + source), 0);
        // Half a second of the room's sound between two switches.
        ASSERT_TRUE(capturePasses(0.5));
    }
    ASSERT_TRUE(capturePasses(3.0));
    const double lost = topLeadLostOnceSettled(captured, room, before);
    const Heard h = heard();
    EXPECT_EQ(h.silent, 0u) << "the room's sound was replaced by silence";
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(h.room, h.windows) << "windows without the room's tone";
    EXPECT_GT(h.windows, 80u);
    EXPECT_LT(std::abs(lost), kTolerance) << "the capture paused";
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
        }
        startCapture();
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

// No microphone chosen: the session follows the server's default, which changes to another
// microphone and back while the program is held up (stopped, as a swapping small board is), so
// the other's sound waits in the server's queue for the stream between the two notices. None
// of it reaches the recording: that stretch is silence, said as sound lost, and the room is
// heard again after it.
TEST_F(ChosenMicrophoneTest, DefaultMicrophoneChangesWhileHeldUpRecordsNothingOfTheOther) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path, false);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const Child child = startChild();
    ASSERT_GT(child.program->pid(), 0);
    ASSERT_TRUE(child.passes(2.0)) << testsupport::ChildProgram::read(child.dir + "/err.txt");

    // Held up 10 s of the room's time; the other microphone is the default for 7 of them.
    ASSERT_EQ(kill(child.program->pid(), SIGSTOP), 0);
    ASSERT_TRUE(roomPasses(roomTime, 1.5));
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    ASSERT_TRUE(roomPasses(roomTime, 7.0));
    ASSERT_EQ(pactl("set-default-source room_mic"), 0);
    ASSERT_TRUE(roomPasses(roomTime, 1.5));
    ASSERT_EQ(kill(child.program->pid(), SIGCONT), 0);
    // The ten seconds held come at once; then a few of the room's.
    ASSERT_TRUE(child.passes(14.0));
    child.program->killOutright();

    judgeWhatTheChildRecorded(child);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s into the capture";
    EXPECT_GT(h.silent, 100u) << "no silence in place of the other microphone's sound";
    EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
    const std::string log = testsupport::ChildProgram::read(child.dir + "/err.txt");
    EXPECT_NE(log.find("The default microphone changed and changed back"), std::string::npos)
        << "the stretch of the other microphone was not said:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    EXPECT_NE(log.find("s (the default microphone changed and changed back)"), std::string::npos)
        << "the stretch was not counted as sound lost";
}

// The chosen microphone unplugged and plugged back on a private sound server: its source
// unloaded and loaded again while the program runs or is held up. The room's time counts the
// session's length in frames (RoomClock), never the wall clock.

#include "ChosenMicrophoneFixture.h"

#include <csignal>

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
        EXPECT_GT(silence, 6.5) << "no silence in place of the microphone unplugged";
        EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
        ASSERT_EQ(said.size(), 1u) << "the stretch was not said once:\n"
                                   << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
        EXPECT_NE(said[0].find("[" + unplugged + "]"), std::string::npos) << said[0];
        EXPECT_NEAR(std::atof(said[0].c_str() + 15), silence, 0.25) << "what was said is not the silence recorded";
        EXPECT_LT(std::abs(lost), kTolerance) << "the recording is not as long as the session";
    }
}

// The microphone heard, the server's default followed, unplugged for a moment and plugged back
// on a private sound server: its source unloaded and loaded again while the program runs. The
// server moves the stream to the other microphone and back. The room's time counts the
// session's length in frames (RoomClock), never the wall clock.

#include "ChosenMicrophoneFixture.h"

using namespace enginetest;
using namespace chosenmic;

// Back on the microphone, the stream waits for its source's first sound (a sine source hands
// its sound on two seconds at a time, so up to two seconds after the stream joined it): that
// wait is sound the server never gave, silence at its place, said as missing, and the
// recording keeps the session's length. It used to be counted from the server's first answer
// after the move, before any sound had come: the wait was lost unsaid (1.2 s for an unplug of
// one second). The silence of the moves is said as the microphone changing, not as the program
// held up.
TEST_F(ChosenMicrophoneTest, AMicrophoneUnpluggedForAMomentKeepsTheSessionsLengthAndSaysItsSilence) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path, false);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const std::string heldUp(pa::lostSoundCauseWords(pa::LostSoundCause::HeldUp));
    for (const double away : {0.5, 1.0}) {
        SCOPED_TRACE(away);
        const Child child = startChild();
        ASSERT_GT(child.program->pid(), 0);
        ASSERT_TRUE(child.passes(2.0)) << testsupport::ChildProgram::read(child.dir + "/err.txt");
        const auto recorded = [&] { return child.frames(); };
        const double before = topLead(recorded, roomTime);
        const std::string module = moduleOf("room_mic");
        ASSERT_FALSE(module.empty());
        ASSERT_EQ(pactl("unload-module " + module), 0);
        ASSERT_TRUE(roomPasses(roomTime, away));
        ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
        const double lost = topLeadLostOnceSettled(recorded, roomTime, before);
        ASSERT_TRUE(child.passes(2.0));
        child.program->killOutright();

        judgeWhatTheChildRecorded(child);
        const double silence = static_cast<double>(silentFrames()) / kRate;
        const std::string log = testsupport::ChildProgram::read(child.dir + "/err.txt");
        double said = 0;
        for (const std::string& line : saidMissing(log))
            said += std::atof(line.c_str() + 15);
        std::printf("Unplugged for %.1f s: the recording is %.3f s short of the session, %.2f s of silence in it, "
                    "%.2f s said missing\n",
                    away, lost, silence, said);
        EXPECT_GT(heard().room, 40u) << "the capture did not return to the room";
        EXPECT_LT(std::abs(lost), kTolerance) << "the recording is not as long as the session:\n"
                                              << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
        EXPECT_NEAR(said, silence, 0.25) << "what was said missing is not the silence recorded";
        EXPECT_EQ(log.find("[" + heldUp + "]"), std::string::npos) << "the moves' silence was said as a hold-up";
    }
}

// The program without a window when the sound server is gone before monitoring starts: a
// private PulseAudio daemon runs while the program sets up and is stopped just before the start.
// The terminal says, in the same words as the window, that the sound server does not answer and
// what to try (starting the program again, not a button), with no error code; the program fails.
// The run is a child process (this test program run again with the one test): the failed start
// leaves the audio session behind it, which must not reach the other tests.

#include "LaunchSupport.h"
#include "platform/audio/PortAudioDevice.h"
#include "screens/monitor/SoundStartRules.h"
#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kChildVariable = "TESSIVON_SOUND_ROAD_CHILD";
constexpr const char* kDataVariable = "TESSIVON_SOUND_ROAD_DATA";

// The program's own job, with the sound server stopped the moment monitoring is to start.
class ServerGoneBeforeTheStart : public app::MainJob {
public:
    explicit ServerGoneBeforeTheStart(testsupport::PulseAudioServer& server) : server_(server) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        server_.stop();
        return inner_->startMonitoring(context);
    }
    void finalise(std::function<void(Summary)> done) override { inner_->finalise(std::move(done)); }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    testsupport::PulseAudioServer& server_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
};

void runChild() {
    testsupport::PulseAudioServer server;
    if (!launch_test::startPrivateSoundServer(server))
        return;
    const auto run = launch_test::launch(std::make_unique<ServerGoneBeforeTheStart>(server),
                                         {"--headless", "--monitor", "--data-dir", std::getenv(kDataVariable)});
    std::printf("exit status: %d\nterminal:\n%s\n%s\n", run.status, run.out.c_str(), run.err.c_str());
    std::fflush(stdout);
    unsetenv("PULSE_SERVER");
}

} // namespace

// The terminal said "tessivon: monitoring could not be started: Audio Init Fail: Couldn't
// initialize the audio unit :: 'The audio unit is unable to be initialized' :: Error Code = -10875".
TEST(SoundRoadDoesNotStartHeadless, TheTerminalSaysWhyAndWhatToTryAndTheProgramFails) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    const std::string data = testsupport::makeTempDir("data");
    // Bounded: only a hung child gets to the end of it.
    const std::string printed = testsupport::runThisTestInChild(
        {std::string(kChildVariable) + "=1", std::string(kDataVariable) + "=" + data}, 300);
    if (const auto skip = printed.find("skip: "); skip != std::string::npos)
        GTEST_SKIP() << printed.substr(skip);
    EXPECT_NE(printed.find("exit status: 1\n"), std::string::npos) << printed;
    const std::string said = "tessivon: monitoring could not be started: " +
                             screens::sound_start::terminalWords(platform::audio::CaptureStartProblem::ServerSilent);
    const auto at = printed.find(said);
    EXPECT_NE(at, std::string::npos) << printed;
    EXPECT_EQ(printed.find(said, at + 1), std::string::npos) << "said twice:\n" << printed;
    for (const char* internal : {"Audio Init Fail", "Error Code", "-10875", "audio unit", "Try Again"})
        EXPECT_EQ(printed.find(internal), std::string::npos) << internal << "\n" << printed;
}

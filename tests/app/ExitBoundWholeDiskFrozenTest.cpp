// The program's end with its whole data folder on a disk frozen by the file system (the
// settings store, the log, the recordings and the session's other files all stop answering at
// once), and a stopping signal: the program ends within the bound it states once the disk does
// not answer, having said what it could not write, and leaves what stays inside the kernel to
// the kernel.
// After the thaw, the recording holds nothing the program said it could not write.
//
// The program runs in a child (this test program again), its data folder on a loop disk; the
// parent freezes the disk, sends the signal and watches the child's threads. The disk is thawed
// by the disk's own teardown whatever happens (a frozen disk left behind would hold every
// other test of the machine).

#include "LaunchSupport.h"
#include "app/ExitDeadline.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/media/MediaReader.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_FROZEN_EXIT_CHILD";
constexpr const char* kDataVariable = "TESSIVON_FROZEN_EXIT_DATA";
// The stop's wait for the recordings disk and the end's share beyond it, cut from minutes to
// seconds: the program states 23 s (the settings store's own waits stay as they are).
constexpr double kDiskWait = 3.0;
constexpr double kBeyondTheDisk = 20.0;
constexpr const char* kStatedBound = "the program ends within 23 s";
// What a loaded machine may add to the bound before the test calls the program hung.
constexpr double kMargin = 20.0;
// Recorded before the child says it is ready for the freeze (the input plays at twice real time).
constexpr double kRecordedBeforeTheFreeze = 8.0;
constexpr double kRecordingRate = 16000.0;
// A disk with room for a session to start (the reserve and an hour of recording above it).
constexpr int kDiskMiB = 700;

// The child's job: once the session has recorded enough, says so in `ready` (off the frozen
// disk) and keeps the recording's writer, whose account of the sound it heard the child writes
// out at its end.
class SayWhenRecording : public launch_test::AroundTheProgramJob {
public:
    explicit SayWhenRecording(std::string ready) : ready_(std::move(ready)) {}
    std::shared_ptr<audio::AudioFileWriter> writer() const { return writer_; }

private:
    void monitoringStarted() override { look(); }
    void look() {
        platform::dispatch::afterMain(0.25, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            const auto engine = model.roze();
            writer_ = engine ? engine->recordingWriter() : nullptr;
            if (model.audioState() != session::AudioModel::kMonitoring ||
                model.audioCurrentTimeIntoRecording() < kRecordedBeforeTheFreeze || !writer_) {
                look();
                return;
            }
            std::ofstream(ready_) << "ready\n";
        });
    }

    std::string ready_;
    std::shared_ptr<audio::AudioFileWriter> writer_;
};

// The child: the program on the terminal files the parent gave it, as main runs it.
void runChild(const std::string& root, const std::string& data) {
    audio::AudioFileWriter::setMostSecondsAStopWaitsForTesting(kDiskWait);
    app::ExitDeadline::setBeyondTheDiskForTesting(kBeyondTheDisk);
    auto job = std::make_unique<SayWhenRecording>(root + "/ready");
    auto* watched = job.get();
    std::vector<std::string> args{"tessivon", "--headless",  "--monitor", "--data-dir", data,
                                  "--audio-input", "file:" + root + "/room.m4a", "--speed", "2"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    std::shared_ptr<audio::AudioFileWriter> writer;
    {
        app::Launcher launcher(std::move(job), std::cout, std::cerr);
        status = launcher.run(static_cast<int>(argv.size() - 1), argv.data());
        writer = watched->writer();
    }
    if (writer)
        std::ofstream(root + "/heard") << writer->getDuration() << "\n";
    app::Launcher::endAtOnceWhenAWriterIsLeft(status);
    std::exit(status);
}

bool childHere() {
    const char* root = std::getenv(kChildVariable);
    const char* data = std::getenv(kDataVariable);
    if (!root || !data)
        return false;
    runChild(root, data);
    return true;
}

// One task's state letter in /proc ('?' when it cannot be read).
char taskState(const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Whether the task's own pending signals hold SIGKILL: the process is ending and the task goes
// as soon as the kernel lets it.
bool killPending(const fs::path& status) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigPnd:", 0) == 0)
            return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGKILL - 1)) & 1u;
    return false;
}

// The program has ended as far as it can: its process is gone, or every thread of it has ended
// but those the kernel holds inside a wait for the disk (state D) with the process's end
// pending for them.
bool endedButForTheKernel(pid_t pid, std::string& seen) {
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    if (!fs::exists(tasks, ec))
        return true;
    seen.clear();
    bool ended = true;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        const char state = taskState(task.path() / "stat");
        std::ifstream name(task.path() / "comm");
        std::string comm;
        std::getline(name, comm);
        const bool dying = state == 'D' && killPending(task.path() / "status");
        seen += comm + ":" + state + (dying ? "(ending)" : "") + " ";
        if (state != 'Z' && state != 'X' && state != '?' && !dying)
            ended = false;
    }
    return ended;
}

// Seconds from "the last X s of the recording could not be written" in `text` (-1: not said).
double claimedLost(const std::string& text) {
    const auto said = text.find("The recordings disk did not answer for ");
    const auto at = said == std::string::npos ? said : text.find("the last ", said);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 9);
}

class ExitBoundWholeDiskFrozen : public ::testing::TestWithParam<int> {};

} // namespace

// The whole data disk frozen and a stopping signal: the stop said it waited "up to 10 minutes",
// gave up at 610 s, and the process ended only when the disk was thawed (800 s; 690 s after a
// Ctrl-C on a new data folder): its end waited for the session's files and the lock on a disk
// that took nothing. And what it said could not be written was in the recording after the thaw.
TEST_P(ExitBoundWholeDiskFrozen, EndsWithinItsStatedBoundAndSaysWhatItCouldNotWrite) {
    if (childHere())
        return;
    std::string why;
    auto disk = testsupport::LoopDisk::make("frozen-exit", kDiskMiB, why);
    if (!disk)
        GTEST_SKIP() << why;
    if (!disk->freeze())
        GTEST_SKIP() << "the loop disk cannot be frozen here (fsfreeze failed)";
    disk->thaw();

    const std::string root = testsupport::makeTempDir("frozen-exit");
    const std::string data = disk->mountPoint() + "/data";
    ASSERT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, 120.0));
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
        {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kChildVariable) + "=" + root, std::string(kDataVariable) + "=" + data,
         "ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=offscreen"},
        {"DISPLAY", "WAYLAND_DISPLAY"},
        root + "/out.txt",
        root + "/err.txt"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.waitUntil([&] { return fs::exists(root + "/ready"); }))
        << "the session did not start\n" << child.out() << child.err();

    ASSERT_TRUE(disk->freeze());
    const auto signalled = std::chrono::steady_clock::now();
    kill(child.pid(), GetParam());
    const auto bound = std::chrono::duration<double>(kDiskWait + kBeyondTheDisk + kMargin);
    std::string seen;
    bool ended = false;
    while (!(ended = endedButForTheKernel(child.pid(), seen)) && std::chrono::steady_clock::now() - signalled < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    const std::string out = child.out(), err = child.err();
    EXPECT_TRUE(ended) << "still running " << took << " s after the signal (threads: " << seen << ")\n"
                       << out << "\nstderr:\n" << err;

    // The bound, stated once the disk does not answer; what could not be written, said; the last
    // line says what may keep the process.
    EXPECT_NE(err.find(kStatedBound), std::string::npos) << err;
    EXPECT_NE(out.find("The stop waits up to 3 s for it."), std::string::npos) << out;
    const double lost = claimedLost(out);
    EXPECT_GE(lost, 0.0) << "the stop did not say what it could not write\n" << out << "\nstderr:\n" << err;
    EXPECT_NE(err.find("tessivon: the log's last "), std::string::npos) << err;
    const std::string lastLine = "a write to a disk that does not answer may keep its process until that disk answers";
    EXPECT_NE(err.find(lastLine), std::string::npos) << err;

    // Thawed: the threads the kernel held end, and the process with them.
    disk->thaw();
    EXPECT_GE(child.waitForExit(testsupport::ChildProgram::kPatience), 0) << "the child did not end after the thaw";

    // Nothing said lost is in the recording: what it holds and what was said lost together are
    // at most what was heard.
    std::ifstream heardFile(root + "/heard");
    double heard = -1;
    heardFile >> heard;
    ASSERT_GT(heard, kRecordedBeforeTheFreeze) << "the child did not say what it heard\n" << out << err;
    fs::path recording;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(data, ec))
        if (entry.path().extension() == ".m4a")
            recording = entry.path();
    ASSERT_FALSE(recording.empty()) << "no recording in the data folder";
    auto opened = platform::media::MediaReader::open(recording.string());
    ASSERT_TRUE(opened) << opened.error;
    const double held = double(opened.reader->lengthFrames()) / kRecordingRate;
    EXPECT_GE(held, kRecordedBeforeTheFreeze - 2.0) << "what the disk took before the freeze was not kept";
    if (lost >= 0) {
        EXPECT_LE(held + lost, heard + 0.15) << "the recording holds " << held << " s, " << lost
                                             << " s were said lost, of " << heard << " s heard\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitBoundWholeDiskFrozen, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Terminate" : "Interrupt");
                         });

// A removal said done survives a power cut. A session too short to keep is removed and the end
// says "recording: none kept"; its removal was not synced with its folder, and a power cut
// seconds later brought the whole recording back (listed at the next start as a session without
// history). The data folder is on a loop disk of its own, and its image is copied as it stands
// at the very moment the end is said: what the copy holds is what a power cut then leaves.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/SessionMainJob.h"

#include "support/LoopDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using launch_test::kSpeed;
using launch_test::launch;
using launch_test::Launched;

// The session's own job, the disk's image copied as it stands when the end is said.
class CopyTheDiskWhenTheEndIsSaid : public app::MainJob {
public:
    // The copy's mount point goes to `copy` (or why there is none to `why`): the job itself goes
    // with the launcher.
    CopyTheDiskWhenTheEndIsSaid(testsupport::LoopDisk& disk, std::string& copy, std::string& why)
        : disk_(disk), copy_(copy), why_(why) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override { return inner_.startMonitoring(context); }
    void finalise(std::function<void(Summary)> done) override {
        inner_.finalise([this, done = std::move(done)](Summary summary) {
            copy_ = disk_.copyAsItStands(&why_);
            done(std::move(summary));
        });
    }
    void stopAtOnce() override { inner_.stopAtOnce(); }

private:
    testsupport::LoopDisk& disk_;
    std::string& copy_;
    std::string& why_;
    app::SessionMainJob inner_;
};

// The first `seconds` of the packaged sample (16-bit mono at 16,000 Hz).
std::string sampleOpening(int seconds) {
    const std::string path = testsupport::makeTempDir("input") + "/short.wav";
    std::ifstream in(app::Launcher::packagedSamplePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(seconds) * 32000;
    if (bytes.size() < 44 + dataBytes)
        return {};
    bytes.resize(44 + dataBytes);
    const std::uint32_t riff = 36 + dataBytes;
    std::memcpy(bytes.data() + 4, &riff, 4);
    std::memcpy(bytes.data() + 40, &dataBytes, 4);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().string());
    return out;
}

} // namespace

TEST(DurableWrite, ARecordingSaidNotKeptIsGoneFromTheDiskAsItStandsWhenTheEndIsSaid) {
    std::string why;
    auto disk = testsupport::LoopDisk::make("removal-disk", 640, why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string input = sampleOpening(12);
    ASSERT_FALSE(input.empty());
    const std::string data = disk->mountPoint() + "/data";
    std::string copy, notCopied;
    const Launched run = launch(std::make_unique<CopyTheDiskWhenTheEndIsSaid>(*disk, copy, notCopied), {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                                 "file:" + input, "--speed", kSpeed});
    ASSERT_NE(run.out.find("recording:   none kept"), std::string::npos) << run.out << run.err;
    ASSERT_FALSE(copy.empty()) << notCopied;
    const fs::path copied = fs::path(copy) / "data" / "Private Documents";
    ASSERT_TRUE(fs::exists(copied / "Session Recordings"))
        << "the recording's folder was made durable when the recording began";
    for (const std::string& name : filesIn(copied / "Session Recordings"))
        EXPECT_FALSE(name.ends_with(".m4a")) << "the recording said not kept is back after a power cut: " << name;
}

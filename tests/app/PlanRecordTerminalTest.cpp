// A file plan's record that a start leaves alone is the owner's to look at: without a window the
// terminal says which record it is and where, once.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "platform/Dispatch.h"
#include "platform/LogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A session that ends once the log holds `line` (or a bound only a hung program reaches).
class StopOnceLogged : public app::MainJob {
public:
    explicit StopOnceLogged(std::string line) : line_(std::move(line)) {}
    // No sound is monitored: the job only watches the log. The deadline is set before the first
    // look, which may already call `stop` before this returns if the line is there.
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        look(context.stop);
        frame::AdxCallOutcome ok;
        ok.isOK = true;
        return ok;
    }
    void finalise(std::function<void(Summary)> done) override {
        // The empty summary is handed over through the main queue, not from inside this call.
        platform::dispatch::asyncMain([done] { done(Summary{}); });
    }

private:
    // Reads the whole log afresh every 0.02 s until the line is there. Passing the deadline stops
    // the run in the same way and reports no failure here; the test's own checks judge the
    // outcome. Each pending look holds `this`, so the job must live until the last one has run.
    void look(std::function<void()> stop) {
        std::ifstream in(platform::LogFile::path());
        // A log that cannot be opened yet reads as empty text, so the wait simply goes on.
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (log.find(line_) != std::string::npos || std::chrono::steady_clock::now() > deadline_) {
            stop();
            return;
        }
        platform::dispatch::afterMain(0.02, [this, stop] { look(stop); });
    }

    std::string line_;
    std::chrono::steady_clock::time_point deadline_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Launcher, APlanRecordLeftAloneIsSaidOnTheTerminalWithoutAWindow) {
    const std::string data = testsupport::makeTempDir("data");
    const fs::path plans = fs::path(data) / "Private Documents" / "Session Summaries" / ".plans";
    fs::create_directories(plans);
    const std::string record = (plans / "plan-0.plan").string();
    // A first line with nothing after it. The temporary stream closes at the end of the statement,
    // so the record is on the disk before the launch.
    std::ofstream(record) << "tessivon file plan 2\n";

    const auto run = launch_test::launch(std::make_unique<StopOnceLogged>("Unreadable plan record left alone"),
                                         {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err, "tessivon: the record of a file operation cut short cannot be read"), 1u) << run.err;
    EXPECT_NE(run.err.find(record), std::string::npos) << run.err;
    // Left alone means the file is still in its place after the run.
    EXPECT_TRUE(fs::exists(record));
}

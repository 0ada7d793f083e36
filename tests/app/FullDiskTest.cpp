// A disk that fills in the middle of a headless session, on a small file system of its own
// (mounting one needs root; elsewhere the test is skipped).

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "platform/Dispatch.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fills the file system of `folder` to its last byte after `seconds` of the platform clock, as
// another program writing to the same disk would.
class FillDiskAfter : public app::MainJob {
public:
    FillDiskAfter(double seconds, std::string folder) : seconds_(seconds), folder_(std::move(folder)) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        // Only while this job lives and the folder is still the small file system: a session
        // that ends before the time would otherwise leave the filling queued, to run later on
        // the machine's own disk once the small one is gone.
        if (outcome.isOK)
            platform::dispatch::afterMain(seconds_, [folder = folder_, alive = std::weak_ptr<int>(alive_)] {
                struct statfs info {};
                if (!alive.lock() || ::statfs(folder.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC)
                    return;
                std::ofstream ballast(folder + "/ballast", std::ios::binary);
                const std::string block(4096, 'x');
                while (ballast.write(block.data(), static_cast<std::streamsize>(block.size())))
                    ;
            });
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override { inner_->finalise(std::move(done)); }

private:
    double seconds_;
    std::string folder_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void fill(const std::string& folder) {
    std::ofstream ballast(folder + "/ballast", std::ios::binary);
    const std::string block(4096, 'x');
    while (ballast.write(block.data(), static_cast<std::streamsize>(block.size())))
        ;
}

struct Mounted {
    std::string path;
    ~Mounted() {
        if (!path.empty())
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

} // namespace

// The recording stopped, the program said nothing of the disk and exited 0, and no ".his",
// ".sob" or ".arl" was written although they are small. Room is kept for them, the summary says
// the disk filled, and the exit is a failure.
TEST(FullDisk, ASessionOnADiskThatFillsKeepsItsFilesAndFails) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string disk = testsupport::makeTempDir("disk");
    // Room enough for a session to start (it needs its reserve and an hour's recording free), and
    // nothing more: the ballast then takes the rest. A tmpfs holds memory only for what is written.
    if (::mount("tessivon-test", disk.c_str(), "tmpfs", 0, "size=540m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    Mounted mounted{disk};
    const std::string data = disk + "/data";

    const auto run = launch_test::launch(std::make_unique<FillDiskAfter>(40.0, disk),
                                         {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath(), "--speed",
                                          launch_test::kSpeed});
    EXPECT_EQ(run.status, 1) << run.out << run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
    EXPECT_NE(run.out.find("  disk:        full"), std::string::npos) << run.out;
    EXPECT_NE(launch_test::field(run.out, "note").find("The disk is full"), std::string::npos) << run.out;

    const std::string recording = launch_test::field(run.out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    const std::string stem = fs::path(recording).stem().string();
    const fs::path summaries = fs::path(data) / "Private Documents" / "Session Summaries";
    for (const std::string& name : {stem + ".his", stem + ".sob", stem + "[000].arl"}) {
        EXPECT_TRUE(fs::exists(summaries / name)) << name << "\n" << run.out;
        EXPECT_GT(fs::file_size(summaries / name), 0u) << name;
    }
    EXPECT_FALSE(fs::exists(summaries / session::AudioModel::kSessionFilesReserveName)) << "the room was given back";
}

// A data folder on a read-only file system went on "without keeping" and wrote the session
// into the root folder: the launch stops before monitoring and names the folder.
TEST(FullDisk, ADataFolderOnAReadOnlyFileSystemStopsTheLaunch) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string disk = testsupport::makeTempDir("readonly");
    if (::mount("tessivon-test", disk.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    Mounted mounted{disk};
    const auto run = launch_test::launch(launch_test::programJob(),
                                         {"--headless", "--monitor", "--data-dir", disk + "/data", "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the data folder " + disk + "/data cannot be used"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Monitoring session"), std::string::npos) << run.out;
}

// A start on a disk that is already full left an empty write probe behind.
TEST(FullDisk, AStartOnAFullDiskLeavesNothingBehind) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string disk = testsupport::makeTempDir("full");
    if (::mount("tessivon-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    Mounted mounted{disk};
    const std::string data = disk + "/data";
    fs::create_directories(data);
    {
        std::ofstream ballast(disk + "/ballast", std::ios::binary);
        const std::string block(4096, 'x');
        while (ballast.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    const auto run = launch_test::launch(launch_test::programJob(),
                                         {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("cannot be used"), std::string::npos) << run.err;
    for (const auto& e : fs::recursive_directory_iterator(data))
        EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
}

// Corrections played into an --audio-output file on a full disk were discarded with only a log
// line: the summary counted them as played and the program exited 0. It says the output was
// not written, and fails.
TEST(FullDisk, AnOutputFileOnAFullDiskIsSaidAndFails) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string disk = testsupport::makeTempDir("outdisk");
    if (::mount("tessivon-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    Mounted mounted{disk};
    fill(disk);
    const std::string output = disk + "/corrections.wav";
    const auto run = launch_test::launch(launch_test::programJob(),
                                         {"--headless", "--monitor", "--data-dir", launch_test::dataFolderWithAWhistle(),
                                          "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                                          "--audio-output", "file:" + output, "--speed", launch_test::kSpeed});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(launch_test::field(run.out, "output").find(output), std::string::npos) << run.out;
}

// A summaries folder made read-only in the middle of a session kept the recording and named the
// history and status files it lost, but not the analysis file, and exited 0. The analysis file
// is named too, and the program fails.
TEST(FullDisk, FilesLostToAReadOnlyFolderAreNamedAndFail) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder read-only for root needs a read-only mount";
    const std::string data = testsupport::makeTempDir("data");
    const std::string summaries = data + "/Private Documents/Session Summaries";
    // A file system of its own, made read-only as a whole: the session holds its folder open from
    // the start, so only a file system that refuses writes reaches what it writes later.
    fs::create_directories(summaries);
    if (::mount("tessivon-test", summaries.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    Mounted mounted{summaries};
    bool madeReadOnly = false;
    auto job = std::make_unique<launch_test::ActAfter>(40.0, [&] {
        madeReadOnly = ::mount(nullptr, summaries.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    });
    const auto run = launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir", data,
                                                          "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                                                          "--speed", launch_test::kSpeed});
    ASSERT_TRUE(madeReadOnly) << "the folder could not be made read-only\n" << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    ASSERT_TRUE(fs::exists(launch_test::field(run.out, "recording"))) << run.out;
    const std::string note = launch_test::field(run.out, "note");
    EXPECT_NE(note.find("history file could not be written"), std::string::npos) << run.out;
    EXPECT_NE(note.find("analysis file"), std::string::npos) << run.out;
}
